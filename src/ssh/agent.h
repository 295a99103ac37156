#pragma once

#include "core/result.h"

#include <libssh/libssh.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// Parses the agent's answer to an identities request (message 12) and returns how many
// identities it lists. Every length is checked against the message before it is used.
Result<std::size_t> parse_agent_identities(const std::vector<std::uint8_t>& message);

// Authenticates `user` with the keys of the agent at `agent_address`, in the agent's order,
// stopping at the first the server accepts. true: accepted; false: every key (or none) was
// rejected; error: the agent could not be used ("ssh-agent: ...") or the library failed.
// The agent connection is opened for this call only.
Result<bool> authenticate_with_agent(ssh_session session, const std::string& user,
                                     const std::string& agent_address);

}  // namespace quillon
