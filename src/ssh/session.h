#pragma once

#include <memory>
#include <string>

namespace quillon {

class Connection;  // ssh/connection.h: one SSH connection and its I/O thread
class SftpClient;  // ssh/sftp_client.h

// One authenticated SSH connection as the commands use it. Created complete by ssh_connect
// and never changed; every command that works on it holds its own reference while it runs.
struct Session {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<SftpClient> sftp;  // null when the server offers no SFTP ("shell" mode)
    std::string server_id;
};

}  // namespace quillon
