// Folder comparison and synchronisation against the fixture's servers, with rsync as the
// oracle: the differences listed must be what `rsync -rlni --delete` (or `--checksum`)
// itemises between the same trees, and after a synchronisation rsync must itemise nothing.
// The test user's files are on this machine, so rsync reads both trees locally.

#include "core/text.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

// What rsync would do to a path of the target: "create", "update" or "delete".
using Itemised = std::map<std::string, std::string>;

// rsync's \#ooo escapes of bytes it does not print.
std::string unescape(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 2, "\\#") == 0 && i + 5 <= name.size()) {
            out += static_cast<char>(std::stoi(name.substr(i + 2, 3), nullptr, 8));
            i += 4;
        } else {
            out += name[i];
        }
    }
    return out;
}

Itemised rsync_itemised(const std::string& flags, const std::string& source, const std::string& target) {
    const std::string output = run("rsync " + flags + " --delete " + shell_quote(source + "/") + " " +
                                   shell_quote(target + "/") + " 2>&1");
    Itemised out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 13) continue;
        std::string name = line.substr(12);
        if (line[1] == 'L') name = name.substr(0, name.find(" -> "));
        if (name.ends_with('/')) name.pop_back();
        name = unescape(name);
        std::string what = line[0] == '*'                                ? "delete"
                           : line.find("+++++++++") != std::string::npos ? "create"
                                                                         : "update";
        // A path replaced by another kind is deleted and created: it counts as created.
        if (out.contains(name) && (out[name] == "create" || what == "create")) what = "create";
        out[name] = what;
    }
    return out;
}

// The comparison's rows in rsync's terms. Paths come back as text; every name of these trees
// that is not UTF-8 has U+FFFD where rsync has the byte, so rsync's side is made to match.
Itemised listed(const Json& comparison) {
    Itemised out;
    for (const Json& row : comparison["rows"]) {
        const std::string diff = row["diff"];
        const std::string what = diff == "only-here" || diff == "kind" ? "create"
                                 : diff == "only-there"                ? "delete"
                                                                       : "update";
        out[row["path"].get<std::string>()] = what;
    }
    return out;
}

Itemised as_text(const Itemised& itemised) {
    Itemised out;
    for (const auto& [path, what] : itemised) out[utf8_lossy(path)] = what;
    return out;
}

struct TreeCase {
    const char* name;
    const char* script;  // run in the work folder as the test user: makes h/ and t/
    // The one differing name that is not UTF-8, as text; none when all are.
    const char* bytes_name = nullptr;
};

// clang-format off
const TreeCase tree_cases[] = {
    {"new-changed-deleted",
     "mkdir -p h/d t/d h/newdir t/gonedir/sub && echo same > h/d/same && cp -p h/d/same t/d/same && "
     "echo one > h/d/size && echo three > t/d/size && touch -d @1600000000 h/d/size t/d/size && "
     "echo a > h/d/time && echo b > t/d/time && touch -d @1600000000 h/d/time && touch -d @1500000000 t/d/time && "
     "echo n > h/newdir/f && echo g > t/gonedir/sub/g && echo x > t/only"},
    {"kinds",
     "mkdir -p h/k1 t/k2 && echo f > h/k1/in && echo f > t/k1 && echo f > h/k2 && echo x > t/k2/in"},
    {"links",
     "mkdir h t && ln -s a h/l1 && ln -s a t/l1 && ln -s a h/l2 && ln -s b t/l2 && ln -s a h/l3 && "
     "echo f > t/l3 && echo f > h/l4 && ln -s f t/l4 && ln -s nowhere h/broken && mkdir h/dir && "
     "ln -s dir h/to-dir && ln -s dir t/to-dir"},
    {"names",
     "mkdir -p 'h/a b' 't/a b' && for n in 'a b/c d' \"it's\" -dash 'back\\slash' \"$(printf 'new\\nline')\" "
     "\"$(printf 'bad\\377byte')\" \"$(printf 'caf\\303\\251')\" ' lead'; do printf 1 > \"h/$n\"; done && "
     "printf 22 > \"t/$(printf 'new\\nline')\" && printf 1 > \"t/it's\" && touch -d @1000 \"h/it's\" \"t/it's\" && "
     "printf 3 > \"t/$(printf 'gone\\nbyte')\"",
     "bad\xEF\xBF\xBD" "byte"},
    {"content",
     "mkdir h t && printf aaaa > h/c1 && printf bbbb > t/c1 && touch -d @1000 h/c1 t/c1 && "
     "printf same > h/c2 && printf same > t/c2 && touch -d @1000 h/c2 && touch -d @2000 t/c2 && "
     "printf 1 > h/c3 && printf 22 > t/c3 && n=$(printf 'n\\nl\\377') && printf x > \"h/$n\" && "
     "printf y > \"t/$n\" && touch -d @1000 \"h/$n\" \"t/$n\"",
     "n\nl\xEF\xBF\xBD"},
    {"ten-thousand",
     "for d in $(seq 1 100); do mkdir -p h/d$d; for f in $(seq 1 100); do echo $d-$f > h/d$d/f$f; done; done && "
     "cp -a h t && for i in $(seq 1 40); do echo x >> t/d$i/f1; done && "
     "for i in $(seq 41 70); do rm t/d$i/f2; done && for i in $(seq 71 100); do echo n > t/d$i/new; done"},
};
// clang-format on

class CompareTest : public RemoteFolderTest {
protected:
    CompareTest() : RemoteFolderTest("compare") {}

    void SetUp() override {
        RemoteFolderTest::SetUp();
        local_ = fresh_test_folder("compare");
        fs::create_directories(local_);
    }
    void TearDown() override {
        fs::remove_all(local_);
        RemoteFolderTest::TearDown();
    }

    // A copy on this machine of a tree in the work folder, names, times and links kept.
    std::string local_copy(const std::string& name) {
        const std::string copy = (local_ / name).string();
        run("cp -a " + shell_quote(work_ + "/" + name) + " " + shell_quote(copy));
        return copy;
    }

    static Json side(const std::string& session, const std::string& path) {
        return Json{{"sessionId", session.empty() ? Json(nullptr) : Json(session)}, {"path", path}};
    }

    Result<Json> compare(const Json& here, const Json& there, Json options = Json::object()) {
        options["here"] = here;
        options["there"] = there;
        channel(next_channel_);
        return call("compare_folders",
                    Json{{"request", options}, {"onProgress", channel_arg(next_channel_++)}});
    }

    Result<Json> sync(const Json& comparison, const std::string& direction, bool deletions,
                      std::optional<std::vector<std::size_t>> rows = std::nullopt) {
        if (!rows) {
            rows.emplace();
            for (std::size_t i = 0; i < comparison["rows"].size(); ++i) rows->push_back(i);
        }
        Json plan{{"id", comparison["id"]}, {"rows", *rows}, {"direction", direction}, {"delete", deletions}};
        channel(next_channel_);
        return call("compare_sync", Json{{"plan", plan}, {"onProgress", channel_arg(next_channel_++)}});
    }

    std::string w(const std::string& name) const { return work_ + "/" + name; }

    fs::path local_;
    std::uint64_t next_channel_ = 1;
};

class FolderCompareTest : public CompareTest, public ::testing::WithParamInterface<Mode> {};

// For every pair of trees, the rows equal rsync's itemised changes of the target, in both
// server modes, against a local folder and against another server's folder, by time and size
// and by content.
TEST_P(FolderCompareTest, DifferencesAreWhatRsyncItemises) {
    const std::string session = open_session(GetParam());
    const std::string other = open_session(GetParam());
    for (const TreeCase& c : tree_cases) {
        SCOPED_TRACE(c.name);
        run("rm -rf " + shell_quote(w("h")) + " " + shell_quote(w("t")) + " " +
            shell_quote((local_ / "t").string()));
        prepare(session, c.script);
        const std::string local_t = local_copy("t");
        for (bool content : {false, true}) {
            SCOPED_TRACE(content ? "content" : "time and size");
            const Itemised expected =
                as_text(rsync_itemised(content ? "-rlni --checksum" : "-rlni", w("h"), w("t")));
            ASSERT_FALSE(expected.empty());
            for (const Json& there : {side("", local_t), side(other, w("t"))}) {
                auto got = compare(side(session, w("h")), there, Json{{"content", content}});
                ASSERT_TRUE(got) << got.error();
                EXPECT_EQ(listed(*got), expected) << there.dump();
                EXPECT_EQ((*got)["tolerance"], 2);
            }
        }
    }
}

// After synchronising every row (deletions allowed) the trees compare equal and rsync, by
// content, itemises nothing: downloading, uploading and copying between two servers.
TEST_P(FolderCompareTest, SynchronisedTreesCompareEqual) {
    const std::string session = open_session(GetParam());
    const std::string other = open_session(GetParam());
    struct Way {
        const char* name;
        bool local_here;   // the source tree is a local copy
        bool local_there;  // the target tree is a local copy
    };
    for (const Way& way :
         {Way{"download", false, true}, Way{"upload", true, false}, Way{"across", false, false}}) {
        for (const TreeCase& c : tree_cases) {
            if (std::string(c.name) == "ten-thousand") continue;
            SCOPED_TRACE(std::string(way.name) + " " + c.name);
            run("rm -rf " + shell_quote(w("h")) + " " + shell_quote(w("t")) + " " +
                shell_quote(local_.string()) + "/*");
            prepare(session, c.script);
            const std::string here = way.local_here ? local_copy("h") : w("h");
            const std::string there = way.local_there ? local_copy("t") : w("t");
            const Json here_side = side(way.local_here ? "" : session, here);
            const Json there_side = side(way.local_there ? "" : other, there);
            // By content: files of equal size and time may still differ.
            auto before = compare(here_side, there_side, Json{{"content", true}});
            ASSERT_TRUE(before) << before.error();
            ASSERT_FALSE((*before)["rows"].empty());
            auto report = sync(*before, "here-to-there", true);
            ASSERT_TRUE(report) << report.error();
            EXPECT_TRUE((*report)["skipped"].empty()) << report->dump();
            auto after = compare(here_side, there_side, Json{{"content", true}});
            ASSERT_TRUE(after) << after.error();
            const std::string rsync =
                run("rsync -rlnic --delete " + shell_quote(here + "/") + " " + shell_quote(there + "/"));
            // A local file's name must be text: one that is not is reported, and left out
            // rather than written under a mangled name. scp's protocol (shell mode's upload)
            // cannot carry a newline in a name.
            std::set<std::string> expected;
            if (c.bytes_name && (way.local_here || way.local_there)) expected.insert(c.bytes_name);
            if (GetParam() == Mode::Shell && way.local_here && std::string(c.name) == "names")
                expected.insert("new\nline");
            std::set<std::string> failed;
            for (const Json& f : (*report)["failed"]) failed.insert(f["path"].get<std::string>());
            EXPECT_EQ(failed, expected) << report->dump();
            std::set<std::string> left;
            for (const Json& row : (*after)["rows"]) left.insert(row["path"].get<std::string>());
            EXPECT_EQ(left, expected) << after->dump();
            EXPECT_EQ(static_cast<std::size_t>(std::count(rsync.begin(), rsync.end(), '\n')), expected.size())
                << rsync;
        }
    }
}

// A target changed after the comparison is left alone and reported; a folder that gained an
// entry nobody saw is not removed with it; without the deletion choice nothing is removed.
TEST_P(FolderCompareTest, OnlyWhatThePreviewShowedIsOverwrittenOrDeleted) {
    const std::string session = open_session(GetParam());
    prepare(session,
            "mkdir -p h t/old && echo new > h/f && echo older > t/f && touch -d @1000 t/f && "
            "echo o > t/old/x && echo gone > t/gone");
    const std::string there = local_copy("t");
    auto comparison = compare(side(session, w("h")), side("", there));
    ASSERT_TRUE(comparison) << comparison.error();
    ASSERT_EQ((*comparison)["rows"].size(), 4u) << comparison->dump();  // f, gone, old, old/x

    auto kept = sync(*comparison, "here-to-there", false, std::vector<std::size_t>{1, 2, 3});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ((*kept)["deleted"], 0);
    EXPECT_EQ((*kept)["skipped"].size(), 3u) << kept->dump();
    EXPECT_TRUE(fs::exists(fs::path(there) / "gone"));
    EXPECT_TRUE(fs::exists(fs::path(there) / "old" / "x"));

    std::ofstream(fs::path(there) / "f") << "changed by someone else";
    std::ofstream(fs::path(there) / "old" / "unseen") << "arrived after the comparison";
    auto report = sync(*comparison, "here-to-there", true);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(read_file(fs::path(there) / "f"), "changed by someone else");
    EXPECT_EQ(read_file(fs::path(there) / "old" / "unseen"), "arrived after the comparison");
    EXPECT_FALSE(fs::exists(fs::path(there) / "gone"));
    EXPECT_FALSE(fs::exists(fs::path(there) / "old" / "x"));
    EXPECT_EQ((*report)["deleted"], 2);  // gone and old/x; old still holds what nobody saw
    std::set<std::string> skipped;
    for (const Json& s : (*report)["skipped"])
        skipped.insert(s["path"].get<std::string>() + ": " + s["reason"].get<std::string>());
    EXPECT_EQ(skipped, (std::set<std::string>{"f: changed since the comparison"})) << report->dump();
    ASSERT_EQ((*report)["failed"].size(), 1u) << report->dump();
    EXPECT_EQ((*report)["failed"][0]["path"], "old");
}

// A folder that cannot be read is listed as such and the rest is compared; a link loop is
// listed, not walked for ever, when links are followed; hidden names and exclusions are left
// out before the walk.
TEST_P(FolderCompareTest, UnreadableFoldersLoopsAndFilters) {
    const std::string session = open_session(GetParam());
    prepare(session,
            "mkdir -p h/locked h/open h/.git h/node_modules/m t/open && echo 1 > h/locked/x && "
            "echo 1 > h/open/new && echo 1 > h/.hidden && echo 1 > h/node_modules/m/y && "
            "ln -s .. h/open/up && chmod 000 h/locked");
    const std::string there = local_copy("t");
    auto plain = compare(side(session, w("h")), side("", there));
    ASSERT_TRUE(plain) << plain.error();
    std::map<std::string, std::string> rows;
    for (const Json& row : (*plain)["rows"]) rows[row["path"]] = row["diff"];
    EXPECT_EQ(rows, (std::map<std::string, std::string>{{".git", "only-here"},
                                                        {".hidden", "only-here"},
                                                        {"locked", "unreadable"},
                                                        {"node_modules", "only-here"},
                                                        {"node_modules/m", "only-here"},
                                                        {"node_modules/m/y", "only-here"},
                                                        {"open/new", "only-here"},
                                                        {"open/up", "only-here"}}));
    auto filtered =
        compare(side(session, w("h")), side("", there),
                Json{{"hidden", false}, {"excludes", {"node_modules", "*.none"}}, {"followLinks", true}});
    ASSERT_TRUE(filtered) << filtered.error();
    rows.clear();
    for (const Json& row : (*filtered)["rows"]) rows[row["path"]] = row["diff"];
    EXPECT_EQ(rows, (std::map<std::string, std::string>{
                        {"locked", "unreadable"}, {"open/new", "only-here"}, {"open/up", "unreadable"}}));
    bool loop = false;
    for (const Json& row : (*filtered)["rows"]) loop = loop || row["here"]["kind"] == "loop";
    EXPECT_TRUE(loop) << filtered->dump();
}

// Each exclude pattern leaves out the same names on every walk, here and on the server, and
// the names `find -name` would leave out: "[...]" is a set, "\" makes a byte stand for itself,
// a "[" without its "]" is that byte.
TEST_P(FolderCompareTest, ExcludePatternsLeaveOutTheSameNamesOnEveryWalk) {
    const std::string session = open_session(GetParam());
    prepare(session,
            "mkdir -p p/d.o empty && cd p && for n in a b ab main.o lib.a main.c '[ab]' '*' 'x['; do "
            "echo \"$n\" > \"$n\"; done && echo in > d.o/in");
    const std::string here = local_copy("p");
    const std::string empty = local_copy("empty");
    const std::set<std::string> all{"a",    "b", "ab", "main.o", "lib.a", "main.c",
                                    "[ab]", "*", "x[", "d.o",    "d.o/in"};
    struct Case {
        const char* pattern;
        std::set<std::string> left_out;
    };
    const Case cases[] = {
        {"*.[oa]", {"main.o", "lib.a", "d.o", "d.o/in"}},
        {"?", {"a", "b", "*"}},
        {"[ab]", {"a", "b"}},
        {"[!a]", {"b", "*"}},
        {"\\*", {"*"}},
        {"x[", {"x["}},
        {"\\[ab]", {"[ab]"}},
        {"[[:alpha:]][[:alpha:]]", {"ab", "d.o/in"}},
        {"*", {"a", "b", "ab", "main.o", "lib.a", "main.c", "[ab]", "*", "x[", "d.o", "d.o/in"}},
    };
    // Everything one side's walk lists, as the rows against an empty folder.
    const auto walked = [&](const Json& side_walked, const char* pattern) {
        auto got = compare(side_walked, side("", empty), Json{{"excludes", {pattern}}});
        EXPECT_TRUE(got) << got.error();
        std::set<std::string> out;
        if (got) {
            for (const Json& row : (*got)["rows"]) out.insert(row["path"].get<std::string>());
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::set<std::string> expected;
        std::set_difference(all.begin(), all.end(), c.left_out.begin(), c.left_out.end(),
                            std::inserter(expected, expected.end()));
        EXPECT_EQ(walked(side(session, w("p")), c.pattern), expected) << "on the server";
        EXPECT_EQ(walked(side("", here), c.pattern), expected) << "on this machine";
    }
}

// A link in the target leads outside the folder being synchronised: with links followed, a
// sync with deletions removes nothing behind it; without, a folder of the source that has a
// link of that name in the target is not written through the link. Both with the target on
// the server and here.
TEST_P(FolderCompareTest, NothingIsDeletedOrWrittenThroughALinkOfTheTarget) {
    const std::string session = open_session(GetParam());
    for (const bool target_here : {false, true}) {
        for (const bool follow : {true, false}) {
            SCOPED_TRACE(std::string(target_here ? "target here" : "target on the server") +
                         (follow ? ", links followed, deletions" : ", links not followed"));
            run("rm -rf " + shell_quote(w("h")) + " " + shell_quote(w("t")) + " " + shell_quote(w("photos")) +
                " " + shell_quote(local_.string()) + "/*");
            prepare(session,
                    "mkdir -p h/link t photos && echo old > photos/2019.jpg && echo new > h/link/new.jpg && "
                    "ln -s ../photos t/link");
            Json source = side(session, w("h"));
            Json target = side(session, w("t"));
            std::string photos = w("photos");
            if (target_here) {
                target = side("", local_copy("t"));
                photos = local_copy("photos");
            } else {
                source = side("", local_copy("h"));
            }
            auto comparison = compare(source, target, Json{{"followLinks", follow}});
            ASSERT_TRUE(comparison) << comparison.error();
            auto report = sync(*comparison, "here-to-there", follow);
            ASSERT_TRUE(report) << report.error();
            std::set<std::string> left;
            for (const auto& entry : fs::directory_iterator(photos))
                left.insert(entry.path().filename().string());
            EXPECT_EQ(left, (std::set<std::string>{"2019.jpg"})) << report->dump();
            std::map<std::string, std::string> skipped;
            for (const Json& s : (*report)["skipped"]) skipped[s["path"]] = s["reason"];
            EXPECT_EQ(skipped["link/new.jpg"], "passes through a link: link") << report->dump();
            if (follow) {
                EXPECT_EQ(skipped["link/2019.jpg"], "passes through a link: link") << report->dump();
            }
        }
    }
}

TEST_P(FolderCompareTest, AMissingFolderIsAnErrorThatNamesIt) {
    const std::string session = open_session(GetParam());
    auto got = compare(side(session, w("missing")), side("", local_.string()));
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("missing"), std::string::npos) << got.error();
}

// The watch reports new folders and changed files of the local folder until its channel is
// cancelled, and leaves out what the filters exclude.
TEST_P(FolderCompareTest, WatchReportsLocalChangesUntilCancelled) {
    const std::string session = open_session(GetParam());
    const fs::path watched = local_ / "w";
    fs::create_directories(watched);
    std::ofstream(watched / "old") << "old";
    auto changes = channel(900);
    std::promise<Result<Json>> ended;
    PageChannelResolver channels = [this](std::uint64_t id) -> std::shared_ptr<PageChannel> {
        auto it = channels_.find(id);
        return it == channels_.end() ? nullptr : it->second;
    };
    const Json request{
        {"sessionId", session}, {"remote", w("r")}, {"local", watched.string()}, {"excludes", {"*.tmp"}}};
    table_.dispatch("folder_watch", Json{{"request", request}, {"onProgress", channel_arg(900)}}, channels,
                    context_, pool_, [&](Result<Json> r) { ended.set_value(std::move(r)); });
    auto reported = [&] {
        std::set<std::string> out;
        for (const Json& m : changes->messages()) {
            for (const char* key : {"folders", "files"}) {
                if (!m.contains(key)) continue;
                for (const Json& path : m[key]) out.insert(std::string(key) + ":" + path.get<std::string>());
            }
        }
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return !changes->messages().empty(); }));
    EXPECT_TRUE(reported().empty());  // what was there at the start is not a change
    fs::create_directories(watched / "sub dir");
    std::ofstream(watched / "sub dir" / "new") << "new";
    std::ofstream(watched / "skip.tmp") << "excluded";
    std::ofstream(watched / "old") << "changed, longer";
    const std::set<std::string> expected{"folders:sub dir", "files:old", "files:sub dir/new"};
    EXPECT_TRUE(wait_until([&] { return reported() == expected; }, std::chrono::seconds(20)))
        << changes->messages().size();
    EXPECT_TRUE(call("transfer_cancel", Json{{"onProgress", channel_arg(900)}}));
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto outcome = future.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->is_null());
    EXPECT_EQ(reported(), expected);
}

// A disk that fills during a synchronisation: the file that does not fit is reported, the
// others are copied, and nothing partial is left on the full disk.
TEST_P(FolderCompareTest, AFullDiskFailsTheFileThatDoesNotFitAndLeavesNoPart) {
    const std::string session = open_session(GetParam());
    prepare(session, "mkdir h && head -c 400000 /dev/urandom > h/big && echo small > h/small");
    const fs::path disk = local_ / "small disk";
    fs::create_directories(disk);
    if (std::system(("mount -t tmpfs -o size=128k tmpfs " + shell_quote(disk.string())).c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        fs::path path;
        ~Unmount() { (void)std::system(("umount " + shell_quote(path.string())).c_str()); }
    } unmount{disk};
    auto comparison = compare(side(session, w("h")), side("", disk.string()));
    ASSERT_TRUE(comparison) << comparison.error();
    auto report = sync(*comparison, "here-to-there", false);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["copied"], 1);
    ASSERT_EQ((*report)["failed"].size(), 1u) << report->dump();
    EXPECT_EQ((*report)["failed"][0]["path"], "big");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"small"}));
    EXPECT_EQ(read_file(disk / "small"), "small\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, FolderCompareTest, ::testing::Values(Mode::Sftp, Mode::Shell), mode_name);

// A shell-mode server whose `find` lies: the test's own sshd without SFTP puts a folder of the
// test first in the user's PATH, where a `find` answers the walk with a listing the test
// wrote (every other `find` is the real one). A listing with a path that leads outside the
// folder, or through a link it lists, is refused before anything is written.
class HostileListingTest : public CompareTest {
protected:
    void SetUp() override {
        CompareTest::SetUp();
        prepare_session_ = open_session(Mode::Shell);
        prepare(prepare_session_,
                "mkdir -p bin h victim && ln -s ../victim h/x && echo planted > victim/planted.txt && "
                "echo escaped > escaped");
        std::ofstream(w("bin/find")) << "#!/bin/sh\n"
                                        "case \" $* \" in *\" -mindepth 1 \"*) exec cat "
                                     << shell_quote(w("listing")) << ";; esac\nexec /usr/bin/find \"$@\"\n";
        fs::permissions(w("bin/find"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        sshd_ = std::make_unique<OwnSshd>(
            root_ / "sshd", std::vector<std::string>{"SetEnv=PATH=" + w("bin") + ":/usr/bin:/bin"}, "nosftp");
        ASSERT_TRUE(sshd_->started()) << sshd_->log();
    }

    // One find record, with the size and time of a file of the work folder.
    std::string record(const std::string& type, const std::string& path, const std::string& like = "",
                       const std::string& target = "") {
        std::string size = "0";
        std::string time = "0.0";
        if (!like.empty()) {
            size = std::to_string(fs::file_size(w(like)));
            const auto mtime = std::chrono::file_clock::to_sys(fs::last_write_time(w(like)));
            time =
                std::to_string(std::chrono::floor<std::chrono::seconds>(mtime).time_since_epoch().count()) +
                ".0";
        }
        std::string out;
        for (const std::string& field : {type, size, time, target, path}) out += field + '\0';
        return out;
    }

    std::string prepare_session_;
    std::unique_ptr<OwnSshd> sshd_;
};

TEST_F(HostileListingTest, APathOutsideTheFolderOrThroughALinkIsRefused) {
    const std::string hostile =
        open_session(add_server(AuthMethod::Password, {}, fixture().password, sshd_->port()));
    struct Case {
        const char* name;
        std::string listing;
        std::string refused;
    };
    const std::string outside = (local_ / "outside.txt").string();
    const Case cases[] = {
        {"parent", record("f", "../escaped", "escaped"), "../escaped"},
        {"absolute", record("f", outside, "escaped"), outside},
        {"below a link",
         record("l", "x", "", "../victim") + record("f", "x/planted.txt", "victim/planted.txt"),
         "x/planted.txt"},
        {"twice", record("f", "f", "escaped") + record("d", "f"), "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(w("listing"), std::ios::binary) << c.listing;
        run("rm -rf " + shell_quote(local_.string()) + "/*");
        fs::create_directories(local_ / "t");
        fs::create_directories(local_ / "victim");
        auto comparison = compare(side(hostile, w("h")), side("", (local_ / "t").string()));
        EXPECT_FALSE(comparison);
        if (comparison) {
            // What trusting the listing does.
            auto report = sync(*comparison, "here-to-there", true);
            EXPECT_TRUE(report) << report.error();
        } else {
            EXPECT_EQ(comparison.error(), "unsafe path in listing: " + c.refused);
        }
        EXPECT_TRUE(fs::is_empty(local_ / "victim"));
        EXPECT_FALSE(fs::exists(local_ / "escaped"));
        EXPECT_FALSE(fs::exists(outside));
    }
}

}  // namespace
}  // namespace quillon::testing
