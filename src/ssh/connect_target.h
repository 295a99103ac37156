#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillon {

enum class AuthMethod { Password, Key, Agent };

// Where and how to log in: all a connection needs to know of a server.
struct ConnectTarget {
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    AuthMethod auth = AuthMethod::Password;
    std::optional<std::string> key_path;  // for AuthMethod::Key; "~/" is the home folder
};

}  // namespace quillon
