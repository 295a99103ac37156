#include "core/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace quillon;

TEST(NewId, IsLowerCaseVersion4WithVariant10AndNeverRepeats) {
    const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = new_id();
        ASSERT_EQ(id.size(), 36u);
        ASSERT_TRUE(std::regex_match(id, uuid_v4)) << id;
        ASSERT_TRUE(seen.insert(id).second) << "repeated id " << id;
    }
}

TEST(NewId, UsesEveryHexDigitInTheRandomPositions) {
    // A generator that leaves bytes zero or reuses one word would miss digits.
    std::set<char> digits;
    for (int i = 0; i < 200; ++i) {
        for (char c : new_id()) digits.insert(c);
    }
    EXPECT_EQ(digits.size(), 17u);  // 16 hex digits and '-'
}
