#pragma once

// The agent's list of identities as it arrives on the wire: pure, apart from the agent
// connection, so that it can be fuzzed on its own.

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon {

// The message number of the agent's answer to an identities request.
inline constexpr std::uint8_t agent_identities_answer = 12;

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

}  // namespace quillon
