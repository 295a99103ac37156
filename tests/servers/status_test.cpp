// Reading the out-of-memory script's answer.
#include "servers/status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace quillon;

TEST(OomOutput, ParsesBothSources) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> count;
        std::optional<std::string> last;
    };
    // Each text carries two sources, each a count line and a last-message line. A source's count
    // counts when it parses, even 0, and otherwise the other source's count is used. A blank or
    // missing message falls back the same way. A first count of 4294967296 overflows the 32-bit
    // field, so the second source's 1 is taken.
    const std::vector<Case> cases = {
        {"2\nOut of memory: Killed process 1234 (java)\n5\nlater\n", 2,
         "Out of memory: Killed process 1234 (java)"},
        {"-\n\n3\noom-kill:constraint=CONSTRAINT_NONE x\n", 3, "oom-kill:constraint=CONSTRAINT_NONE x"},
        {"0\n\n4\nfoo invoked oom-killer: bar\n", 0, "foo invoked oom-killer: bar"},
        {"-\n\n-\n\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 7 \n", 7, std::nullopt},
        {"+7\r\n  last  \r\n", 7, "last"},
        {"x\n\n-\n", std::nullopt, std::nullopt},
        {"4294967296\n\n1\n", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const OomSummary summary = parse_oom_output(c.text);
        EXPECT_EQ(summary.count, c.count) << c.text;
        EXPECT_EQ(summary.last, c.last) << c.text;
    }
    // This fails whenever the script's text changes length, so any edit to the script must update
    // this number too.
    EXPECT_EQ(std::string(OOM_SCRIPT).size(), 180u);
}
