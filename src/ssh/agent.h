#pragma once

#include "core/result.h"
#include "ssh/agent_identities.h"

#include <libssh/libssh.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// Authenticates `user` with the keys of the agent at `agent_address`, in the agent's order,
// stopping at the first the server accepts. true: accepted; false: every key (or none) was
// rejected, or its signature refused; error: the agent could not be used ("ssh-agent: ..."),
// the server did not answer in time, or the library failed.
// The agent connection is opened for this call only.
// What an authentication request that the server left unanswered for too long fails with.
inline constexpr const char* auth_timed_out = "authentication timed out";

Result<bool> authenticate_with_agent(ssh_session session, const std::string& user,
                                     const std::string& agent_address);

}  // namespace quillon
