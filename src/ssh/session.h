#pragma once

#include <memory>
#include <string>

namespace quillon {

class Connection;     // ssh/connection.h: one SSH connection and its I/O thread
class SftpClient;     // ssh/sftp_client.h
class JumpRoute;      // ssh/tunnel.h: the jump connections a session runs through
class LocalForwards;  // ssh/port_forward.h: the local ports forwarded over the session

// One authenticated SSH connection as the commands use it. Created complete by ssh_connect
// and never changed; every command that works on it holds its own reference while it runs.
struct Session {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<SftpClient> sftp;  // null when the server offers no SFTP ("shell" mode)
    std::string server_id;
    std::shared_ptr<JumpRoute> route = nullptr;         // null when connected directly
    std::shared_ptr<LocalForwards> forwards = nullptr;  // null when the server has none
};

}  // namespace quillon
