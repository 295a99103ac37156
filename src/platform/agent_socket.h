#pragma once

#include "core/result.h"
#include "platform/handle.h"

#include <string>

namespace quillon {

// Opens a fresh connection to the user's SSH agent; the caller owns it and talks to it with
// read_some and write_all. On Linux `where` is the socket path (SSH_AUTH_SOCK); on Windows the
// named pipe, opened again every 50 ms for as long as all its instances are busy. Errors carry
// the system's text.
Result<OsHandle> open_agent_connection(const std::string& where);

// The agent's address for this platform (SSH_AUTH_SOCK on Linux, the OpenSSH agent's named
// pipe on Windows), read when called.
std::string default_agent_address();

}  // namespace quillon
