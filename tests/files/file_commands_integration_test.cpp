// fs_home, fs_list, fs_mkdir, fs_rename and fs_delete through the command table, against the
// fixture's server with SFTP and the one without (shell mode), and the SFTP client's file
// requests against the real sftp-server and against a scripted server that answers short
// or hostile replies over a real SSH connection.
#include "files/file_commands.h"
#include "files/ls_parse.h"
#include "files/shell_quote.h"
#include "ssh/connection.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_ops.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace quillon;
using namespace quillon::testing;

namespace {

// Looks up the fixture user's numeric uid as text, the form listing entries carry in "owner"; if
// the user is not found, "?" makes every owner comparison fail instead of dereferencing null.
std::string test_uid() {
    const passwd* pw = ::getpwnam(fixture().user.c_str());
    return pw ? std::to_string(pw->pw_uid) : "?";
}

// Base for the file command tests, built on RemoteFolderTest with "fc"; its helpers wrap the
// command table so each test reads as the page's own requests against work_.
class FileTest : public RemoteFolderTest {
protected:
    FileTest() : RemoteFolderTest("fc") {}

    // The listing as the page reads it.
    Result<Json> list(const std::string& session, const std::string& path) {
        // fs_list's answer is turned into text with json_text and parsed again, so tests check
        // what a page would read and not the in-memory value the command built.
        auto listing = call("fs_list", Json{{"sessionId", session}, {"path", path}});
        // An error result passes through unchanged, with the command's own text.
        if (!listing) return listing;
        return Json::parse(json_text(*listing));
    }
    Result<Json> remove(const std::string& session, const std::string& path, bool recursive) {
        // `recursive` goes straight into fs_delete's argument; the last test of this file shows
        // the two shell lines it picks between.
        return call("fs_delete", Json{{"sessionId", session}, {"path", path}, {"recursive", recursive}});
    }

    // Gives tests the session's SftpClient so they can send requests directly, bypassing the
    // command table; null when the session id is not known.
    std::shared_ptr<SftpClient> sftp_of(const std::string& session) {
        auto found = state_.lookup_session(session);
        return found ? (*found)->sftp : nullptr;
    }

    // Full path of a name in the work folder; prepare's shell lines use relative names that land
    // in the same folder, as the checks through w() show.
    std::string w(const std::string& name) const { return work_ + "/" + name; }
};

// Entries of a listing by name.
std::map<std::string, Json> by_name(const Json& listing) {
    // A name listed twice keeps only its last entry here, so counting names through this map
    // cannot catch a repeat; LargeFoldersListEveryNameOnce uses a multiset for that.
    std::map<std::string, Json> out;
    for (const Json& entry : listing["entries"]) out[entry["name"].get<std::string>()] = entry;
    return out;
}

// Parameterised over Mode: each TEST_P runs once over SFTP and once in shell mode, and sftp()
// picks the answer expected from each backend.
class FileCommandsTest : public FileTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        FileTest::SetUp();
        // An empty id means the session did not open; asserting here keeps the test body from
        // running against no session.
        session_ = open_session(GetParam());
        ASSERT_FALSE(session_.empty());
    }
    bool sftp() const { return GetParam() == Mode::Sftp; }
    std::string session_;
};

// A name holding a line feed: `ls` output splits it over two lines, so shell mode cannot list it.
const std::string newline_name = "new\nline";

}  // namespace

// mode_name gives each of the two instantiations a readable suffix in test names.
INSTANTIATE_TEST_SUITE_P(BothModes, FileCommandsTest, ::testing::Values(Mode::Sftp, Mode::Shell), mode_name);

TEST_P(FileCommandsTest, HomeIsTheUsersHomeFolder) {
    auto home = call("fs_home", Json{{"sessionId", session_}});
    ASSERT_TRUE(home) << home.error();
    EXPECT_EQ(home->get<std::string>(), fixture().home);
}

TEST_P(FileCommandsTest, ListsEveryKindOfEntryWithItsAttributes) {
    // Names chosen to upset a parser: a space, an apostrophe (shell_quote escapes it), a line
    // feed, a literal $HOME kept unexpanded by single quotes, and a link; chmod 644 * sets the
    // base and the later chmods narrow plain.txt and sub.
    prepare(session_, "printf 12345 > plain.txt && mkdir sub && ln -s sub tosub && printf x > 'a b' && : > " +
                          shell_quote("it's") + " && printf 12 > " + shell_quote(newline_name) +
                          " && printf ab > '$HOME' && chmod 644 * && chmod 640 plain.txt && chmod 700 sub");
    // Taken after prepare; the mtime check below allows a day either way, so only a grossly wrong
    // time such as 0 fails.
    const std::int64_t now = unix_now();
    auto listing = list(session_, work_);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ((*listing)["path"], work_);
    EXPECT_EQ((*listing)["backend"], sftp() ? "sftp" : "shell");

    struct Expected {
        std::string name, kind;
        std::optional<std::uint64_t> size;  // a folder's size depends on the file system
        std::string perms;
    };
    // tosub's size is 3 because a link's size is the length of its target text, "sub", and its
    // perms are the link's own, not sub's.
    std::vector<Expected> expected = {
        {"plain.txt", "file", 5, "rw-r-----"}, {"sub", "dir", std::nullopt, "rwx------"},
        {"tosub", "link", 3, "rwxrwxrwx"},     {"a b", "file", 1, "rw-r--r--"},
        {"it's", "file", 0, "rw-r--r--"},      {"$HOME", "file", 2, "rw-r--r--"},
    };
    // `ls` prints a line feed in a name as it is, which splits the line: that one entry
    // cannot be listed in shell mode, but the others are not disturbed.
    if (sftp()) expected.push_back({newline_name, "file", 2, "rw-r--r--"});

    auto entries = by_name(*listing);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(entries.count(e.name));
        const Json& entry = entries[e.name];
        EXPECT_EQ(entry["kind"], e.kind);
        if (e.size) {
            EXPECT_EQ(entry["size"], *e.size);
        }
        EXPECT_EQ(entry["perms"], e.perms);
        // Owners come as numeric ids in both backends, matching the uid looked up by test_uid.
        EXPECT_EQ(entry["owner"], test_uid());
        // The group must hold digits only; note that an empty group also yields npos and passes.
        EXPECT_EQ(entry["group"].get<std::string>().find_first_not_of("0123456789"), std::string::npos);
        EXPECT_LT(std::abs(entry["mtime"].get<std::int64_t>() - now), 86400);
        // Key order of the page's record.
        std::vector<std::string> keys;
        for (const auto& item : entry.items()) keys.push_back(item.key());
        // The page reads records in this exact key order, so the order is checked, not only the
        // set of keys.
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"name", "kind", "size", "mtime", "perms", "owner", "group"}));
    }
    // "." and ".." are never reported, and "line", the tail of "new\nline" on its own ls line,
    // must not become an entry of its own.
    EXPECT_FALSE(entries.count(".") || entries.count("..") || entries.count("line"));
    if (!sftp()) {
        EXPECT_FALSE(entries.count(newline_name));
    }
}

TEST_P(FileCommandsTest, AnswersWithThePathAsGiven) {
    prepare(session_, "mkdir d && : > d/f");
    // Three spellings of one folder: plain, one trailing slash and two; each answer echoes the
    // path exactly as sent while finding the same entry.
    for (const std::string& path : {w("d"), w("d") + "/", w("d") + "//"}) {
        auto listing = list(session_, path);
        ASSERT_TRUE(listing) << path << ": " << listing.error();
        EXPECT_EQ((*listing)["path"], path);
        // d holds only f, so exactly one entry shows no "." or duplicate slipped through the
        // trailing slashes.
        ASSERT_EQ((*listing)["entries"].size(), 1u) << listing->dump();
        EXPECT_EQ((*listing)["entries"][0]["name"], "f");
    }
}

TEST_P(FileCommandsTest, MissingFolderReportsTheServersError) {
    const std::string missing = w("missing");
    auto listing = list(session_, missing);
    ASSERT_FALSE(listing);
    // list_command_line adds a trailing slash to the path (see the last test), which is why the
    // shell error names missing + "/".
    EXPECT_EQ(listing.error(), sftp() ? missing + ": No such file or directory"
                                      : "ls: cannot access '" + missing + "/': No such file or directory");
}

TEST_P(FileCommandsTest, AFolderWhoseEntriesCannotBeExaminedListsEmpty) {
    // Readable but not searchable: `ls` prints a line of question marks per entry and exits
    // non-zero; the output is still parsed (and those lines dropped), so this is no error.
    prepare(session_, "mkdir locked && : > locked/inner && chmod 600 locked");
    // chmod 600 keeps read but drops search, so names are visible while each entry's stat fails.
    auto listing = list(session_, w("locked"));
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_TRUE((*listing)["entries"].empty()) << listing->dump();
}

TEST_P(FileCommandsTest, MakesFolders) {
    // A name with a space, passed through unchanged to either backend.
    ASSERT_TRUE(call("fs_mkdir", Json{{"sessionId", session_}, {"path", w("new dir")}}));
    EXPECT_TRUE(fs::is_directory(w("new dir")));

    // `again` repeats an existing folder and `nested` needs the parents x and y, which do not
    // exist yet.
    auto again = call("fs_mkdir", Json{{"sessionId", session_}, {"path", w("new dir")}});
    auto nested = call("fs_mkdir", Json{{"sessionId", session_}, {"path", w("x/y/z")}});
    if (sftp()) {
        // One folder per request, as the server answers it.
        ASSERT_FALSE(again);
        // "Failure" is SFTP's generic status; commands prefix the server's message with the path
        // and ": ".
        EXPECT_EQ(again.error(), w("new dir") + ": Failure");
        ASSERT_FALSE(nested);
        EXPECT_EQ(nested.error(), w("x/y/z") + ": No such file or directory");
    } else {
        // mkdir -p: an existing folder is fine and parents are made.
        EXPECT_TRUE(again) << again.error();
        EXPECT_TRUE(nested) << nested.error();
        EXPECT_TRUE(fs::is_directory(w("x/y/z")));
    }
}

TEST_P(FileCommandsTest, Renames) {
    prepare(session_, "printf data > old");
    // The target holds an apostrophe, quoted for the shell as 'it'\''s' in shell mode.
    ASSERT_TRUE(call("fs_rename", Json{{"sessionId", session_}, {"from", w("old")}, {"to", w("it's new")}}));
    EXPECT_FALSE(fs::exists(w("old")));
    EXPECT_EQ(read_file(w("it's new")), "data");

    auto missing = call("fs_rename", Json{{"sessionId", session_}, {"from", w("gone")}, {"to", w("b")}});
    ASSERT_FALSE(missing);
    // Shell mode reports mv's error line as the shell printed it, with the path in mv's own
    // quotes.
    EXPECT_EQ(missing.error(), sftp() ? w("gone") + ": No such file or directory"
                                      : "mv: cannot stat '" + w("gone") + "': No such file or directory");
}

TEST_P(FileCommandsTest, DeletesOneEntryAndOnlyTheLinkOfALinkedFolder) {
    prepare(
        session_,
        "printf x > file && mkdir empty && mkdir target && printf keep > target/inside && ln -s target link "
        "&& mkdir full && : > full/f");
    // Non-recursive deletes of a file, an empty folder and a link to a folder; the link goes
    // through the rm -f branch because [ ! -L ] fails for it, so target is never entered.
    for (const std::string name : {"file", "empty", "link"}) {
        auto removed = remove(session_, w(name), false);
        EXPECT_TRUE(removed) << name << ": " << removed.error();
        // symlink_status does not follow links, so a link left behind, even dangling, still counts
        // as existing here.
        EXPECT_FALSE(fs::exists(fs::symlink_status(w(name)))) << name;
    }
    EXPECT_EQ(read_file(w("target/inside")), "keep");

    auto full = remove(session_, w("full"), false);
    ASSERT_FALSE(full);
    // A non-recursive delete of a full folder goes to rmdir, which refuses; f must still be there
    // afterwards.
    EXPECT_EQ(full.error(), sftp() ? w("full") + ": Failure"
                                   : "rmdir: failed to remove '" + w("full") + "': Directory not empty");
    EXPECT_TRUE(fs::exists(w("full/f")));
}

TEST_P(FileCommandsTest, DeletesATreeWithoutFollowingLinks) {
    // The tree holds a link out to outside, one to a file in it and a dangling one; the recursive
    // delete must remove the links themselves and never reach outside/kept.
    prepare(session_,
            "mkdir -p outside tree/a/b/c 'tree/with space' && printf keep > outside/kept && "
            "printf 1 > tree/a/one && printf 2 > tree/a/b/c/two && : > " +
                shell_quote("tree/with space/" + newline_name) +
                " && ln -s ../outside tree/a/to-outside && ln -s ../../outside/kept tree/a/b/to-kept "
                "&& ln -s nowhere tree/dangling");
    // A trailing slash on a real folder changes nothing.
    auto removed = remove(session_, w("tree") + "/", true);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(w("tree"))));
    EXPECT_EQ(read_file(w("outside/kept")), "keep");

    // A second delete of the gone tree: SFTP reports the missing path, while shell mode's rm -rf
    // finds nothing and succeeds.
    auto missing = remove(session_, w("tree"), true);
    if (sftp()) {
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), w("tree") + ": No such file or directory");
    } else {
        EXPECT_TRUE(missing) << missing.error();  // rm -f finds nothing to do
    }
}

TEST_P(FileCommandsTest, ATreeDeleteStopsAtTheFirstEntryItCannotRemove) {
    // chmod 500 leaves t/locked readable but not writable, so f inside cannot be unlinked and the
    // delete must stop there with that file's name.
    prepare(session_, "mkdir -p t/locked && : > t/locked/f && chmod 500 t/locked");
    auto removed = remove(session_, w("t"), true);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), sftp() ? w("t/locked/f") + ": Permission denied"
                                      : "rm: cannot remove '" + w("t/locked/f") + "': Permission denied");
    EXPECT_TRUE(fs::exists(w("t/locked/f")));
}

// The session is cut first so a refusal can only come from the command's own check before anything
// is sent; the "x" case shows a sent request fails with other text.
TEST_P(FileCommandsTest, RefusesToDeleteTheRootWithoutAsking) {
    // With its connection gone, anything the command sent would fail with another text.
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    (*session)->connection->disconnect();
    auto other = remove(session_, w("x"), true);
    ASSERT_FALSE(other);
    EXPECT_NE(other.error(), "refusing to delete /");

    // Also what only names the root or the starting (home) folder by way of "." and "..".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "refusing to delete /"},
        {"/", "refusing to delete /"},
        {"//", "refusing to delete /"},
        {"///", "refusing to delete /"},
        {"/.", "refusing to delete /"},
        {"//.", "refusing to delete /"},
        {"/./", "refusing to delete /"},
        {"/..", "refusing to delete /"},
        {"/x/..", "refusing to delete /"},
        {"/x/../", "refusing to delete /"},
        {"/x/y/../../.", "refusing to delete /"},
        {".", "refusing to delete ."},
        {"./", "refusing to delete ."},
        {"x/..", "refusing to delete ."},
        {"x/../", "refusing to delete ."},
        {"./x/..//.", "refusing to delete ."},
    };
    // Every spelling is refused both with and without `recursive`; "." and ".." are resolved as
    // text, giving "/" or "." (the starting folder) as the case's expected text says.
    for (const auto& [path, error] : cases) {
        for (bool recursive : {false, true}) {
            auto refused = remove(session_, path, recursive);
            ASSERT_FALSE(refused) << "'" << path << "'";
            EXPECT_EQ(refused.error(), error) << "'" << path << "'";
        }
    }
    // The cut session can no longer serve cleanup_session_, so it is cleared first and a fresh
    // session of the same mode put in its place.
    cleanup_session_.clear();
    auto cleaner = open_session(GetParam());
    ASSERT_FALSE(cleaner.empty());
    cleanup_session_ = cleaner;
}

TEST_P(FileCommandsTest, DeletesThePathsNormalFormAndNeverWhatALinkPointsTo) {
    struct Case {
        std::string path;  // under the case's own folder
        bool recursive;
        std::vector<std::string> gone;  // what no longer exists afterwards
    };
    // Each path names one entry through slashes, "." or ".."; only the entry the normal form names
    // may go, e.g. "link/" removes the link itself, never target's contents.
    const std::vector<Case> cases = {
        {"link/", true, {"link"}},
        {"link//", true, {"link"}},
        {"link/.", true, {"link"}},
        {"link/", false, {"link"}},
        {"tree/a/../a/back/", true, {"tree/a/back"}},
        {"tree//a/./", true, {"tree/a"}},
        {"./tree/", true, {"tree"}},
        {"tree/../link", true, {"link"}},
    };
    // Each case gets its own folder caseN, so what one delete removed cannot change a later case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path + (c.recursive ? " recursive" : ""));
        // The link's folder holds the sentinels; nothing may ever reach them.
        const std::string folder = w("case" + std::to_string(i));
        // From tree/a, back = ../../target points at the case's target, a second way in besides
        // link.
        prepare(session_, "mkdir -p case" + std::to_string(i) + " && cd case" + std::to_string(i) +
                              " && mkdir -p target/sub tree/a && printf keep > target/keep && "
                              "printf keep > target/sub/keep && ln -s target link && ln -s ../../target "
                              "tree/a/back && printf 1 > tree/a/one");
        auto removed = remove(session_, folder + "/" + c.path, c.recursive);
        EXPECT_TRUE(removed) << removed.error();
        for (const std::string& name : c.gone)
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/" + name))) << name;
        // The sentinels in target must survive every case, recursive or not.
        EXPECT_EQ(read_file(folder + "/target/keep"), "keep");
        EXPECT_EQ(read_file(folder + "/target/sub/keep"), "keep");
    }
}

TEST_P(FileCommandsTest, UnknownSessionsAreReportedFirst) {
    // "nope" is no session: each command must report that before looking at its other arguments,
    // even fs_delete of "/", which would otherwise be refused as the root.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"fs_home", Json{{"sessionId", "nope"}}},
        {"fs_list", Json{{"sessionId", "nope"}, {"path", "/"}}},
        {"fs_mkdir", Json{{"sessionId", "nope"}, {"path", "/x"}}},
        {"fs_rename", Json{{"sessionId", "nope"}, {"from", "/a"}, {"to", "/b"}}},
        {"fs_delete", Json{{"sessionId", "nope"}, {"path", "/"}, {"recursive", true}}},
    };
    for (const auto& [name, args] : calls) {
        auto result = call(name, args);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "session not found (disconnected?)") << name;
    }
}

// Twelve listings of one folder at once on a single session; each must get all 10 entries, so
// answers are never mixed between callers.
TEST_P(FileCommandsTest, ConcurrentCallsOnOneSession) {
    prepare(session_, "mkdir d && for i in 1 2 3 4 5 6 7 8 9 10; do printf $i > d/f$i; done");
    std::vector<std::future<Result<Json>>> lists;
    for (int i = 0; i < 12; ++i) {
        // Captures this by reference; the futures are all drained below before the test object
        // goes away.
        lists.push_back(std::async(std::launch::async, [&] { return list(session_, w("d")); }));
    }
    for (auto& f : lists) {
        auto listing = f.get();
        ASSERT_TRUE(listing) << listing.error();
        EXPECT_EQ((*listing)["entries"].size(), 10u);
    }
}

// One folder listed over both backends must give the same entries once mtimes are dropped and the
// set-uid letter is normalised.
TEST_F(FileTest, BothModesListAFolderAlike) {
    const std::string sftp = open_session(Mode::Sftp);
    const std::string shell = open_session(Mode::Shell);
    // chmod 4755 sets set-uid on d/f; the fifo, the leading-space name and "a -> b", which looks
    // like ls's link arrow, test the shell parser against SFTP's answer.
    prepare(sftp,
            "mkdir -p d/sub && printf 123 > d/f && ln -s sub d/l && ln -s /nowhere d/dangling && "
            "chmod 4755 d/f && mkfifo d/pipe && : > 'd/ lead' && : > 'd/a -> b'");
    auto a = list(sftp, w("d"));
    auto b = list(shell, w("d"));
    ASSERT_TRUE(a && b);
    auto without_times = [](const Json& listing) {
        std::map<std::string, Json> entries = by_name(listing);
        for (auto& [name, entry] : entries) {
            entry.erase("mtime");
            // `ls` shows set-id bits in the permission string; SFTP's mode bits do not.
            if (entry["perms"] == "rwsr-xr-x") entry["perms"] = "rwxr-xr-x";
        }
        return entries;
    };
    const auto sftp_entries = without_times(*a);
    // Comparing dumped text checks names, kinds, sizes, perms, owners and key order at once.
    EXPECT_EQ(Json(sftp_entries).dump(), Json(without_times(*b)).dump());
    // Seven entries: sub, f, l, dangling, pipe, " lead" and "a -> b".
    EXPECT_EQ(sftp_entries.size(), 7u);
}

// A folder larger than one READDIR answer: the answers of the requests in flight add up to
// every name once, as `ls` lists them.
TEST_F(FileTest, LargeFoldersListEveryNameOnce) {
    const std::string sftp = open_session(Mode::Sftp);
    const std::string shell = open_session(Mode::Shell);
    // Names "file 0001" to "file 2345"; NUL separators let xargs -0 keep the space in each name.
    prepare(sftp, "mkdir -p big && cd big && seq -f 'file %04g' 1 2345 | tr '\\n' '\\0' | xargs -0 touch");
    auto a = list(sftp, w("big"));
    auto b = list(shell, w("big"));
    ASSERT_TRUE(a && b);
    // A multiset, so a name answered twice over the pipelined READDIRs counts twice; size and
    // distinct count both 2345 mean nothing repeated or missing.
    std::multiset<std::string> names;
    for (const Json& entry : (*a)["entries"]) names.insert(entry["name"].get<std::string>());
    EXPECT_EQ(names.size(), 2345u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 2345u) << "a name came twice";
    std::set<std::string> by_ls;
    for (const auto& [name, entry] : by_name(*b)) by_ls.insert(name);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), by_ls);
}

TEST_F(FileTest, PipelinedWritesAndReadsKeepEveryByteInOrder) {
    const std::string session = open_session(Mode::Sftp);
    auto client = sftp_of(session);
    ASSERT_TRUE(client);
    // OpenSSH's server names its limits: reads and writes go out as large as it takes.
    ASSERT_TRUE(client->has_extension(sftp_limits_extension));
    // Both read and write sizes are 255 KiB, as the server's limits allow, rather than the default
    // SftpRequestSizes{}.
    EXPECT_EQ(client->request_sizes(), (SftpRequestSizes{255 * 1024, 255 * 1024}));

    // Not a multiple of the request size, so the last answer is short.
    std::vector<std::uint8_t> data(5 * 1024 * 1024 + 12345);
    std::mt19937 random(7);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());

    auto file = SftpFile::open(client, w("big"), sftp_open_write | sftp_open_create | sftp_open_truncate);
    ASSERT_TRUE(file) << file.error();
    std::size_t offered = 0;
    std::vector<std::uint64_t> progress;
    auto written = sftp_write_file(
        *file,
        [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
            // Odd piece sizes, so requests do not line up with what the source gives.
            const std::size_t count = std::min({buffer.size(), data.size() - offered, std::size_t{100'003}});
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offered), count, buffer.begin());
            offered += count;
            return count;
        },
        [&](std::uint64_t done) { progress.push_back(done); });
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(file->close());
    EXPECT_EQ(*written, data.size());
    // The last progress report equals the total and reports never go backwards, whatever order the
    // pipelined answers arrive in.
    EXPECT_EQ(progress.back(), data.size());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    const std::string on_disk = read_file(w("big"));
    ASSERT_EQ(on_disk.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), on_disk.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

    // Two readers of the same client at once, one through odd-sized buffers.
    auto read_back = [&](std::size_t buffer_size) -> Result<std::vector<std::uint8_t>> {
        auto in = SftpFile::open(client, w("big"), sftp_open_read);
        if (!in) return std::move(in).take_error();
        std::vector<std::uint8_t> all, buffer(buffer_size);
        for (;;) {
            auto got = in->read(buffer);
            if (!got) return std::move(got).take_error();
            if (*got == 0) break;
            all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
        }
        if (auto closed = in->close(); !closed) return std::move(closed).take_error();
        return all;
    };
    // 77777 bytes does not divide the request size, so buffer and request boundaries never line
    // up; both readers share the one client concurrently.
    auto odd = std::async(std::launch::async, read_back, 77'777);
    auto whole = std::async(std::launch::async, [&]() -> Result<std::vector<std::uint8_t>> {
        auto in = SftpFile::open(client, w("big"), sftp_open_read);
        if (!in) return std::move(in).take_error();
        std::vector<std::uint8_t> all;
        auto count = sftp_read_file(*in, [&](std::span<const std::uint8_t> piece) -> Result<void> {
            all.insert(all.end(), piece.begin(), piece.end());
            return {};
        });
        if (!count) return std::move(count).take_error();
        return all;
    });
    for (auto* reader : {&odd, &whole}) {
        auto got = reader->get();
        ASSERT_TRUE(got) << got.error();
        EXPECT_TRUE(*got == data);
    }
}

TEST_F(FileTest, SftpFileRequestsReportTheServersAnswers) {
    const std::string session = open_session(Mode::Sftp);
    auto client = sftp_of(session);
    ASSERT_TRUE(client);
    // empty is zero bytes, ro has no write permission, f holds "abc" and lf links to f.
    prepare(session, ": > empty && mkdir ro && chmod 500 ro && printf abc > f && ln -s f lf");

    // An empty file ends at once, without any piece.
    auto empty = SftpFile::open(client, w("empty"), sftp_open_read);
    ASSERT_TRUE(empty) << empty.error();
    int pieces = 0;
    auto count = sftp_read_file(*empty, [&](auto) -> Result<void> {
        ++pieces;
        return {};
    });
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 0u);
    EXPECT_EQ(pieces, 0);

    auto missing = SftpFile::open(client, w("missing"), sftp_open_read);
    ASSERT_FALSE(missing);
    // SftpFile::open returns the server's message alone, without the path prefix the fs_ commands
    // add.
    EXPECT_EQ(missing.error(), "No such file or directory");
    auto denied = SftpFile::open(client, w("ro/new"), sftp_open_write | sftp_open_create);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "Permission denied");

    // A sink that fails stops the copy with its own text.
    auto f = SftpFile::open(client, w("f"), sftp_open_read);
    ASSERT_TRUE(f);
    // The sink's own error text ends the copy and is returned unchanged.
    auto stopped = sftp_read_file(*f, [](auto) -> Result<void> { return fail("disk full"); });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "disk full");

    auto stat = sftp_stat(*client, w("lf"));
    auto lstat = sftp_lstat(*client, w("lf"));
    ASSERT_TRUE(stat && lstat);
    // stat follows lf to f, a regular file (0100000 under the type mask 0170000) of 3 bytes; lstat
    // sees the link itself, 0120000.
    EXPECT_EQ(stat->permissions & 0170000, 0100000u);
    EXPECT_EQ(stat->size, 3u);
    EXPECT_EQ(lstat->permissions & 0170000, 0120000u);
    // Plain RENAME refuses an existing target; posix-rename replaces it, as the server offers.
    EXPECT_TRUE(client->has_extension(sftp_posix_rename_extension));
    prepare(session, "printf new > replacement && printf old > replaced");
    // Plain RENAME onto an existing file fails with "Failure"; posix-rename then replaces it,
    // leaving "new" and no source.
    auto plain = sftp_rename(*client, w("replacement"), w("replaced"));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Failure");
    auto posix = sftp_posix_rename(*client, w("replacement"), w("replaced"));
    ASSERT_TRUE(posix) << posix.error();
    EXPECT_EQ(read_file(w("replaced")), "new");
    EXPECT_FALSE(fs::exists(w("replacement")));
    // Only permissions are flagged, so setstat changes mode 0604 (owner rw, others r) and nothing
    // else.
    SftpAttributes mode;
    mode.flags = sftp_attr_permissions;
    mode.permissions = 0604;
    ASSERT_TRUE(sftp_setstat(*client, w("replaced"), mode));
    EXPECT_EQ(fs::status(w("replaced")).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

    auto real = sftp_realpath(*client, w("sub/../lf"));
    EXPECT_FALSE(real);  // no "sub": the server resolves the path, not the text
    // "ro/..//f" resolves to the work folder's f, so the server's answer is the canonical w("f").
    auto canonical = sftp_realpath(*client, w("ro/..//f"));
    ASSERT_TRUE(canonical) << canonical.error();
    EXPECT_EQ(*canonical, w("f"));
}

namespace {

// A scripted SFTP server (version 3) run by our own sshd as its "sftp" subsystem. It serves
// one file, "short", in answers of at most 3001 bytes, and answers some paths with replies
// no honest server sends.
const char* scripted_server = R"JS(
const content = Buffer.alloc(614400);
for (let i = 0; i < content.length; i++) content[i] = (i * 7 + 3) & 255;
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v >>> 0); return b; };
const str = (s) => { const b = Buffer.isBuffer(s) ? s : Buffer.from(s); return Buffer.concat([u32(b.length), b]); };
const send = (type, id, body) => {
  const head = id === null ? Buffer.concat([u32(1 + body.length), Buffer.from([type])])
                           : Buffer.concat([u32(5 + body.length), Buffer.from([type]), u32(id)]);
  process.stdout.write(Buffer.concat([head, body]));
};
const status = (id, code, message = '') => send(101, id, Buffer.concat([u32(code), str(message), str('')]));
let input = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  input = Buffer.concat([input, chunk]);
  while (input.length >= 4 && input.length >= 4 + input.readUInt32BE(0)) {
    const packet = input.subarray(4, 4 + input.readUInt32BE(0));
    input = input.subarray(4 + packet.length);
    answer(packet);
  }
});
function answer(p) {
  const type = p[0];
  if (type === 1) return send(2, null, u32(3));
  const id = p.readUInt32BE(1);
  let pos = 5;
  const text = () => { const n = p.readUInt32BE(pos); const s = p.subarray(pos + 4, pos + 4 + n); pos += 4 + n; return s.toString('latin1'); };
  switch (type) {
    case 16: // REALPATH
      if (text() === 'huge-count') return send(104, id, Buffer.concat([u32(0xffffffff), str('a'), str('b'), u32(0)]));
      return send(104, id, Buffer.concat([u32(1), str('/scripted'), str(''), u32(0)]));
    case 17: { // STAT
      const path = text();
      if (path === 'wrong-type') return send(102, id, str('h'));
      if (path === 'too-big') { process.stdout.write(Buffer.concat([u32(300 * 1024), Buffer.from([105])])); return; }
      return status(id, 2, 'No such file');
    }
    case 3: { // OPEN
      const path = text();
      if (path === 'short') return send(102, id, str('s'));
      if (path === 'long') return send(102, id, str('l'));
      return status(id, 2, 'No such file');
    }
    case 5: { // READ
      const handle = text();
      const offset = Number(p.readBigUInt64BE(pos));
      const length = p.readUInt32BE(pos + 8);
      if (handle === 'l') return send(103, id, str(Buffer.alloc(length + 1)));
      if (offset >= content.length) return status(id, 1, 'End of file');
      const give = Math.min(length, content.length - offset, 1 + (offset % 3001));
      return send(103, id, str(content.subarray(offset, offset + give)));
    }
    case 4: return status(id, 0, 'Success');
    default: return status(id, 8, 'Unsupported');
  }
}
)JS";

// Runs a private sshd whose sftp subsystem is the scripted node server, then opens a password
// session through the command table and keeps its SftpClient.
class ScriptedServerTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        const auto& f = fixture();
        const fs::path script = root_ / "scripted-sftp.cjs";
        write_file(script, scripted_server);
        // The fixture's configuration with our subsystem in place of sftp-server.
        std::string config = read_file(f.fixture_dir + "/sshd/sftp/sshd_config");
        const auto at = config.find("Subsystem");
        ASSERT_NE(at, std::string::npos);
        // Only the first "Subsystem" line is replaced; text before it and everything after its
        // line end are kept as they were.
        config = config.substr(0, at) + "Subsystem sftp /usr/bin/node " + script.string() + "\n" +
                 config.substr(config.find('\n', at) + 1);
        write_file(root_ / "sshd_config", config);
        // Gives others read and search on root_, so the subsystem, started as the login user, can
        // reach the script.
        fs::permissions(root_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

        // node listens on port 0 to get a free port, prints it and closes; sshd binds that port
        // next.
        port_ =
            std::stoi(run("node -e \"const s=require('net').createServer().listen(0,'127.0.0.1',()=>{"
                          "console.log(s.address().port);s.close()})\""));
        const fs::path log = root_ / "sshd.log";
        const std::string command = "exec /usr/sbin/sshd -D -f " + (root_ / "sshd_config").string() +
                                    " -o Port=" + std::to_string(port_) +
                                    " -o PidFile=" + (root_ / "sshd.pid").string() + " -E " + log.string();
        // The child execs sh with "exec", so sh is replaced by sshd and pid_ is sshd's own pid,
        // which TearDown's SIGTERM and waitpid need.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            ::_exit(127);
        }
        // Polls the log every 10 ms for up to 500 tries, about 5 seconds, for sshd's listening
        // line.
        for (int i = 0; i < 500 && read_file(log).find("Server listening") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(read_file(log).find("Server listening"), std::string::npos) << read_file(log);

        auto id =
            connect(add_server(AuthMethod::Password, {}, f.password, static_cast<std::uint16_t>(port_)));
        ASSERT_TRUE(id) << id.error();
        session_ = id->get<std::string>();
        auto session = state_.lookup_session(session_);
        ASSERT_TRUE(session);
        // A null client means the SFTP session over the scripted subsystem did not come up.
        client_ = (*session)->sftp;
        ASSERT_TRUE(client_) << "the scripted server did not start";
    }
    void TearDown() override {
        // The client goes first, then the session, then sshd, so nothing still uses the connection
        // when its server stops.
        client_.reset();
        if (!session_.empty()) (void)call("ssh_disconnect", Json{{"sessionId", session_}});
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        SshTest::TearDown();
    }

    int port_ = 0;
    pid_t pid_ = -1;
    std::string session_;
    std::shared_ptr<SftpClient> client_;
};

}  // namespace

TEST_F(ScriptedServerTest, ShortAnswersAreAskedForAgainUntilTheFileEnds) {
    // The scripted version reply names no extension, so posix-rename is absent and the request
    // sizes stay at their defaults.
    EXPECT_FALSE(client_->has_extension(sftp_posix_rename_extension)) << "the server names no extension";
    EXPECT_EQ(client_->request_sizes(), SftpRequestSizes{}) << "without limits, the usual size";
    auto home = call("fs_home", Json{{"sessionId", session_}});
    ASSERT_TRUE(home) << home.error();
    // fs_home goes through REALPATH here, which the script answers with "/scripted" for any path
    // but "huge-count".
    EXPECT_EQ(*home, "/scripted");

    auto file = SftpFile::open(client_, "short", sftp_open_read);
    ASSERT_TRUE(file) << file.error();
    std::vector<std::uint8_t> all;
    std::vector<std::uint64_t> progress;
    auto count = sftp_read_file(
        *file,
        [&](std::span<const std::uint8_t> piece) -> Result<void> {
            all.insert(all.end(), piece.begin(), piece.end());
            return {};
        },
        [&](std::uint64_t done) { progress.push_back(done); });
    ASSERT_TRUE(count) << count.error();
    // READ answers give at most 1 + offset % 3001 bytes, so the client must ask again from each
    // new offset until "End of file".
    ASSERT_EQ(all.size(), 614400u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(all[i], static_cast<std::uint8_t>(i * 7 + 3)) << "at " << i;
    }
    // Pieces are filled whole although every answer was short.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{262144, 524288, 614400}));
    EXPECT_TRUE(file->close());
}

TEST_F(ScriptedServerTest, HostileRepliesEndTheirRequestWithATextAndFramingFaultsTheClient) {
    auto huge = sftp_realpath(*client_, "huge-count");
    ASSERT_FALSE(huge);
    // The NAME body after the count is str('a') 5 + str('b') 5 + u32 4 = 14 bytes, far too few for
    // 4294967295 names, so the request fails.
    EXPECT_EQ(huge.error(), "sftp: malformed NAME reply: 4294967295 names cannot fit in 14 bytes");

    auto wrong = sftp_stat(*client_, "wrong-type");
    ASSERT_FALSE(wrong);
    // STAT answered with a HANDLE packet: the type mismatch ends this request only.
    EXPECT_EQ(wrong.error(), "sftp: unexpected HANDLE reply where ATTRS was due");

    auto file = SftpFile::open(client_, "long", sftp_open_read);
    ASSERT_TRUE(file) << file.error();
    std::vector<std::uint8_t> buffer(1000);
    auto read = file->read(buffer);
    ASSERT_FALSE(read);
    // The read asks 32768 bytes, more than the 1000-byte buffer, and the script answers length + 1
    // = 32769, a DATA reply longer than asked.
    EXPECT_EQ(read.error(), "sftp: malformed DATA reply: 32769 bytes where 32768 were asked for");
    // A second read repeats the same error text.
    auto again = file->read(buffer);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), read.error());
    EXPECT_TRUE(file->close());

    // Each fault ended only its own request.
    auto listing = call("fs_list", Json{{"sessionId", session_}, {"path", "/any"}});
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "/any: Operation unsupported");

    // A packet longer than any server may send ends the client, for this and every later request.
    auto big = sftp_stat(*client_, "too-big");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "sftp: invalid packet length 307200");
    auto after = call("fs_home", Json{{"sessionId", session_}});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "sftp: invalid packet length 307200");
}

TEST(FileCommandLines, AreTheFixedShellLines) {
    EXPECT_EQ(home_command_line(), "printf %s \"$HOME\"");
    // The list line ends the path with exactly one slash, adding none when one is there and giving
    // '/' for an empty path; LC_ALL=C and -n keep ls output in one parsable form.
    EXPECT_EQ(list_command_line("/srv/data"), "LC_ALL=C ls -lanp -- '/srv/data/'");
    EXPECT_EQ(list_command_line("/srv/data/"), "LC_ALL=C ls -lanp -- '/srv/data/'");
    EXPECT_EQ(list_command_line(""), "LC_ALL=C ls -lanp -- '/'");
    EXPECT_EQ(mkdir_command_line("/a b"), "mkdir -p -- '/a b'");
    // shell_quote closes the quote, adds an escaped apostrophe and reopens it, and leaves $x
    // unexpanded inside single quotes.
    EXPECT_EQ(rename_command_line("it's", "$x"), "mv -f -- 'it'\\''s' '$x'");
    EXPECT_EQ(delete_command_line("/t", true), "rm -rf -- '/t'");
    // Non-recursive delete: rmdir only for a real folder, rm -f for anything else, a link to a
    // folder included.
    EXPECT_EQ(delete_command_line("/t", false),
              "if [ -d '/t' ] && [ ! -L '/t' ]; then rmdir -- '/t'; else rm -f -- '/t'; fi");
}
