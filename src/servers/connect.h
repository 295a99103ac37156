#pragma once

#include "core/result.h"
#include "servers/server.h"
#include "ssh/connection.h"

#include <memory>
#include <optional>
#include <string>

namespace quillon {

// What a connection needs of a saved server.
ConnectTarget connect_target(const Server& server);

// Connects to `server`, checks its host key and authenticates by its method; `password` is
// the saved password, which doubles as a key's passphrase.
Result<std::shared_ptr<Connection>> connect_and_authenticate(const Server& server,
                                                             const std::optional<std::string>& password,
                                                             const ConnectOptions& options);

}  // namespace quillon
