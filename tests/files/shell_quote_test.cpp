/*
 * Checks shell_quote two ways: against exact expected quotings, which wrap each text in single
 * quotes and turn every single quote inside into '\'', and by handing quoted texts to a real
 * /bin/sh through popen and comparing what printf prints back. Each failure names its input.
 */
#include "files/shell_quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace quillon;

namespace {

// Standard output of `/bin/sh -c command`.
std::string run_sh(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");  // runs /bin/sh -c command
    if (pipe == nullptr) return "<popen failed>";
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace

TEST(ShellQuote, ExactWords) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"it's", R"('it'\''s')"}, {"", "''"},
        {"plain", "'plain'"},     {"'", R"(''\''')"},
        {"''", R"(''\'''\''')"},  {"a b\n$x`y`\\", "'a b\n$x`y`\\'"},
    };
    // Streaming c.in names the failing input, since expected strings such as ''\'''\''' for the
    // input '' are hard to tell apart by eye.
    for (const Case& c : cases) EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
}

// The shell hands each quoted text back unchanged, as one word: a text split into several
// words would repeat printf's format.
TEST(ShellQuote, RealShellGetsOneUnchangedWord) {
    const std::vector<std::string> texts = {
        "",
        "it's",
        "'",
        "'''",
        "a b  c",
        "line one\nline two\n",
        "\n",
        "$HOME ${PATH} $(id) $((1+1))",
        "`id`",
        "back\\slash \\' \\n",
        "\"double\" 'single'",
        "*.txt ? [a-z] ~ ~root",
        "; echo injected && false || true | cat &",
        "-n",
        "%s %d \\",
        "tab\there",
        "\xC3\xA7"
        "al\xC4\xB1\xC5\x9Fma \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
        "\xFF\xFE not UTF-8",
        "!event #comment",
    };
    for (const std::string& text : texts) {
        // The format comes first, so an input such as "-n" reaches printf as an argument and is
        // printed, not taken as an option.
        EXPECT_EQ(run_sh("printf '<%s>' " + shell_quote(text)), "<" + text + ">") << text;
    }
}
