// The pure parts of replacing a transferred file: temporary names, the server's report on the
// old file, and the lines that finish or undo a replacement.
#include "files/replace_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace quillon;

TEST(ReplaceFile, TemporaryNamesAreHiddenSiblingsWithARandomPart) {
    struct Case {
        std::string path;
        std::optional<std::string> prefix;  // nothing: no temporary name
    };
    // A temporary name is the file's name with a leading dot, then .ql-part- and 16 lowercase hex
    // digits, in the same folder. A path with no final name, one ending in . or .., or an empty
    // path gives none.
    const std::vector<Case> cases = {
        {"/srv/data/report.txt", "/srv/data/.report.txt.ql-part-"},
        {"notes", ".notes.ql-part-"},
        {"/top", "/.top.ql-part-"},
        {"a b/it's", "a b/.it's.ql-part-"},
        {"/srv/data/", std::nullopt},
        {"/srv/.", std::nullopt},
        {"/srv/..", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto name = remote_temporary_sibling(c.path);
        ASSERT_EQ(name.has_value(), c.prefix.has_value()) << c.path;
        if (!name) continue;
        // rfind from position 0 matches the prefix only at the start of the name.
        EXPECT_EQ(name->rfind(*c.prefix, 0), 0u) << *name;
        EXPECT_TRUE(std::regex_match(name->substr(c.prefix->size()), std::regex("[0-9a-f]{16}"))) << *name;
    }
    // Two calls on one path differ, so the hex part is drawn anew each time.
    EXPECT_NE(remote_temporary_sibling("/f"), remote_temporary_sibling("/f"));

    const auto local = local_temporary_sibling(std::filesystem::path("/home/u/file.bin"));
    EXPECT_EQ(local.parent_path(), std::filesystem::path("/home/u"));
    EXPECT_TRUE(
        std::regex_match(local.filename().string(), std::regex("\\.file\\.bin\\.ql-part-[0-9a-f]{16}")));
}

TEST(ReplaceFile, ModesAsLsShowsThem) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> mode;
    };
    // Ten characters are read, plus an optional trailing dot. A plus sign, any type but a plain
    // file, a missing character or a letter in the wrong slot is refused. s or S in the owner's
    // execute slot adds 04000, in the group's adds 02000, and t or T in the others' adds 01000.
    // The lowercase letter also sets execute, so -rwsr-xr-x gives 04000 + 0755 = 04755.
    const std::vector<Case> cases = {
        {"-rw-r--r--", 0644},         {"-rwx------", 0700},          {"----------", 0},
        {"-rwsr-xr-x", 04755},        {"-rwSr--r--", 04644},         {"-rwxr-sr-x", 02755},
        {"-rw-r-Sr--", 02644},        {"-rwxr-xr-t", 01755},         {"-rw-r--r-T", 01644},
        {"-rw-r--r--.", 0644},        {"-rw-r--r--+", std::nullopt}, {"drwxr-xr-x", std::nullopt},
        {"lrwxrwxrwx", std::nullopt}, {"-rw-r--r-", std::nullopt},   {"-rwtr--r--", std::nullopt},
        {"-rw-r--r-s", std::nullopt}, {"-xw-r--r--", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(mode_from_ls(c.text), c.mode) << c.text;
}

TEST(ReplaceFile, TheProbesReport) {
    struct Case {
        std::string output;
        bool created;
        std::optional<std::uint32_t> mode;   // meaningful when the report reads
        std::optional<std::uint32_t> umask;  // nothing: the report does not read
    };
    // Only the last line counts, so lines printed before it by a login script are ignored. created
    // is true when that line begins with replace, even if the rest does not read. A readable line
    // has exactly three fields: replace, then new (no old mode) or an ls mode, then an octal
    // umask. A 9 in the umask or a mode with a plus sign makes the line unreadable.
    const std::vector<Case> cases = {
        {"", false, std::nullopt, std::nullopt},
        {"replace new 0022\n", true, std::nullopt, 022},
        {"replace -rw-r----- 0077\n", true, 0640, 077},
        {"replace -rwsr-x--- 022", true, 04750, 022},
        {"replace -rw-r--r--+ 0022\n", true, std::nullopt, std::nullopt},
        {"replace new 0922\n", true, std::nullopt, std::nullopt},
        {"replace new\n", true, std::nullopt, std::nullopt},
        {"replace new 0022 extra\n", true, std::nullopt, std::nullopt},
        {"a login script's line\nreplace new 0022\n", true, std::nullopt, 022},
        {"replace new 0022\nand more\n", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(probe_created_temporary(c.output), c.created);
        const auto probe = parse_replace_probe(c.output);
        ASSERT_EQ(probe.has_value(), c.umask.has_value());
        if (!probe) continue;
        EXPECT_EQ(probe->mode, c.mode);
        EXPECT_EQ(probe->umask, *c.umask);
    }
}

TEST(ReplaceFile, CommandLinesQuoteEveryPath) {
    // The mode is written as four octal digits. If chmod or mv fails, its status is saved in s
    // before rm removes the temporary file, so the command still exits with the original failure.
    EXPECT_EQ(replace_finish_command("/d/.it's.ql-part-0", "/d/it's", 04755),
              "chmod 4755 -- '/d/.it'\\''s.ql-part-0' && mv -f -- '/d/.it'\\''s.ql-part-0' '/d/it'\\''s' || "
              "{ s=$?; rm -f -- '/d/.it'\\''s.ql-part-0'; exit $s; }");
    EXPECT_EQ(replace_finish_command("t", "f", 0600),
              "chmod 0600 -- 't' && mv -f -- 't' 'f' || { s=$?; rm -f -- 't'; exit $s; }");
    // The -- and the single quotes keep a name that starts with a dash or holds $ from being read
    // as an option or expanded.
    EXPECT_EQ(remove_file_command("-x $y"), "rm -f -- '-x $y'");
    // The probe assigns the target and temporary paths, both quoted, to the shell variables t and
    // p.
    const std::string probe = replace_probe_command("/a b/$f", "/a b/.$f.ql-part-0");
    EXPECT_NE(probe.find("t='/a b/$f' p='/a b/.$f.ql-part-0' "), std::string::npos) << probe;
}
