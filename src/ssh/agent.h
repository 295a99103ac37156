#pragma once

#include "core/result.h"

#include <libssh/libssh.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// One key the agent holds: its public key blob and its comment, as the agent sent them.
struct AgentIdentity {
    std::vector<std::uint8_t> blob;
    std::vector<std::uint8_t> comment;
};

// The identities of the agent's answer to an identities request (message 12). Every length
// is checked against the message before it is used.
Result<std::vector<AgentIdentity>> split_agent_identities(const std::vector<std::uint8_t>& message);

// Parses the agent's answer to an identities request (message 12) and returns how many
// identities it lists. Every length is checked against the message before it is used.
Result<std::size_t> parse_agent_identities(const std::vector<std::uint8_t>& message);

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
