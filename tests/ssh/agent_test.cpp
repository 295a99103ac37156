/*
 * Checks that parse_agent_identities counts the identities in an agent's answer. It must reject,
 * not over-read, messages that are empty, of another type, or whose count or length fields promise
 * more bytes than follow. Each case pairs a raw message with the expected count; no count means an
 * error is expected.
 */
#include "ssh/agent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace quillon;

TEST(AgentIdentities, CountsAndBoundsChecks) {
    auto msg = [](std::vector<std::uint8_t> bytes) { return bytes; };
    struct Case {
        std::vector<std::uint8_t> message;
        std::optional<std::size_t> count;  // none: an error
    };
    // The notes on the cases name the field each malformed message cuts short or overstates: the
    // count, a blob length, or a comment length.
    const std::vector<Case> cases = {
        {msg({12, 0, 0, 0, 0}), 0},
        {msg({12, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 0, 0, 0, 0}), 1},
        {msg({5}), std::nullopt},                                                   // failure answer
        {msg({12, 0, 0}), std::nullopt},                                            // truncated count
        {msg({12, 0xff, 0xff, 0xff, 0xff}), std::nullopt},                          // huge count
        {msg({12, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}), std::nullopt},  // blob beyond the end
        {msg({12, 0, 0, 0, 1, 0, 0, 0, 1, 'k', 0, 0, 0}), std::nullopt},            // comment cut short
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = parse_agent_identities(c.message);
        // ok() must agree with whether a count is expected, so a malformed message that is wrongly
        // accepted fails here before its value is read.
        ASSERT_EQ(result.ok(), c.count.has_value());
        if (c.count) {
            EXPECT_EQ(*result, *c.count);
        }
    }
}
