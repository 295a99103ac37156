#pragma once

#include "core/result.h"
#include "servers/server.h"
#include "ssh/connection.h"
#include "ssh/tunnel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

// What a connection needs of a saved server.
ConnectTarget connect_target(const Server& server);

// Connects to `server`, checks its host key and authenticates by its method; `password` is
// the saved password, which doubles as a key's passphrase.
Result<std::shared_ptr<Connection>> connect_and_authenticate(const Server& server,
                                                             const std::optional<std::string>& password,
                                                             const ConnectOptions& options);

// The jump hosts `target` is reached through, from `catalogue`, in the order they are connected
// (the one this computer connects to first). Empty without a jump host. Fails when a jump host
// is not in the catalogue or when the chain comes back to a server it has passed.
Result<std::vector<Server>> jump_chain(const std::vector<Server>& catalogue, const Server& target);

// A connection to a server and the jump route it runs through (empty when direct).
struct RoutedConnection {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<JumpRoute> route;
};

// The saved password of a server, by id.
using PasswordSource = std::function<std::optional<std::string>(const std::string& id)>;

// Connects to every hop of `hops` in turn, each through a direct-tcpip channel of the one
// before, and then to `target` through the last. Each host key is checked under its own server's
// host and port. A failure on the way names the jump host it concerns ("jump host {name}: ...");
// what is already open is closed again.
Result<RoutedConnection> connect_through(const Server& target, const std::vector<Server>& hops,
                                         const PasswordSource& password_of, const ConnectOptions& options);

}  // namespace quillon
