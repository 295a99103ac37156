// ssh_exec and the interactive shell commands through the command table, on the fixture.
#include "ssh/connection.h"
#include "ssh/remote_command.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quillon;
using namespace quillon::testing;

// Each case either succeeds with the command's standard output or fails with the expected text. A
// nonzero exit with no standard error gives "command failed (exit Some(n))", and a shell killed by
// a signal has no status, giving "exit None". Standard error, trimmed of surrounding white space
// as the "spaced" case shows, becomes the error when the command fails. Standard error from a
// command that exits zero is not an error, and an invalid output byte comes back as the
// replacement sequence.
TEST_F(ConnectedTest, ExecResultsFollowExitStatusAndStandardError) {
    struct Case {
        std::string command;
        std::optional<std::string> output;  // none: fails with `error`
        std::string error;
    };
    const std::vector<Case> cases = {
        {"true", "", ""},
        {"echo hi", "hi\n", ""},
        {"exit 3", std::nullopt, "command failed (exit Some(3))"},
        {"echo oops >&2; exit 1", std::nullopt, "oops"},
        {"echo out; echo err >&2", "out\n", ""},
        {"kill -9 $$", std::nullopt, "command failed (exit None)"},
        {"printf 'a\\377b'",
         "a\xef\xbf\xbd"
         "b",
         ""},
        {"printf '  \\n\\tspaced\\n ' >&2; exit 2", std::nullopt, "spaced"},
        {"cat", "", ""},  // standard input is closed, so this cannot wait
    };
    // The command text goes into each assertion message, so a failing case names itself.
    for (const Case& c : cases) {
        auto result = exec(c.command);
        if (c.output) {
            ASSERT_TRUE(result) << c.command << ": " << result.error();
            EXPECT_EQ(result->get<std::string>(), *c.output) << c.command;
        } else {
            ASSERT_FALSE(result) << c.command;
            EXPECT_EQ(result.error(), c.error) << c.command;
        }
    }
}

// A `cmd` of the wrong type is refused with the argument and command named in the error, and a
// missing `cmd` fails as well. The `test -e` probe then runs over the same session, which also
// shows the session still works after the refused calls.
TEST_F(ConnectedTest, ExecRejectsAMistypedCommandBeforeRunningAnything) {
    const std::string marker = fixture().home + "/ran-" + std::to_string(::getpid());
    auto bad = exec(Json(42));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid args `cmd` for command `ssh_exec`: expected a string, got number");
    auto missing = call("ssh_exec", Json{{"sessionId", session_}});
    EXPECT_FALSE(missing);
    auto check = exec("test -e " + marker + " && echo yes || echo no");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->get<std::string>(), "no\n");
    // An unknown session id gets the registry's "session not found" text.
    EXPECT_EQ(call("ssh_exec", Json{{"sessionId", "gone"}, {"cmd", "true"}}).error(),
              "session not found (disconnected?)");
}

// The slow command starts 100 ms ahead and sleeps 2 s. Results are appended under the mutex in the
// order they finish, so right after quick.join the list must hold only "quick\n"; if commands on
// one session ran one after another, quick would wait behind the sleep and this would fail.
TEST_F(ConnectedTest, ConcurrentExecsReturnInCompletionOrder) {
    std::mutex mutex;
    std::vector<std::string> finished;
    auto run = [&](const std::string& cmd) {
        auto result = exec(cmd);
        std::lock_guard lock(mutex);
        finished.push_back(result ? result->get<std::string>() : result.error());
    };
    std::thread slow(run, "sleep 2; echo slow");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread quick(run, "echo quick");
    quick.join();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(finished, std::vector<std::string>{"quick\n"});
    }
    slow.join();
    EXPECT_EQ(finished, (std::vector<std::string>{"quick\n", "slow\n"}));
}

// Output of shell 1 arrives on page channel 1 as byte chunks, and an empty chunk marks its end.
// The remote shell expands `$((20+1))`, so seeing "round-21" shows it ran the line instead of
// merely echoing the typed text.
TEST_F(ConnectedTest, ShellEchoesAndEndsWithOneEmptyMessage) {
    auto output = channel(1);
    const std::string shell = open_shell(1);
    ASSERT_FALSE(shell.empty());
    ASSERT_TRUE(write(shell, "echo round-$((20+1))\n"));
    ASSERT_TRUE(output->wait_text("round-21"));
    // Standard error shares the shell's terminal, so it arrives on the same channel with the
    // terminal's "\r\n" line ending.
    ASSERT_TRUE(write(shell, "echo to-stderr >&2\n"));
    ASSERT_TRUE(output->wait_text("to-stderr\r\n"));
    // An empty write is accepted, not refused.
    EXPECT_TRUE(write(shell, ""));
    ASSERT_TRUE(write(shell, "echo last-words; exit\n"));
    // `exit` ends the shell; the end is sent as exactly one empty chunk, after the output
    // "last-words".
    ASSERT_TRUE(output->wait_chunks(ended));
    const auto chunks = output->chunks();
    EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](auto& c) { return c.empty(); }), 1);
    EXPECT_NE(output->text().find("last-words"), std::string::npos);

    // The ended shell has unregistered itself.
    for (int i = 0; i < 500 && state_.lookup_shell(shell); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above polls up to 500 × 10 ms = 5 s for the shell to leave the registry; after
    // that, write and resize both report "shell not found".
    EXPECT_EQ(write(shell, "x").error(), "shell not found");
    EXPECT_EQ(call("shell_resize", Json{{"shellId", shell}, {"cols", 1}, {"rows", 1}}).error(),
              "shell not found");
    // Closing a shell that has already ended still succeeds with null.
    auto closed = call("shell_close", Json{{"shellId", shell}});
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->is_null());
}

// stty prints rows before columns, so 100 × 30 reads "30 100"; a size of 0 × 0 is passed on rather
// than clamped and reads "0 0".
TEST_F(ConnectedTest, ResizeIsPassedOnUnchanged) {
    auto output = channel(2);
    const std::string shell = open_shell(2, 100, 30);
    ASSERT_TRUE(write(shell, "stty size\n"));
    ASSERT_TRUE(output->wait_text("30 100"));
    ASSERT_TRUE(call("shell_resize", Json{{"shellId", shell}, {"cols", 0}, {"rows", 0}}));
    ASSERT_TRUE(write(shell, "stty size\n"));
    ASSERT_TRUE(output->wait_text("0 0"));
    ASSERT_TRUE(call("shell_close", Json{{"shellId", shell}}));
    ASSERT_TRUE(output->wait_chunks(ended));
}

// Three shells on channels 10 to 12; one disconnect must end each with exactly one empty chunk and
// remove each from the registry, and the session itself is gone afterwards, so shell_open fails.
TEST_F(ConnectedTest, DisconnectEndsEveryShellOnce) {
    std::vector<std::shared_ptr<RecordingPageChannel>> outputs;
    std::vector<std::string> shells;
    for (std::uint64_t id = 10; id < 13; ++id) {
        outputs.push_back(channel(id));
        shells.push_back(open_shell(id));
    }
    ASSERT_TRUE(call("ssh_disconnect", Json{{"sessionId", session_}}));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        ASSERT_TRUE(outputs[i]->wait_chunks(ended)) << i;
        const auto chunks = outputs[i]->chunks();
        EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](auto& c) { return c.empty(); }), 1);
        EXPECT_EQ(write(shells[i], "x").error(), "shell not found");
    }
    auto after = call("shell_open",
                      Json{{"sessionId", session_}, {"cols", 1}, {"rows", 1}, {"onData", channel_arg(10)}});
    EXPECT_EQ(after.error(), "session not found (disconnected?)");
}

// Only the connection is ended here, not the session, so the session lookup still succeeds while
// the connection is dead: shell_open must fail without registering a shell, and exec fails too.
TEST_F(ConnectedTest, ShellOpenOnADeadConnectionRegistersNothing) {
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    (*session)->connection->disconnect();  // the connection dies; the session stays registered
    channel(20);
    auto opened = call(
        "shell_open", Json{{"sessionId", session_}, {"cols", 80}, {"rows", 24}, {"onData", channel_arg(20)}});
    EXPECT_FALSE(opened);
    EXPECT_EQ(state_.shells()->size(), 0u);
    auto exec_after = exec("true");
    EXPECT_FALSE(exec_after);
}

// The line is refused as a whole rather than cut at the NUL: the marker that its part before the
// NUL would create does not exist afterwards.
TEST_F(ConnectedTest, ACommandLineWithANulByteIsRefusedWhole) {
    const std::string marker = fixture().home + "/nul-" + std::to_string(::getpid());
    std::string cmd = "touch " + shell_quote(marker);
    cmd += '\0';
    cmd += "; rm -rf /";
    auto result = exec(cmd);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the command line contains a NUL byte");
    EXPECT_FALSE(fs::exists(marker));
}
