#pragma once

#include "core/result.h"

#include <string>

namespace quillon {

// Opens a fresh connection to the user's SSH agent and returns its descriptor (the caller
// owns it). On Linux `where` is the socket path (SSH_AUTH_SOCK). Errors carry the OS text.
Result<int> open_agent_connection(const std::string& where);

// The agent's address for this platform (SSH_AUTH_SOCK on Linux), read when called.
std::string default_agent_address();

}  // namespace quillon
