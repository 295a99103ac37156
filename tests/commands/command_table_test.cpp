/*
 * Tests command dispatch: exact name lookup, typed argument checks that run before any command
 * body, the thread each command runs on, how a thrown exception comes back, and refusal of NUL
 * bytes in path arguments. A Harness owns the app state, an event sink, a task pool and paths, and
 * wraps dispatch so a test can block on the completion callback through a promise. A channel
 * argument is an object with a "__channel" number, resolved through a resolver that knows only
 * channel 7. probe_table declares one argument of each kind, so each validation error can be
 * triggered by changing one key of an otherwise valid set.
 */
#include "commands/app_state.h"
#include "core/page_channel.h"
#include "commands/command_table.h"
#include "core/events.h"
#include "core/task_pool.h"
#include "support/no_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace quillon;

namespace {

using quillon::testing::NoEvents;

// Accepts and discards everything; the tests only need the resolver to hand back a non-null
// channel.
class NullPageChannel : public PageChannel {
public:
    bool send(const Json&) override { return true; }
    bool send_bytes(std::span<const std::uint8_t>) override { return true; }
};

struct Harness {
    AppState state;
    NoEvents events;
    TaskPool pool;
    Paths paths;
    CommandContext context{state, events, paths, pool};

    // Blocks on the future until the completion callback sets it. This works whether dispatch
    // answers inline on this thread or later from a pool thread.
    Result<Json> call(const CommandTable& table, const std::string& name, const Json& args) {
        std::promise<Result<Json>> done;
        // Only id 7 resolves; any other number gives null, which dispatch reports as "unknown
        // channel".
        PageChannelResolver channels = [](std::uint64_t id) -> std::shared_ptr<PageChannel> {
            return id == 7 ? std::make_shared<NullPageChannel>() : nullptr;
        };
        table.dispatch(name, args, channels, context, pool,
                       [&](Result<Json> r) { done.set_value(std::move(r)); });
        return done.get_future().get();
    }
};

// A table with one command of every argument kind that counts its runs.
CommandTable probe_table(std::atomic<int>& runs) {
    CommandTable table;
    // "note" is the only argument marked optional by the third field; every other key is required.
    table.add(
        {"probe",
         {{"text", ArgKind::String},
          {"flag", ArgKind::Boolean},
          {"count", ArgKind::U32},
          {"data", ArgKind::Bytes},
          {"names", ArgKind::StringArray},
          {"onData", ArgKind::Channel},
          {"note", ArgKind::String, true}},
         RunMode::Task,
         [&runs](const Args& args, CommandContext&) -> Result<Json> {
             // Counts runs so the test can prove that no refused call ever reached the body.
             ++runs;
             EXPECT_NE(args.channel("onData"), nullptr);
             // With the valid arguments, count comes back as 4294967295, so the full unsigned
             // 32-bit range survives parsing without truncation.
             return Json{{"note", args.optional_string("note").value_or("-")}, {"count", args.u32("count")}};
         }});
    return table;
}

Json good_probe_args() {
    // Every value is valid but sits at an edge: count is 2^32 - 1, and data holds both byte
    // bounds, 0 and 255.
    return Json{{"text", "t"},      {"flag", true},        {"count", 4294967295u},
                {"data", {0, 255}}, {"names", {"a", "b"}}, {"onData", {{"__channel", 7}}}};
}

}  // namespace

TEST(CommandTable, NamesAreExactAndCaseSensitive) {
    Harness h;
    const CommandTable table = make_command_table();
    // Each name differs from "local_is_dir" by case, a trailing space, dashes, or by being empty.
    // All must fail as not found; the empty name gives "command  not found" with two spaces.
    for (const std::string name : {"Local_is_dir", "LOCAL_IS_DIR", "local_is_dir ", "", "local-is-dir"}) {
        auto result = h.call(table, name, Json{{"paths", Json::array()}});
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "command " + name + " not found");
    }
}

TEST(CommandTable, LocalIsDirAnswersInOrderOnTheCallingThread) {
    Harness h;
    const CommandTable table = make_command_table();
    // The process id in the directory name keeps concurrent test processes from sharing it.
    const auto dir = std::filesystem::temp_directory_path() / ("ql-isdir-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "file.txt") << "x";
    // A symlink to a directory is expected to count as a directory, so the check follows links.
    std::filesystem::create_directory_symlink(dir / "sub", dir / "link-to-sub");

    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ran_on;
    Result<Json> answer = fail("not answered");
    // Passes an empty resolver because local_is_dir takes no channel argument.
    table.dispatch("local_is_dir",
                   Json{{"paths",
                         {(dir / "sub").string(), (dir / "missing").string(), (dir / "file.txt").string(),
                          (dir / "link-to-sub").string(), "", "/proc/1/root/definitely-not-readable"}}},
                   {}, h.context, h.pool, [&](Result<Json> r) {
                       ran_on = std::this_thread::get_id();
                       answer = std::move(r);
                   });
    // The callback ran on this thread before dispatch returned, so local_is_dir is answered inline
    // rather than on the pool.
    EXPECT_EQ(ran_on, caller);
    ASSERT_TRUE(answer) << answer.error();
    // Answers keep the order of the paths: sub true, missing false, regular file false, symlink
    // true, empty string false. The unreadable path also gives false rather than an error.
    EXPECT_EQ(*answer, Json::parse("[true,false,false,true,false,false]"));

    auto empty = h.call(table, "local_is_dir", Json{{"paths", Json::array()}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Json::array());
    std::filesystem::remove_all(dir);
}

TEST(CommandTable, BadArgumentsFailBeforeTheCommandRuns) {
    Harness h;
    std::atomic<int> runs = 0;
    const CommandTable table = probe_table(runs);

    struct Case {
        std::string key;
        Json value;  // null means: leave the key out
        std::string why;
    };
    // Each case breaks exactly one key of the valid set. The error names that key and ends with
    // the JSON type actually sent after "got". For example, 4294967296 is one past the u32
    // maximum, -1 and 1.5 are numbers that are not unsigned integers, {1, 256} holds one
    // out-of-range byte, and {"__channel", 8} is well formed but does not resolve.
    const std::vector<Case> cases = {
        {"text", nullptr, "missing required key"},
        {"text", 5, "expected a string, got number"},
        {"flag", "true", "expected a boolean, got string"},
        {"count", -1, "expected an unsigned 32-bit integer, got number"},
        {"count", 4294967296u, "expected an unsigned 32-bit integer, got number"},
        {"count", 1.5, "expected an unsigned 32-bit integer, got number"},
        {"data", {1, 256}, "expected an array of bytes (integers 0 to 255), got array"},
        {"data", "AAE=", "expected an array of bytes (integers 0 to 255), got string"},
        {"names", "a", "expected an array of strings, got string"},
        {"names", {"a", 1}, "expected an array of strings, got array"},
        {"onData", 7, "expected a channel, got number"},
        {"onData", {{"__channel", 8}}, "unknown channel"},
        {"note", 3, "expected a string, got number"},
    };
    for (const Case& c : cases) {
        Json args = good_probe_args();
        // A null value in a case means the key is erased rather than set.
        if (c.value.is_null()) {
            args.erase(c.key);
        } else {
            args[c.key] = c.value;
        }
        auto result = h.call(table, "probe", args);
        ASSERT_FALSE(result) << c.key << " = " << c.value.dump();
        EXPECT_EQ(result.error(), "invalid args `" + c.key + "` for command `probe`: " + c.why);
    }
    // An argument set that is an array instead of an object is refused as well; only the failure
    // is checked, not its text.
    auto not_an_object = h.call(table, "probe", Json::array());
    EXPECT_FALSE(not_an_object);
    // Zero runs shows that every refusal above happened before the command body.
    EXPECT_EQ(runs, 0);

    auto ok = h.call(table, "probe", good_probe_args());
    ASSERT_TRUE(ok) << ok.error();
    // note was left out, so value_or supplies "-", and count keeps its maximum value.
    EXPECT_EQ(ok->dump(), R"({"note":"-","count":4294967295})");
    Json with_null_optional = good_probe_args();
    // An explicit null for the optional key is accepted the same way as leaving it out.
    with_null_optional["note"] = nullptr;
    EXPECT_TRUE(h.call(table, "probe", with_null_optional));
    // Only the two valid calls ran the body.
    EXPECT_EQ(runs, 2);
}

TEST(CommandTable, TaskCommandsRunConcurrentlyOffTheCallingThread) {
    Harness h;
    CommandTable table;
    std::promise<void> release;
    // The lambda is stored in the table and is copied by value. A shared_future can be copied into
    // it, while a promise's plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    table.add({"wait", {}, RunMode::Task, [released](const Args&, CommandContext&) -> Result<Json> {
                   released.wait();
                   return Json("waited");
               }});
    table.add({"quick", {}, RunMode::Task, [](const Args&, CommandContext&) -> Result<Json> {
                   // Returns a hash of the running thread's id so the test can compare it with the
                   // caller's thread.
                   return Json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
               }});

    std::promise<Result<Json>> slow;
    // Does not wait here: "wait" occupies a pool thread until release is set below.
    table.dispatch("wait", Json::object(), {}, h.context, h.pool,
                   [&](Result<Json> r) { slow.set_value(std::move(r)); });
    // A blocked task must not hold up another one.
    auto quick = h.call(table, "quick", Json::object());
    ASSERT_TRUE(quick);
    // A different hash means "quick" ran off the calling thread. Getting an answer at all while
    // "wait" is still blocked shows the two tasks run concurrently.
    EXPECT_NE(quick->get<std::size_t>(), std::hash<std::thread::id>{}(std::this_thread::get_id()));
    // Unblocks "wait" so its pending answer can arrive and the pool can shut down.
    release.set_value();
    EXPECT_EQ(*slow.get_future().get(), Json("waited"));
}

TEST(CommandTable, AThrowingCommandBecomesAnErrorText) {
    Harness h;
    CommandTable table;
    table.add({"throws", {}, RunMode::Task, [](const Args&, CommandContext&) -> Result<Json> {
                   // The exception leaves the command body; dispatch hands its what() text back as
                   // the error string.
                   throw std::runtime_error("broken invariant");
               }});
    auto result = h.call(table, "throws", Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "broken invariant");
}

TEST(CommandTable, PathArgumentsRefuseNulBeforeTheCommandRuns) {
    // A NUL would cut the path short on the server: an SFTP server reads C strings, so
    // "/srv/keep\0/x" would name "/srv/keep". Every path argument of the file commands refuses
    // it, in a string or in an array, before the session is even looked up.
    Harness h;
    const CommandTable table = make_command_table();
    // The explicit length of 12 keeps the embedded NUL; built from the literal alone, the string
    // would stop at it.
    const std::string nul_path("/srv/keep\0/x", 12);
    // A channel that resolves, so progress arguments are valid and only the path is at fault.
    const Json channel = {{"__channel", 7}};
    struct Case {
        std::string command;
        std::string key;
        Json args;
    };
    // Each case puts the NUL in one path argument and keeps the rest well formed. In
    // fs_upload_tree it sits in the second array element, so every element is checked, not just
    // the first.
    const std::vector<Case> cases = {
        {"fs_list", "path", {{"sessionId", "s"}, {"path", nul_path}}},
        {"fs_mkdir", "path", {{"sessionId", "s"}, {"path", nul_path}}},
        {"fs_delete", "path", {{"sessionId", "s"}, {"path", nul_path}, {"recursive", true}}},
        {"fs_rename", "to", {{"sessionId", "s"}, {"from", "/a"}, {"to", nul_path}}},
        {"fs_download",
         "remote",
         {{"sessionId", "s"}, {"remote", nul_path}, {"local", "/l"}, {"onProgress", channel}}},
        {"fs_upload",
         "remote",
         {{"sessionId", "s"}, {"local", "/l"}, {"remote", nul_path}, {"onProgress", channel}}},
        {"fs_upload_tree",
         "locals",
         {{"sessionId", "s"}, {"locals", {"/a", nul_path}}, {"remoteDir", "/r"}, {"onProgress", channel}}},
        {"fs_download_tree",
         "remotes",
         {{"sessionId", "s"}, {"remotes", {nul_path}}, {"localDir", "/l"}, {"onProgress", channel}}},
        {"fs_copy",
         "dstDir",
         {{"srcSession", "s"},
          {"srcPaths", {"/a"}},
          {"dstSession", "s"},
          {"dstDir", nul_path},
          {"onProgress", channel}}},
        {"fs_edit", "remote", {{"sessionId", "s"}, {"remote", nul_path}}},
        {"local_is_dir", "paths", {{"paths", {nul_path}}}},
    };
    for (const Case& c : cases) {
        auto result = h.call(table, c.command, c.args);
        ASSERT_FALSE(result) << c.command;
        // An array argument is reported as "got array", even though an array is the right kind for
        // it; only a NUL inside it is wrong.
        EXPECT_EQ(result.error(), "invalid args `" + c.key + "` for command `" + c.command +
                                      "`: expected a path without NUL characters, got " +
                                      (c.args[c.key].is_array() ? "array" : "string"));
    }
    // Without the NUL the same call reaches the command, which does not know the session.
    auto plain = h.call(table, "fs_list", {{"sessionId", "s"}, {"path", "/srv/keep"}});
    // The unknown session "s" still makes the call fail, but with an error that is not an argument
    // error.
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().find("invalid args"), std::string::npos) << plain.error();
}
