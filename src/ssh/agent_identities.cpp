/*
 * Reads an agent's identities answer: a message number, a big-endian count, then for each identity
 * a length-prefixed key blob and comment. split_agent_identities returns the pieces, and
 * parse_agent_identities returns only how many there are.
 */
#include "ssh/agent_identities.h"

#include "core/byte_order.h"

namespace quillon {

Result<std::vector<AgentIdentity>> split_agent_identities(const std::vector<std::uint8_t>& message) {
    if (message.empty() || message[0] != agent_identities_answer) {
        return fail("unexpected answer to the identities request");
    }
    std::size_t pos = 1;
    auto take_u32 = [&](std::uint32_t& out) {
        // Compares the bytes left rather than pos + 4, so the test cannot overflow; pos never
        // passes message.size().
        if (message.size() - pos < 4) return false;
        out = load_be32(message.data() + pos);
        pos += 4;
        return true;
    };
    std::uint32_t count = 0;
    if (!take_u32(count)) return fail("truncated identities answer");
    // Each identity takes at least 8 bytes, which bounds the count by the message itself.
    if (count > (message.size() - pos) / 8) return fail("invalid identity count " + std::to_string(count));
    // The count was bounded above, so this allocates at most one entry per 8 bytes of message.
    std::vector<AgentIdentity> identities(count);
    for (AgentIdentity& identity : identities) {
        for (auto* field : {&identity.blob, &identity.comment}) {
            std::uint32_t length = 0;
            // A length is checked against the bytes left before it is used, so a huge length fails
            // instead of wrapping pos.
            if (!take_u32(length) || length > message.size() - pos)
                return fail("truncated identities answer");
            field->assign(message.begin() + static_cast<std::ptrdiff_t>(pos),
                          message.begin() + static_cast<std::ptrdiff_t>(pos + length));
            pos += length;
        }
    }
    return identities;
}

Result<std::size_t> parse_agent_identities(const std::vector<std::uint8_t>& message) {
    auto identities = split_agent_identities(message);
    if (!identities) return std::move(identities).take_error();
    return identities->size();
}

}  // namespace quillon
