#include "servers/connect.h"

namespace quillon {

ConnectTarget connect_target(const Server& server) {
    return ConnectTarget{server.host, server.port, server.user, server.auth, server.key_path};
}

Result<std::shared_ptr<Connection>> connect_and_authenticate(const Server& server,
                                                             const std::optional<std::string>& password,
                                                             const ConnectOptions& options) {
    return Connection::connect(connect_target(server), password, options);
}

}  // namespace quillon
