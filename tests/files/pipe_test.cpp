// How a pipe's two outcomes and a failed write become its one result, and the remote
// command lines of tree transfers.
#include "files/pipe.h"
#include "files/tree_transfer.h"

#include <gtest/gtest.h>

using namespace quillon;

TEST(PipeTest, DescribeFailure) {
    struct Case {
        EndpointOutcome outcome;
        std::optional<std::string> text;
    };
    // A zero exit status means success whatever stderr holds. Otherwise stderr, trimmed of
    // surrounding whitespace, follows the side's label. If nothing is left after trimming, the
    // exit status is reported instead, with None when there was none. Bytes that are not valid
    // UTF-8 are replaced by the three bytes the last case expects.
    const std::vector<Case> cases = {
        {{"", 0}, std::nullopt},
        {{"warnings are no failure", 0}, std::nullopt},
        {{"", 1}, "source: command failed (exit Some(1))"},
        {{"", std::nullopt}, "source: command failed (exit None)"},
        {{" \n\t ", 2}, "source: command failed (exit Some(2))"},
        {{"\ntar: x: Cannot stat: No such file or directory\n", 2},
         "source: tar: x: Cannot stat: No such file or directory"},
        {{"bad \xff byte", std::nullopt}, "source: bad \xef\xbf\xbd byte"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe_failure("source", c.outcome), c.text) << c.outcome.stderr_bytes;
}

TEST(PipeTest, ResultRules) {
    const EndpointOutcome ok{"", 0};
    const EndpointOutcome source_failed{"tar: x: Cannot stat: No such file or directory", 2};
    const EndpointOutcome silent_exit_1{"", 1};
    const EndpointOutcome no_status{"", std::nullopt};
    const EndpointOutcome destination_failed{"tar: Unexpected EOF in archive", 2};
    struct Case {
        std::string name;
        EndpointOutcome source;
        EndpointOutcome destination;
        std::optional<std::string> pump_error;
        std::string result;  // empty: success
    };
    // With no write error, the source's failure is reported before the destination's. Once the
    // write into the destination has failed, the order flips: the destination's own failure comes
    // first, then the source's. Only when both ended well is the write error itself reported,
    // labelled destination.
    const std::vector<Case> cases = {
        {"both fine", ok, ok, std::nullopt, ""},
        {"source first", source_failed, destination_failed, std::nullopt,
         "source: tar: x: Cannot stat: No such file or directory"},
        {"source alone", source_failed, ok, std::nullopt,
         "source: tar: x: Cannot stat: No such file or directory"},
        {"silent destination", ok, silent_exit_1, std::nullopt, "destination: command failed (exit Some(1))"},
        {"destination without status", ok, no_status, std::nullopt,
         "destination: command failed (exit None)"},
        {"write failed: destination first", source_failed, destination_failed, "Broken pipe",
         "destination: tar: Unexpected EOF in archive"},
        {"write failed: then the source", source_failed, ok, "Broken pipe",
         "source: tar: x: Cannot stat: No such file or directory"},
        {"write failed: the write's error", ok, ok, "Broken pipe", "destination: Broken pipe"},
    };
    for (const Case& c : cases) {
        // The result holds nothing on success and the chosen text as its error otherwise.
        auto result = pipe_result(c.source, c.destination, c.pump_error);
        EXPECT_EQ(result ? "" : result.error(), c.result) << c.name;
    }
}

TEST(TreeTransferTest, SplitRemotePaths) {
    struct Case {
        std::vector<std::string> paths;
        std::string error;  // empty: success with `parent` and `names`
        std::string parent;
        std::vector<std::string> names;
    };
    // Trailing slashes are dropped before splitting, so /srv/b/ names b. Every path must share one
    // parent; a parent of / is kept, and a relative path needs at least one slash. A path with no
    // parent, such as etc, or no name, such as /, is refused with bad path followed by the
    // stripped path, which is why / reports an empty one.
    const std::vector<Case> cases = {
        {{"/srv/a", "/srv/b/"}, "", "/srv", {"a", "b"}},
        {{"/a"}, "", "/", {"a"}},
        {{"/srv/it's here//"}, "", "/srv", {"it's here"}},
        {{"rel/x", "rel/y"}, "", "rel", {"x", "y"}},
        {{}, "no paths", "", {}},
        {{"/a", "/b/c"}, "paths must share one parent folder", "", {}},
        {{"etc"}, "bad path etc", "", {}},
        {{"etc/"}, "bad path etc", "", {}},
        {{"/"}, "bad path ", "", {}},
        {{"/srv/a", "etc"}, "bad path etc", "", {}},
    };
    for (const Case& c : cases) {
        auto split = split_remote_paths(c.paths);
        if (c.error.empty()) {
            ASSERT_TRUE(split) << split.error();
            EXPECT_EQ(split->parent, c.parent);
            EXPECT_EQ(split->names, c.names);
        } else {
            ASSERT_FALSE(split) << c.error;
            EXPECT_EQ(split.error(), c.error);
        }
    }
}

TEST(TreeTransferTest, CommandLines) {
    auto split = split_remote_paths({"/srv/a", "/srv/b/"});
    ASSERT_TRUE(split);
    // Every path is single-quoted, with an embedded quote written as '\'', and the names follow
    // --, so a name starting with a dash is not read as an option.
    EXPECT_EQ(tar_pack_command_line(*split), "tar -cf - -C '/srv' -- 'a' 'b'");
    EXPECT_EQ(tar_unpack_command_line("/dst/it's"), "tar -xf - -C '/dst/it'\\''s'");
    // Inside single quotes $(x) stays literal and is not run by the remote shell.
    EXPECT_EQ(du_command_line({"/srv/a", "/srv/$(x)"}), "du -sk -- '/srv/a' '/srv/$(x)'");
    // The target's trailing slashes are stripped and one slash is appended outside the quotes, so
    // / becomes an empty quoted string followed by a slash.
    EXPECT_EQ(copy_command_line({"/srv/x"}, "/backup//"), "cp -a -- '/srv/x' '/backup'/");
    EXPECT_EQ(copy_command_line({"/srv/x", "/srv/y z"}, "/"), "cp -a -- '/srv/x' '/srv/y z' ''/");
}

TEST(TreeTransferTest, DuOutput) {
    struct Case {
        std::string output;
        std::uint64_t bytes;
    };
    // du -sk reports 1024-byte units, so the sum is multiplied by 1024: 4 + 8 + 12 = 24 gives
    // 24576. Lines whose count does not parse are skipped. In the mixed case +3 and the space-led
    // 5 count while x4 and -1 do not, giving 8 × 1024. An overflowing count is skipped too,
    // leaving 2 × 1024.
    const std::vector<Case> cases = {
        {"4\t/srv/a\n8\t/srv/b\n12\t/srv/c\n", 24576},
        {"", 0},
        {"du: cannot access 'x': No such file or directory\n", 0},
        {"+3\ta\nx4\tb\n  5   c\n-1\td\n", 8 * 1024},
        {"4\tno line feed", 4096},
        {"99999999999999999999999\tbig\n2\tsmall\n", 2048},
    };
    for (const Case& c : cases) EXPECT_EQ(du_output_bytes(c.output), c.bytes) << c.output;
}
