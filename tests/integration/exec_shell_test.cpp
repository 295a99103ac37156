// ssh_exec, server_status and interactive shells through the command table, on the fixture.
#include "servers/status.h"
#include "ssh/connection.h"
#include "ssh/remote_command.h"
#include "ssh/ssh_channel.h"
#include "servers/connect.h"
#include "ssh_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

using namespace quillon;
using namespace quillon::testing;

namespace {

// Before each test, this adds a password server for the fixture account and connects to it, so
// every test starts with a live session id in session_. The helpers wrap command-table calls
// around that id.
class ConnectedTest : public SshTest {
protected:
    // A fatal failure here stops the test body from running, so no test sees an empty session_.
    void SetUp() override {
        SshTest::SetUp();
        server_id_ = add_server(AuthMethod::Password, {}, fixture().password);
        auto connected = connect(server_id_);
        ASSERT_TRUE(connected) << connected.error();
        // A successful connect result holds the new session id as a JSON string.
        session_ = connected->get<std::string>();
    }

    // The command is taken as Json and not as a string, so a test can send a value of the wrong
    // type and check how the arguments are validated.
    Result<Json> exec(const Json& cmd) {
        return call("ssh_exec", Json{{"sessionId", session_}, {"cmd", cmd}});
    }

    // onData sends the shell's output to the recording channel with id channel_id. The tests
    // create that channel with channel(id) first, so its output is captured.
    std::string open_shell(std::uint64_t channel_id, std::uint32_t cols = 80, std::uint32_t rows = 24) {
        auto opened = call("shell_open", Json{{"sessionId", session_},
                                              {"cols", cols},
                                              {"rows", rows},
                                              {"onData", channel_arg(channel_id)}});
        // This uses EXPECT, not ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value. On failure the function returns an empty id, which callers check.
        EXPECT_TRUE(opened) << opened.error();
        return opened ? opened->get<std::string>() : "";
    }

    // shell_write takes raw bytes, so the text goes as a byte array. Empty text sends an empty
    // array.
    Result<Json> write(const std::string& shell, const std::string& text) {
        return call("shell_write",
                    Json{{"shellId", shell}, {"data", std::vector<std::uint8_t>(text.begin(), text.end())}});
    }

    // A shell's output ends with one empty chunk after all its data. This predicate is true once
    // that empty chunk is the latest one recorded.
    static bool ended(const std::vector<std::vector<std::uint8_t>>& chunks) {
        return !chunks.empty() && chunks.back().empty();
    }

    std::string server_id_;
    std::string session_;
};

}  // namespace

// Each case either succeeds with exactly its standard output or fails with an exact error text.
// Standard error is dropped on success, as "echo out; echo err >&2" shows by returning only
// "out\n". On a nonzero exit, the trimmed standard error becomes the error, so "  \n\tspaced\n "
// gives "spaced". With no standard error the text is "command failed (exit ...)". A process killed
// by a signal has no exit status and shows "None". An output byte that is not valid UTF-8 comes
// back as the three bytes of the replacement character.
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
    for (const Case& c : cases) {
        auto result = exec(c.command);
        if (c.output) {
            // ASSERT stops at the first case whose outcome differs, because reading the value of a
            // failed result would not be valid.
            ASSERT_TRUE(result) << c.command << ": " << result.error();
            EXPECT_EQ(result->get<std::string>(), *c.output) << c.command;
        } else {
            ASSERT_FALSE(result) << c.command;
            EXPECT_EQ(result.error(), c.error) << c.command;
        }
    }
}

TEST_F(ConnectedTest, ExecRejectsAMistypedCommandBeforeRunningAnything) {
    // The marker path contains the process id, so parallel runs do not share it. The last check
    // confirms that no such file exists after the rejected calls.
    const std::string marker = fixture().home + "/ran-" + std::to_string(::getpid());
    auto bad = exec(Json(42));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid args `cmd` for command `ssh_exec`: expected a string, got number");
    // A call with the cmd key left out is refused as well. Only the failure is checked, not its
    // text.
    auto missing = call("ssh_exec", Json{{"sessionId", session_}});
    EXPECT_FALSE(missing);
    auto check = exec("test -e " + marker + " && echo yes || echo no");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->get<std::string>(), "no\n");
    // An unknown session id fails with this text rather than reaching a connection.
    EXPECT_EQ(call("ssh_exec", Json{{"sessionId", "gone"}, {"cmd", "true"}}).error(),
              "session not found (disconnected?)");
}

// Both execs run on the one session at the same time. The slow one starts first, and the 100 ms
// pause lets it get under way. quick finishes while slow is still sleeping for 2 s, so results
// come back as each command ends, not in the order they started.
TEST_F(ConnectedTest, ConcurrentExecsReturnInCompletionOrder) {
    std::mutex mutex;
    std::vector<std::string> finished;
    auto run = [&](const std::string& cmd) {
        auto result = exec(cmd);
        // Both threads push into finished, so the lock keeps the vector consistent.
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

// The output holds two sources, each as a count line followed by a last-message line. The count
// comes from the first source if it reads as a number and fits 32 bits, and otherwise from the
// second: "-" and "x" do not count, 4294967296 overflows and falls through to 1, while "0" does
// count. The last message comes from the first source if it is non-empty, else from the second.
// Spaces, a leading '+' and CR are trimmed, so "+7\r\n  last  \r\n" gives 7 and "last".
TEST(OomOutput, ParsesBothSources) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> count;
        std::optional<std::string> last;
    };
    const std::vector<Case> cases = {
        {"2\nOut of memory: Killed process 1234 (java)\n5\nlater\n", 2,
         "Out of memory: Killed process 1234 (java)"},
        {"-\n\n3\noom-kill:constraint=CONSTRAINT_NONE x\n", 3, "oom-kill:constraint=CONSTRAINT_NONE x"},
        {"0\n\n4\nfoo invoked oom-killer: bar\n", 0, "foo invoked oom-killer: bar"},
        {"-\n\n-\n\n", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" 7 \n", 7, std::nullopt},
        {"+7\r\n  last  \r\n", 7, "last"},
        {"x\n\n-\n", std::nullopt, std::nullopt},
        {"4294967296\n\n1\n", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const OomSummary summary = parse_oom_output(c.text);
        EXPECT_EQ(summary.count, c.count) << c.text;
        EXPECT_EQ(summary.last, c.last) << c.text;
    }
    // The script's length is fixed here, so any edit to OOM_SCRIPT fails this check until the
    // number is updated.
    EXPECT_EQ(std::string(OOM_SCRIPT).size(), 180u);
}

TEST_F(SshTest, StatusProbe) {
    const auto& f = fixture();
    // A closed port: offline within the TCP limit, no error key at all.
    const std::string closed = add_server(AuthMethod::Password, {}, f.password, f.closed_port);
    // The timer shows that a refused TCP connection is reported in well under 3 s.
    const auto started = std::chrono::steady_clock::now();
    auto offline = call("server_status", Json{{"id", closed}});
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->dump(), R"({"online":false,"oomCount":null,"oomLast":null})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

    // No saved password: reachable, nothing else tried.
    auto no_password = call("server_status", Json{{"id", add_server(AuthMethod::Password)}});
    ASSERT_TRUE(no_password);
    EXPECT_EQ(no_password->dump(), R"({"online":true,"oomCount":null,"oomLast":null})");

    // The real script on the real server: numbers or nulls, never an error.
    auto real = call("server_status", Json{{"id", add_server(AuthMethod::Password, {}, f.password)}});
    ASSERT_TRUE(real);
    // Exactly three keys means no error key was added.
    EXPECT_EQ(real->size(), 3u) << real->dump();
    EXPECT_TRUE((*real)["online"].get<bool>());
    EXPECT_TRUE((*real)["oomCount"].is_null() || (*real)["oomCount"].is_number_unsigned()) << real->dump();

    // Authentication failures are reported, not thrown.
    auto wrong = call("server_status", Json{{"id", add_server(AuthMethod::Password, {}, "wrong")}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ((*wrong)["error"], "authentication failed");
    // Only an unknown server id makes the call itself fail.
    EXPECT_EQ(call("server_status", Json{{"id", "nope"}}).error(), "unknown server nope");
}

TEST_F(SshTest, StatusProbeGivesUpAfterItsLimit) {
    const auto& f = fixture();
    // probe_server is called directly here, with a 2 s SSH limit and "sleep 30" in place of the
    // status script.
    Server server{"s", "s", f.host, f.sftp_port, f.user, AuthMethod::Password, {}};
    ProbeLimits limits;
    limits.ssh_timeout = std::chrono::milliseconds(2'000);
    const auto started = std::chrono::steady_clock::now();
    // A command that stalls after authentication stands in for a server that does.
    const ServerStatus status =
        probe_server(pool_, server, f.password, default_connect_options(paths_), "sleep 30", limits);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(status.online);
    EXPECT_EQ(status.error, "status check timed out");
    // The probe must wait out the limit, which is at least about 1.9 s, and give up well before
    // the command would end.
    EXPECT_GE(took, std::chrono::milliseconds(1'900));
    EXPECT_LT(took, std::chrono::milliseconds(4'000));
    // The error key is added after the three fixed fields, and only when an error is set.
    EXPECT_EQ(status_to_json(status).dump(),
              R"({"online":true,"oomCount":null,"oomLast":null,"error":"status check timed out"})");
}

// Standard error shares the pty with standard output, which is why its line ends in "\r\n". An
// empty write succeeds. The shell's exit must produce exactly one empty chunk, coming after
// "last-words".
TEST_F(ConnectedTest, ShellEchoesAndEndsWithOneEmptyMessage) {
    auto output = channel(1);
    const std::string shell = open_shell(1);
    ASSERT_FALSE(shell.empty());
    ASSERT_TRUE(write(shell, "echo round-$((20+1))\n"));
    ASSERT_TRUE(output->wait_text("round-21"));
    ASSERT_TRUE(write(shell, "echo to-stderr >&2\n"));
    ASSERT_TRUE(output->wait_text("to-stderr\r\n"));
    EXPECT_TRUE(write(shell, ""));
    ASSERT_TRUE(write(shell, "echo last-words; exit\n"));
    ASSERT_TRUE(output->wait_chunks(ended));
    const auto chunks = output->chunks();
    EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](auto& c) { return c.empty(); }), 1);
    EXPECT_NE(output->text().find("last-words"), std::string::npos);

    // The ended shell has unregistered itself.
    for (int i = 0; i < 500 && state_.lookup_shell(shell); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Once the shell has unregistered itself, both write and resize report it as not found.
    EXPECT_EQ(write(shell, "x").error(), "shell not found");
    EXPECT_EQ(call("shell_resize", Json{{"shellId", shell}, {"cols", 1}, {"rows", 1}}).error(),
              "shell not found");
    // Closing a shell that is already gone still succeeds and returns null.
    auto closed = call("shell_close", Json{{"shellId", shell}});
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->is_null());
}

// stty size prints rows and then columns, so 100 columns and 30 rows show as "30 100". The 0 by 0
// resize reaches the pty as it is.
TEST_F(ConnectedTest, ResizeIsPassedOnUnchanged) {
    auto output = channel(2);
    const std::string shell = open_shell(2, 100, 30);
    ASSERT_TRUE(write(shell, "stty size\n"));
    ASSERT_TRUE(output->wait_text("30 100"));
    ASSERT_TRUE(call("shell_resize", Json{{"shellId", shell}, {"cols", 0}, {"rows", 0}}));
    ASSERT_TRUE(write(shell, "stty size\n"));
    ASSERT_TRUE(output->wait_text("0 0"));
    ASSERT_TRUE(call("shell_close", Json{{"shellId", shell}}));
    // An explicit close ends the output with an empty chunk as well.
    ASSERT_TRUE(output->wait_chunks(ended));
}

TEST_F(ConnectedTest, DisconnectEndsEveryShellOnce) {
    std::vector<std::shared_ptr<RecordingPageChannel>> outputs;
    std::vector<std::string> shells;
    // Three shells with output channels 10, 11 and 12 are opened on the one session.
    for (std::uint64_t id = 10; id < 13; ++id) {
        outputs.push_back(channel(id));
        shells.push_back(open_shell(id));
    }
    // Disconnecting the session must end every shell on it with exactly one empty chunk and
    // unregister each of them.
    ASSERT_TRUE(call("ssh_disconnect", Json{{"sessionId", session_}}));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        ASSERT_TRUE(outputs[i]->wait_chunks(ended)) << i;
        const auto chunks = outputs[i]->chunks();
        EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](auto& c) { return c.empty(); }), 1);
        EXPECT_EQ(write(shells[i], "x").error(), "shell not found");
    }
    // After the disconnect the session id is gone, so a new shell on it is refused.
    auto after = call("shell_open",
                      Json{{"sessionId", session_}, {"cols", 1}, {"rows", 1}, {"onData", channel_arg(10)}});
    EXPECT_EQ(after.error(), "session not found (disconnected?)");
}

TEST_F(ConnectedTest, ShellOpenOnADeadConnectionRegistersNothing) {
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    (*session)->connection->disconnect();  // the connection dies; the session stays registered
    channel(20);
    auto opened = call(
        "shell_open", Json{{"sessionId", session_}, {"cols", 80}, {"rows", 24}, {"onData", channel_arg(20)}});
    // The failed open must leave no shell registered, and a later exec on the same session fails
    // too.
    EXPECT_FALSE(opened);
    EXPECT_EQ(state_.shells()->size(), 0u);
    auto exec_after = exec("true");
    EXPECT_FALSE(exec_after);
}

// Every request of a channel whose connection has ended fails with the reason it ended, as a
// new channel does.
TEST_F(ConnectedTest, RequestsOnAChannelOfAnEndedConnectionSayWhyItEnded) {
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    Connection& connection = *(*session)->connection;
    auto opened = connection.open_channel();
    ASSERT_TRUE(opened) << opened.error();
    SshChannel& channel = **opened;
    connection.disconnect();

    // This sink accepts and ignores all data and events. It exists only to give set_sink an
    // argument.
    struct NoSink : ChannelSink {
        bool on_data(std::span<const std::uint8_t>, bool) override { return true; }
        void on_event(const ChannelEvent&) override {}
    };
    const std::uint8_t byte = 'x';
    // Each request runs against a channel opened before the disconnect. Every one must fail with
    // the same text, "disconnected".
    const std::vector<std::pair<std::string, std::function<Result<void>()>>> requests = {
        {"exec", [&] { return channel.request_exec("true"); }},
        {"pty", [&] { return channel.request_pty("xterm", 80, 24); }},
        {"shell", [&] { return channel.request_shell(); }},
        {"subsystem", [&] { return channel.request_subsystem("sftp"); }},
        {"window change", [&] { return channel.change_window(100, 30); }},
        {"end of file", [&] { return channel.send_eof(); }},
        {"write", [&] { return channel.write(&byte, 1); }},
        {"sink", [&] { return channel.set_sink(std::make_shared<NoSink>()); }},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        auto result = request();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "disconnected");
    }
    // post_write reports the failure through its return value instead of an error text.
    EXPECT_FALSE(channel.post_write({byte}));
    // After the disconnect, opening a new channel fails with the same reason.
    auto another = connection.open_channel();
    ASSERT_FALSE(another);
    EXPECT_EQ(another.error(), "disconnected");
}

// A reader that stops pulling holds the server back, but only after the channel's window,
// which is wider than the 1.28 MB libssh keeps by itself; nothing is lost or reordered.
TEST_F(ConnectedTest, ChannelWindowRunsAheadOfAStalledReaderAndHoldsTheRest) {
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    Connection& connection = *(*session)->connection;
    const std::string pid_file = fixture().home + "/window-producer-" + std::to_string(::getpid());
    // The output is the numbers 1 to 3000000, each on its own line.
    constexpr int lines = 3'000'000;  // about 21 MB of output
    auto channel = connection.open_channel();
    ASSERT_TRUE(channel) << channel.error();
    // seq runs in the background so that $! is its pid, which is saved for reading /proc. wait
    // keeps the exec alive until seq ends.
    ASSERT_TRUE((*channel)->request_exec("seq 1 " + std::to_string(lines) + " & echo $! > " +
                                         shell_quote(pid_file) + "; wait"));

    std::string received;
    // Only standard output is collected, because the comparison covers the seq output alone.
    auto take = [&](const ChannelEvent& event) {
        if (const auto* data = std::get_if<ChannelData>(&event); data && !data->is_stderr)
            received.append(data->bytes.begin(), data->bytes.end());
    };
    // Exactly one event is read here, and then reading stops, so the producer runs until the
    // window is used up.
    take((*channel)->next_event());  // the window opens wide once data flows

    // How much the producer has written so far, from the kernel's count.
    auto written = [&]() -> long long {
        // Runs on a second channel of the same connection. wchar in /proc/<pid>/io counts the
        // bytes the producer has written so far. A failed command or a missing field gives -1.
        auto io = run_remote_command(connection, "cat /proc/$(cat " + shell_quote(pid_file) + ")/io");
        if (!io) return -1;
        std::istringstream in(io->stdout_bytes);
        std::string key;
        long long value = 0;
        // The io file is made of "key: value" pairs, so each read takes one key with its colon and
        // one number.
        while (in >> key >> value) {
            if (key == "wchar:") return value;
        }
        return -1;
    };
    // The 20 s limit stops the loop if the count never settles.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    long long last = -1;
    long long now = written();
    // Settled: two looks 200 ms apart agree.
    while ((now != last || now < 0) && std::chrono::steady_clock::now() < deadline) {
        // Stops once two readings 200 ms apart are equal and not negative, which means the
        // producer is blocked on the window.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        last = now;
        now = written();
    }
    // The window of 8 MiB granted when data first flowed, give or take the server's buffers;
    // with libssh's own window the producer would stall near 3.4 MB.
    EXPECT_GT(now, 7'000'000);
    EXPECT_LT(now, 12'000'000);

    // Reads the remaining events until the channel closes, so the held-back output is taken and
    // the producer can finish.
    for (;;) {
        ChannelEvent event = (*channel)->next_event();
        if (std::holds_alternative<ChannelClosed>(event)) break;
        take(event);
    }
    std::string expected;
    // Builds the expected text, about 21 MB of "1\n" to "3000000\n".
    for (int i = 1; i <= lines; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(received.size(), expected.size());
    // Checking with EXPECT_TRUE keeps a failure from printing both 21 MB strings.
    EXPECT_TRUE(received == expected);
    (void)run_remote_command(connection, "rm -f " + shell_quote(pid_file));
}

TEST_F(ConnectedTest, AReaderThatLagsWhileTheCommandExitsGetsEveryByteBeforeTheEnd) {
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    Connection& connection = *(*session)->connection;
    // The exec's shell writes its own pid here, so the watcher command can tell when that shell
    // has ended.
    const std::string pid_file = fixture().home + "/lagging-reader-" + std::to_string(::getpid());
    // 3 MiB: more than a channel keeps unread for its reader, less than its window, so the
    // command can finish and the server close the channel while the reader still lags.
    constexpr std::size_t size = 3 * 1024 * 1024;
    auto channel = connection.open_channel();
    ASSERT_TRUE(channel) << channel.error();
    // The expected output is 3 MiB of zero bytes followed by "end" with no newline.
    ASSERT_TRUE((*channel)->request_exec("echo $$ > " + shell_quote(pid_file) + "; head -c " +
                                         std::to_string(size) + " /dev/zero; echo -n end"));
    // Read nothing until the command is gone and the server has had time to close.
    auto gone = run_remote_command(connection, "while [ ! -s " + shell_quote(pid_file) +
                                                   " ]; do sleep 0.02; done; while kill -0 $(cat " +
                                                   shell_quote(pid_file) +
                                                   ") 2>/dev/null; do sleep 0.02; "
                                                   "done; sleep 0.3; rm -f " +
                                                   shell_quote(pid_file));
    // The watcher waits for the pid file, then until that pid is gone, then 300 ms more, and
    // removes the file. Only after it returns does reading start.
    ASSERT_TRUE(gone) << gone.error();

    std::string received;
    std::vector<std::string> order;  // what came, with runs of data folded into one "data"
    // Runs of consecutive events of the same kind fold into one entry. For example data, data,
    // eof, exit 0, closed becomes four entries.
    for (;;) {
        ChannelEvent event = (*channel)->next_event();
        std::string what = "data";
        if (const auto* data = std::get_if<ChannelData>(&event)) {
            received.append(data->bytes.begin(), data->bytes.end());
        } else if (std::holds_alternative<ChannelEof>(event)) {
            what = "eof";
        } else if (const auto* status = std::get_if<ChannelExitStatus>(&event)) {
            what = "exit " + std::to_string(status->status);
        } else if (std::holds_alternative<ChannelClosed>(event)) {
            what = "closed";
        }
        if (order.empty() || order.back() != what) order.push_back(what);
        if (what == "closed") break;
    }
    // The total is size + 3, the three bytes being "end".
    EXPECT_EQ(received.size(), size + 3);
    EXPECT_TRUE(received.ends_with("end"));
    // All data first and the close last; the server picks the order of the two between.
    ASSERT_EQ(order.size(), 4u) << ::testing::PrintToString(order);
    EXPECT_EQ(order.front(), "data");
    EXPECT_EQ(order.back(), "closed");
    // Either order of eof and the exit status is accepted.
    EXPECT_TRUE((order[1] == "eof" && order[2] == "exit 0") || (order[1] == "exit 0" && order[2] == "eof"))
        << ::testing::PrintToString(order);
}

TEST_F(ConnectedTest, ACommandLineWithANulByteIsRefusedWhole) {
    const std::string marker = fixture().home + "/nul-" + std::to_string(::getpid());
    // The NUL byte sits between a harmless command and a destructive one. The whole line must be
    // refused, so neither part runs.
    std::string cmd = "touch " + shell_quote(marker);
    cmd += '\0';
    cmd += "; rm -rf /";
    auto result = exec(cmd);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the command line contains a NUL byte");
    // The missing marker shows that not even the part before the NUL was run.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SshTest, StatusProbeOnAServerThatNeverSpeaksKeepsNoSocketPastItsLimit) {
    const auto& f = fixture();
    // A server that completes the TCP handshake and then never says anything.
    SilentListener listener(16);
    ASSERT_TRUE(listener.ok());
    const std::uint16_t port = listener.port();

    Server server{"s", "s", f.host, port, f.user, AuthMethod::Password, {}};
    ProbeLimits limits;
    limits.ssh_timeout = std::chrono::milliseconds(1'000);
    const ServerStatus status =
        probe_server(pool_, server, f.password, default_connect_options(paths_), OOM_SCRIPT, limits);
    EXPECT_EQ(status.error, "status check timed out");
    // The probe's own connection is all the listener holds; it is closed once the probe answers.
    EXPECT_EQ(established_on(port), 0);
}

TEST_F(SshTest, StatusProbeReadsABoundedAnswer) {
    const auto& f = fixture();
    Server server{"s", "s", f.host, f.sftp_port, f.user, AuthMethod::Password, {}};
    ProbeLimits limits;
    limits.ssh_timeout = std::chrono::milliseconds(10'000);
    // A script that never stops talking: the probe takes what it needs and hangs up.
    const ServerStatus status = probe_server(pool_, server, f.password, default_connect_options(paths_),
                                             "echo 4; echo last; yes", limits);
    EXPECT_TRUE(status.online);
    EXPECT_FALSE(status.error) << *status.error;
    EXPECT_EQ(status.oom_count, 4u);
    EXPECT_EQ(status.oom_last, "last");
}
