/*
 * Checks the UTF-8 helpers: lossy decoding, the valid prefix length, validity, whether a tail is a
 * cut character, and trimming of Unicode white space. Per the cases, a cut sequence becomes one
 * replacement, while overlong, surrogate or above-range sequences become one replacement per byte.
 */
#include "core/text.h"

#include <gtest/gtest.h>

using namespace quillon;

TEST(Utf8, LossyDecodingReplacesEachInvalidSequence) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"hi\n", "hi\n"},
        {"\xc3\xa7"
         "ay",
         "\xc3\xa7"
         "ay"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xe2\x82", "\xef\xbf\xbd"},                              // cut sequence: one replacement
        {"\xe0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong: each byte
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // The prefix stops before the unfinished sequence at the end: "ok" is 2 bytes.
    EXPECT_EQ(valid_utf8_prefix("ok\xe2\x82"), 2u);
    EXPECT_TRUE(is_valid_utf8(""));
}

// A tail is cut only if its bytes could begin a valid character that has not ended yet; bytes that
// can never start or continue one validly count as invalid, not cut.
TEST(Utf8, CutCharacterIsAWellFormedStartWithItsEndMissing) {
    struct Case {
        std::string tail;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"", false},         {"a", false},           {"\xc3", true},
        {"\xe2\x82", true},  {"\xf0\x9f\x98", true}, {"\xe2\x82\xac", false},  // complete
        {"\x80", false},                                                       // continuation byte first
        {"\xc0", false},                                                       // never a lead byte
        {"\xe0\x80", false},                                                   // overlong
        {"\xed\xa0", false},                                                   // surrogate
        {"\xf4\x90", false},                                                   // above U+10FFFF
        {"\xe2\x28", false},                                                   // broken continuation
    };
    // PrintToString shows the raw bytes of a failing tail in readable form.
    for (const Case& c : cases)
        EXPECT_EQ(is_cut_utf8_character(c.tail), c.cut) << ::testing::PrintToString(c.tail);
}

// Only the ends are trimmed: inner spaces stay, a zero-width space is kept as not white space, and
// a letter whose last byte is 0xA0 is not mistaken for a no-break space.
TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\n", ""},
        {"\n oops \r\n", "oops"},
        {"\xc2\xa0"
         "a b"
         "\xe3\x80\x80",
         "a b"},                             // no-break space, ideographic space
        {"\xe2\x80\x83x\xe2\x80\xaf", "x"},  // em space, narrow no-break space
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero-width space is not white space
        {"x\xc3\xa0", "x\xc3\xa0"},          // a letter ending in 0xA0 is kept
    };
    for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}
