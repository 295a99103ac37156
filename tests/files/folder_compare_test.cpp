/*
 * Exercises the folder comparison, walk, sync and watch functions of quillon, mostly on hand-built
 * TreeEntry lists and sometimes on real temporary folders. The pure tests feed entries made by the
 * file, folder and link helpers through pattern matching, listing checks, find and sha256sum
 * output parsing, tree comparison, hashing and sync planning. The real-folder tests build a tree
 * under testing::fresh_test_folder, run the shell command line or the sync against it, and remove
 * the tree at the end. Pattern tests use the C library's fnmatch as the reference matcher.
 */
#include "files/folder_compare.h"
#include "core/text.h"

#include "files/folder_sync.h"
#include "files/folder_watch.h"
#include "files/tree_walk.h"
#include "support/command_output.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>

namespace quillon {
namespace {

namespace fs = std::filesystem;

// Builds a file entry; the fields are path, kind, size, time and link target, and the target stays
// empty for files.
TreeEntry file(const std::string& path, std::uint64_t size, std::int64_t mtime) {
    return {path, EntryKind::File, size, mtime, ""};
}
// Folders carry zero size and time, so tests built from these compare equal to parsed folder
// entries, which also drop both.
TreeEntry folder(const std::string& path) { return {path, EntryKind::Folder, 0, 0, ""}; }
// Links carry zero size and time; only the target text tells two links apart.
TreeEntry link(const std::string& path, const std::string& target) {
    return {path, EntryKind::Link, 0, 0, target};
}

// glob_match reads brackets literally, so "[ab]" matches the four-character name "[ab]", unlike
// name_match below.
TEST(FolderCompare, GlobMatchesStarsAndQuestionMarks) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // "*a*b" on "xxaxxbxb" needs the second star to stretch past the first "b" so that the
    // pattern's "b" lands on the final byte; ending in "c" leaves nothing to match it.
    const Case cases[] = {
        {".git", ".git", true},
        {".git", ".github", false},
        {"*.o", "main.o", true},
        {"*.o", "main.oo", false},
        {"node_*", "node_modules", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"*a*b", "xxaxxbxb", true},
        {"*a*b", "xxaxxbxc", false},
        {"", "x", false},
        {"[ab]", "[ab]", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

// Exclude patterns are read as `find -name` reads them: the C library's fnmatch(3) in the C
// locale is the oracle for every pattern and name of the table.
TEST(FolderCompare, NameMatchReadsPatternsAsFindNameDoes) {
    // Covers unclosed brackets, trailing backslashes, reversed and odd ranges, unknown character
    // classes and bytes above 0x7f, so name_match must agree with fnmatch on every one of them.
    const std::vector<std::string> patterns{
        "*.[oa]",
        "?",
        "[ab]",
        "[!a]",
        "[^a]",
        "\\*",
        "[",
        "x[",
        "\\[ab]",
        "[]a]",
        "[!]a]",
        "[a-c]x",
        "[a-]",
        "[c-a]",
        "[[:digit:]]*",
        "[[:alpha:][:punct:]]",
        "[![:alnum:]]",
        "[[:nope:]]",
        "ab\\",
        "[ab\\",
        "[\\]]",
        "[\\!]",
        "*",
        ".*",
        "*a*b",
        "a\\b",
        "[[]",
        "[]",
        "[!]",
        "[a-\\z]",
        "\xff?",
        "[\x80-\xff]",
        ".git",
    };
    const std::vector<std::string> names{
        "a",
        "b",
        "c",
        "ab",
        "ax",
        "bx",
        "dx",
        "-",
        "]",
        "!",
        "\\",
        "*",
        "[",
        "x[",
        "[ab]",
        "[]",
        "[!]",
        "main.o",
        "lib.a",
        "main.c",
        "5x",
        "ab\\",
        "ab",
        ".git",
        ".github",
        "xxaxxbxb",
        "xxaxxbxc",
        "z",
        "\xff"
        "a",
        "\x80",
        ".",
        "",
    };
    for (const std::string& pattern : patterns) {
        for (const std::string& name : names) {
            // Flags 0 means no FNM_PATHNAME or FNM_PERIOD, so slashes and leading dots are plain
            // characters, as they are for a single name; fnmatch returns 0 on a match.
            EXPECT_EQ(name_match(pattern, name), ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
                << "pattern " << pattern << " name " << name;
        }
    }
    // Not a table that both sides read the same wrong way.
    EXPECT_TRUE(name_match("*.[oa]", "main.o"));
    EXPECT_FALSE(name_match("*.[oa]", "main.c"));
    // In C++ source "\\[ab]" is the pattern \[ab], whose escaped bracket matches a literal "[", so
    // the whole pattern matches only the name "[ab]".
    EXPECT_TRUE(name_match("\\[ab]", "[ab]"));
    EXPECT_FALSE(name_match("[ab]", "[ab]"));
}

// What the shell walk hands to find is read by fnmatch(3) (as GNU find's -name reads it) the
// way name_match reads the user's pattern; a pattern with no such text is filtered instead.
TEST(FolderCompare, FindNamePatternsAreReadAsTheUsersPatterns) {
    const std::vector<std::string> names{
        "a",  "b",  "ab",   "-",      "]",     "!", "^",       "*",    "?",   "[",
        "\\", "x[", "[ab]", "main.o", "lib.a", "5", ".hidden", "\xff", "a b", "",
    };
    // Patterns that find_name_pattern must be able to hand to find; each is checked against every
    // name.
    const std::vector<std::string> said{
        "*.[oa]", "?",           "[ab]",         "[!a]",  "[^a]",  "\\*",  "[",
        "x[",     "\\[ab]",      "[]a]",         "[!]a]", "[a-c]", "[-a]", "[!^]",
        "[]!-]",  "[[:digit:]]", "[![:alnum:]]", ".*",    "*",     "a?",   "[!-]",
    };
    for (const std::string& pattern : said) {
        // Returns the text to pass to find's -name, or nullopt when the pattern cannot be
        // expressed.
        const auto text = find_name_pattern(pattern);
        // ASSERT stops the test here, because dereferencing an empty result below is not possible.
        ASSERT_TRUE(text) << pattern;
        for (const std::string& name : names) {
            // fnmatch reads the rewritten text while name_match reads the user's pattern, so any
            // rewrite must keep the meaning for every name listed.
            EXPECT_EQ(::fnmatch(text->c_str(), name.c_str(), 0) == 0, name_match(pattern, name))
                << "pattern " << pattern << " as " << *text << " name " << name;
        }
    }
    // The empty pattern and one containing a slash must also be refused, along with the escapes
    // and classes that find could read differently.
    for (const char* unsaid : {"[\\\\a]", "[[a]", "[[:punct:]]", "[\\!^]", "ab\\", "[[:nope:]]", "", "a/b"})
        EXPECT_EQ(find_name_pattern(unsaid), std::nullopt) << unsaid;
}

// A listing is refused, naming the path, when one of its paths could lead outside the folder
// or through a link: every walk's entries pass this check.
TEST(FolderCompare, ListingProblemNamesAPathThatCouldLeaveTheFolder) {
    // refused holds the path expected in the message, or nullopt when the listing must pass.
    struct Case {
        std::vector<TreeEntry> entries;
        std::optional<std::string> refused;
    };
    // The first case passes although its link points out of the folder: only listed paths are
    // checked. The rest are refused for an empty path, a ".." or "." part, an absolute path, a
    // doubled slash, a NUL byte, a path listed twice, and an entry beneath a link, beneath a file
    // or beneath an unlisted folder.
    const Case cases[] = {
        {{folder("d"), file("d/f", 1, 1), link("l", "../anywhere"), file("l2", 1, 1)}, std::nullopt},
        {{file("", 1, 1)}, ""},
        {{file("../x", 1, 1)}, "../x"},
        {{file("/etc/x", 1, 1)}, "/etc/x"},
        {{folder("a"), file("a//b", 1, 1)}, "a//b"},
        {{file("./a", 1, 1)}, "./a"},
        {{folder("a"), file("a/./b", 1, 1)}, "a/./b"},
        {{folder("a"), folder("a/..")}, "a/.."},
        {{file(std::string("a\0b", 3), 1, 1)}, std::string("a\0b", 3)},
        {{file("f", 1, 1), folder("f")}, "f"},
        {{link("x", "../victim"), file("x/planted.txt", 1, 1)}, "x/planted.txt"},
        {{file("x", 1, 1), file("x/y", 1, 1)}, "x/y"},
        {{file("a/b", 1, 1)}, "a/b"},
    };
    for (const Case& c : cases) {
        const auto problem = listing_problem(c.entries);
        if (!c.refused) {
            EXPECT_EQ(problem, std::nullopt);
        } else {
            // The message is a fixed prefix followed by the offending path.
            EXPECT_EQ(problem, "unsafe path in listing: " + *c.refused);
        }
    }
}

// A link a sync makes is a link: nothing the same sync writes goes beneath it, even when the
// rows ask for it (here a source whose folder is reached through a link).
TEST(FolderSync, NothingIsWrittenBeneathALinkTheSyncMade) {
    // src/x links to ../victim, which resolves to a/victim holding planted.txt, while the copy
    // dst/x will resolve to base/victim; base/victim must stay empty if nothing is written through
    // the new link.
    const fs::path base = testing::fresh_test_folder("sync-link");
    fs::create_directories(base / "a" / "src");
    fs::create_directories(base / "a" / "victim");
    fs::create_directories(base / "victim");
    fs::create_directories(base / "dst");
    fs::create_symlink("../victim", base / "a" / "src" / "x");
    std::ofstream(base / "a" / "victim" / "planted.txt") << "planted";
    const fs::path planted = base / "a" / "victim" / "planted.txt";
    // The row's time is the source file's time floored to whole seconds, and its size 7 is the
    // length of "planted", so the row describes the real file and the link is the only reason to
    // skip it.
    const auto mtime = std::chrono::floor<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(fs::last_write_time(planted)));
    SyncRequest request;
    request.here = TreeSide{nullptr, (base / "a" / "src").string()};
    request.there = TreeSide{nullptr, (base / "dst").string()};
    request.rows = {
        {"x", Difference::OnlyHere, link("x", "../victim"), std::nullopt},
        {"x/planted.txt", Difference::OnlyHere, file("x/planted.txt", 7, mtime.time_since_epoch().count()),
         std::nullopt},
    };
    auto report = synchronise(request, nullptr);
    ASSERT_TRUE(report) << report.error();
    // Only the link itself is copied.
    EXPECT_EQ(report->copied, 1u);
    EXPECT_TRUE(fs::is_symlink(base / "dst" / "x"));
    EXPECT_TRUE(fs::is_empty(base / "victim"));
    ASSERT_EQ(report->skipped.size(), 1u);
    // The skipped row is reported with the path of the link it would pass through.
    EXPECT_EQ(report->skipped[0],
              std::make_pair(std::string("x/planted.txt"), std::string("passes through a link: x")));
    fs::remove_all(base);
}

// Exclude patterns apply whatever hidden is; with hidden left at its default, dot names such as
// ".env" are kept.
TEST(FolderCompare, WalkLeavesOutHiddenNamesOnlyWhenAskedAndExcludedNamesAlways) {
    WalkOptions options;
    options.excludes = {".git", "node_modules", "*.tmp"};
    EXPECT_TRUE(walk_excludes(".git", options));
    EXPECT_TRUE(walk_excludes("node_modules", options));
    EXPECT_TRUE(walk_excludes("x.tmp", options));
    EXPECT_FALSE(walk_excludes(".env", options));
    EXPECT_FALSE(walk_excludes("src", options));
    options.hidden = false;
    EXPECT_TRUE(walk_excludes(".env", options));
    EXPECT_FALSE(walk_excludes("src", options));
}

// Plain byte order would put "a-c" and "a.d" before "a/b", since '-' and '.' sort below '/';
// sort_tree keeps each folder's entries right after it, and "\xff" goes last.
TEST(FolderCompare, TreeOrderPutsAFolderRightBeforeItsEntries) {
    std::vector<TreeEntry> entries;
    for (const char* path : {"a-c", "a/b", "b", "a", "a.d", "a/b/c", "\xff"}) entries.push_back(folder(path));
    sort_tree(entries);
    std::vector<std::string> paths;
    for (const TreeEntry& e : entries) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/b", "a/b/c", "a-c", "a.d", "b", "\xff"}));
}

// Builds one record of the find output the parser expects: five fields in this order, each ended
// by a NUL.
std::string record(const std::string& type, const std::string& size, const std::string& time,
                   const std::string& target, const std::string& path) {
    std::string out;
    for (const std::string& field : {type, size, time, target, path}) {
        out += field;
        // NUL, not newline, ends each field, so a path holding a newline survives as one field.
        out += '\0';
    }
    return out;
}

// Expected: entries come out sorted by path; folders, links and unreadable entries lose size and
// time; link size 5 is dropped but the target kept; times are floored, so 1700000001.9999 gives
// 1700000001 and -1.5 gives -2; "u" becomes Unreadable; the "p" entry is left out.
TEST(FolderCompare, FindOutputKeepsNamesAsBytesAndMarksUnreadableFolders) {
    const std::string output =
        record("d", "4096", "1700000000.5", "", "dir") +
        record("f", "12", "1700000001.9999", "", "dir/new\nline") + record("f", "3", "-1.5", "", "old") +
        record("l", "5", "0.0", "../x y", "link") + record("u", "4096", "5.0", "", "locked") +
        record("p", "0", "1.0", "", "fifo") + record("f", "1", "7.0", "", std::string("bad\xff\xfe", 5));
    auto entries = parse_find_output(output);
    ASSERT_TRUE(entries) << entries.error();
    const std::vector<TreeEntry> expected{
        {std::string("bad\xff\xfe", 5), EntryKind::File, 1, 7, ""},
        {"dir", EntryKind::Folder, 0, 0, ""},
        {"dir/new\nline", EntryKind::File, 12, 1700000001, ""},
        {"link", EntryKind::Link, 0, 0, "../x y"},
        {"locked", EntryKind::Unreadable, 0, 0, ""},
        {"old", EntryKind::File, 3, -2, ""},
    };
    EXPECT_EQ(*entries, expected);
    // Cutting the last three bytes leaves "bad" with no closing NUL, and an unfinished record
    // fails the whole parse.
    EXPECT_FALSE(parse_find_output(output.substr(0, output.size() - 3)));
}

// The command line walks a real folder through /bin/sh and the same parse; it must list what
// the local walk lists, names with quotes, blanks, newlines and bytes that are not UTF-8 too.
TEST(FolderCompare, FindCommandLineWalksWhatTheLocalWalkWalks) {
    // The root name holds a quote and a blank so that the command line's shell quoting is
    // exercised.
    const fs::path root = testing::fresh_test_folder("find-line") / "it's here";
    fs::create_directories(root / "sub dir" / ".git");
    fs::create_directories(root / "node_modules" / "x");
    for (const std::string& name :
         std::vector<std::string>{"a", "sub dir/b'c", "sub dir/new\nline", std::string("sub dir/\xff-bad"),
                                  "sub dir/.git/config", "node_modules/x/y", ".hidden", "-dash"}) {
        std::ofstream(root / name) << name;
    }
    fs::create_symlink("a", root / "link to a");
    WalkOptions options;
    // node_modules is excluded with everything beneath it; "*.none" matches nothing here.
    options.excludes = {"node_modules", "*.none"};
    for (bool hidden : {true, false}) {
        options.hidden = hidden;
        const std::string output = testing::command_output(find_command_line(root.string(), options));
        auto found = parse_find_output(output);
        ASSERT_TRUE(found) << found.error();
        auto local = walk_tree(TreeSide{nullptr, root.string()}, options);
        ASSERT_TRUE(local) << local.error();
        EXPECT_EQ(*found, *local) << "hidden " << hidden;
        // With hidden on, the ten entries are -dash, .hidden, a, link to a, sub dir and its .git,
        // .git/config, b'c, the new-line name and the \xff name; with hidden off, .hidden and the
        // two .git entries go, leaving 7.
        EXPECT_EQ(found->size(), hidden ? 10u : 7u);
    }
    fs::remove_all(root.parent_path());
}

// Under default options times 2 seconds apart count as Same, while 3 seconds apart make one side
// newer.
TEST(FolderCompare, ClassifiesEveryPathWithTheStatedTolerance) {
    const std::vector<TreeEntry> here{
        folder("d"),
        file("d/same", 5, 100),
        file("d/within", 5, 102),
        file("d/newer", 5, 103),
        file("d/older", 5, 97),
        file("d/size", 6, 100),
        file("kind", 1, 1),
        file("only-here", 1, 1),
        link("l1", "a"),
        link("l2", "a"),
        {"locked", EntryKind::Unreadable, 0, 0, ""},
    };
    const std::vector<TreeEntry> there{
        folder("d"),
        file("d/same", 5, 100),
        file("d/within", 5, 100),
        file("d/newer", 5, 100),
        file("d/older", 5, 100),
        file("d/size", 5, 101),
        folder("kind"),
        file("kind/inner", 1, 1),
        link("l1", "a"),
        link("l2", "b"),
        folder("locked"),
        file("locked/x", 1, 1),
        file("only-there", 1, 1),
    };
    // Rows come out in path order, one per path from either side, except those beneath an
    // unreadable entry.
    auto rows = compare_trees(here, there, CompareOptions{});
    std::vector<std::pair<std::string, Difference>> got;
    for (const CompareRow& row : rows) got.emplace_back(row.path, row.difference);
    const std::vector<std::pair<std::string, Difference>> expected{
        {"d", Difference::Same},
        {"d/newer", Difference::NewerHere},
        {"d/older", Difference::NewerThere},
        {"d/same", Difference::Same},
        {"d/size", Difference::SizeDiffers},
        {"d/within", Difference::Same},
        {"kind", Difference::KindDiffers},
        {"kind/inner", Difference::OnlyThere},
        {"l1", Difference::Same},
        {"l2", Difference::LinkDiffers},
        {"locked", Difference::Unreadable},  // and nothing below it
        {"only-here", Difference::OnlyHere},
        {"only-there", Difference::OnlyThere},
    };
    EXPECT_EQ(got, expected);
}

// Content mode picks rows whose sizes match whatever their times, so "c" with times 900 and 100 is
// hashed while "d" with sizes 6 and 5 is not.
TEST(FolderCompare, ContentModeHashesEqualSizesWhateverTheirTimes) {
    const std::vector<TreeEntry> here{file("a", 5, 100), file("b", 5, 100), file("c", 5, 900),
                                      file("d", 6, 100)};
    const std::vector<TreeEntry> there{file("a", 5, 100), file("b", 5, 500), file("c", 5, 100),
                                       file("d", 5, 100)};
    CompareOptions options;
    options.content = true;
    auto rows = compare_trees(here, there, options);
    const auto hashed = needs_hash(rows, options);
    // needs_hash returns indices into rows, which apply_hash then settles one by one.
    EXPECT_EQ(hashed, (std::vector<std::size_t>{0, 1, 2}));
    apply_hash(rows[0], "x", "x");
    apply_hash(rows[1], "x", "y");
    apply_hash(rows[2], std::nullopt, "y");  // unreadable on one side: not known to be equal
    EXPECT_EQ(rows[0].difference, Difference::Same);
    EXPECT_EQ(rows[1].difference, Difference::ContentDiffers);
    EXPECT_EQ(rows[2].difference, Difference::ContentDiffers);
    EXPECT_EQ(rows[3].difference, Difference::SizeDiffers);
    // Without the content option nothing is hashed.
    EXPECT_TRUE(needs_hash(rows, CompareOptions{}).empty());
}

TEST(FolderCompare, Sha256OutputGivesDigestsByRawName) {
    const std::string a(64, 'a');
    const std::string b(64, '0');
    // Records are NUL-separated: a 64-character hex digest, two spaces or " *", then the raw name.
    // The short digest and the one of 'G's are dropped, not errors.
    std::string output =
        a + "  new\nline" + '\0' + b + " *\xff" + '\0' + "short  x" + '\0' + std::string(64, 'G') + "  y";
    output += '\0';
    auto digests = parse_sha256_output(output);
    const std::vector<std::pair<std::string, std::string>> expected{{"new\nline", a}, {"\xff", b}};
    EXPECT_EQ(digests, expected);
    // The root is single-quoted with an embedded quote written as '\'', "--" keeps "-a" from being
    // read as an option, and -z gives NUL-ended records for the parser above.
    EXPECT_EQ(sha256_command_line("/r o'ot", {"-a", "b c"}),
              "cd '/r o'\\''ot' && LC_ALL=C sha256sum -z -- '-a' 'b c'");
}

// A row present on one side is copied or deleted according to direction; a newer file on either
// side is replaced either way, and Same or Unreadable rows need nothing.
TEST(FolderCompare, SyncActionFollowsTheDirection) {
    CompareRow only_here{"x", Difference::OnlyHere, file("x", 1, 1), std::nullopt};
    CompareRow only_there{"x", Difference::OnlyThere, std::nullopt, file("x", 1, 1)};
    CompareRow newer{"x", Difference::NewerHere, file("x", 1, 9), file("x", 1, 1)};
    CompareRow same{"x", Difference::Same, file("x", 1, 1), file("x", 1, 1)};
    CompareRow locked{"x", Difference::Unreadable, folder("x"),
                      TreeEntry{"x", EntryKind::Unreadable, 0, 0, ""}};
    EXPECT_EQ(sync_action(only_here, SyncDirection::HereToThere), SyncAction::Copy);
    EXPECT_EQ(sync_action(only_here, SyncDirection::ThereToHere), SyncAction::Delete);
    EXPECT_EQ(sync_action(only_there, SyncDirection::HereToThere), SyncAction::Delete);
    EXPECT_EQ(sync_action(only_there, SyncDirection::ThereToHere), SyncAction::Copy);
    EXPECT_EQ(sync_action(newer, SyncDirection::HereToThere), SyncAction::Replace);
    EXPECT_EQ(sync_action(newer, SyncDirection::ThereToHere), SyncAction::Replace);
    EXPECT_EQ(sync_action(same, SyncDirection::HereToThere), SyncAction::None);
    EXPECT_EQ(sync_action(locked, SyncDirection::ThereToHere), SyncAction::None);
}

TEST(FolderCompare, LocalHashIsSha256) {
    const fs::path root = testing::fresh_test_folder("sha");
    fs::create_directories(root);
    std::ofstream(root / "abc") << "abc";
    // The expected digest of the three bytes "abc".
    EXPECT_EQ(sha256_of_file(root / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A file that cannot be opened gives nullopt rather than a digest.
    EXPECT_EQ(sha256_of_file(root / "missing"), std::nullopt);
    fs::remove_all(root);
}

// A watched folder reports a file once it has held still for one tick, and a new folder at
// once; what was there at the start counts as synchronised.
TEST(FolderCompare, WatchReportsSettledFilesAndNewFolders) {
    using Clock = std::filesystem::file_time_type::clock;
    // Builds a snapshot with the given time and a fixed second field of 1, so only the time
    // changes between ticks.
    const auto at = [](int seconds) {
        return FileSnapshot{Clock::time_point(std::chrono::seconds(seconds)), 1};
    };
    // The state carries the last snapshots between ticks, so the ticks below must run in order on
    // the same state.
    FolderWatchState state;
    std::vector<TreeEntry> tree{file("old", 1, 1)};
    // The first tick only records the baseline, so "old" is not reported.
    EXPECT_TRUE(folder_watch_tick(state, tree, {{"old", at(1)}}).empty());
    // Changed at this tick: not settled yet.
    tree = {folder("d"), file("d/new", 1, 1), file("old", 1, 2)};
    auto changes = folder_watch_tick(state, tree, {{"d/new", at(5)}, {"old", at(2)}});
    EXPECT_EQ(changes.folders, (std::vector<std::string>{"d"}));
    EXPECT_TRUE(changes.files.empty());
    // Still being written: "d/new" moved on.
    changes = folder_watch_tick(state, tree, {{"d/new", at(6)}, {"old", at(2)}});
    EXPECT_EQ(changes.files, (std::vector<std::string>{"old"}));
    EXPECT_TRUE(changes.folders.empty());
    // "d/new" has held at 6 since the previous tick, so it is settled and reported now; "old" was
    // reported already and stays quiet.
    changes = folder_watch_tick(state, tree, {{"d/new", at(6)}, {"old", at(2)}});
    EXPECT_EQ(changes.files, (std::vector<std::string>{"d/new"}));
    // Nothing more until the next change.
    EXPECT_TRUE(folder_watch_tick(state, tree, {{"d/new", at(6)}, {"old", at(2)}}).empty());
}

}  // namespace
}  // namespace quillon
