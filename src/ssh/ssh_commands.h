#pragma once

#include "core/result.h"
#include "servers/server.h"
#include "ssh/connection.h"

#include <memory>
#include <optional>
#include <string>

namespace quillon {

class CommandTable;
struct Paths;

// The client settings every connection uses, for the current user.
ConnectOptions default_connect_options(const Paths& paths);

// Connects to `server`, checks its host key and authenticates by its method.
Result<std::shared_ptr<Connection>> connect_and_authenticate(const Server& server,
                                                             const std::optional<std::string>& password,
                                                             const ConnectOptions& options);

// A leading "~/" replaced by the home folder; any other path unchanged.
std::string expand_home(const std::string& path, const std::filesystem::path& home);

void register_ssh_commands(CommandTable& table);

}  // namespace quillon
