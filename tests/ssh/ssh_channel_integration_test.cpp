// SSH channels of a real connection: requests after the end, the receive window, late readers.
#include "ssh/connection.h"
#include "ssh/remote_command.h"
#include "ssh/ssh_channel.h"
#include "platform/net.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace quillon;
using namespace quillon::testing;

TEST_F(ConnectedTest, RequestsOnAChannelOfAnEndedConnectionSayWhyItEnded) {
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    Connection& connection = *(*session)->connection;
    auto opened = connection.open_channel();
    ASSERT_TRUE(opened) << opened.error();
    SshChannel& channel = **opened;
    connection.disconnect();

    struct NoSink : ChannelSink {
        bool on_data(std::span<const std::uint8_t>, bool) override { return true; }
        void on_event(const ChannelEvent&) override {}
    };
    const std::uint8_t byte = 'x';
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
    EXPECT_FALSE(channel.post_write({byte}));
    auto another = connection.open_channel();
    ASSERT_FALSE(another);
    EXPECT_EQ(another.error(), "disconnected");
}

TEST_F(ConnectedTest, ChannelWindowRunsAheadOfAStalledReaderAndHoldsTheRest) {
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    Connection& connection = *(*session)->connection;
    const std::string pid_file = fixture().home + "/window-producer-" + std::to_string(::getpid());
    constexpr int lines = 3'000'000;  // about 21 MB of output
    auto channel = connection.open_channel();
    ASSERT_TRUE(channel) << channel.error();
    ASSERT_TRUE((*channel)->request_exec("seq 1 " + std::to_string(lines) + " & echo $! > " +
                                         shell_quote(pid_file) + "; wait"));

    std::string received;
    auto take = [&](const ChannelEvent& event) {
        if (const auto* data = std::get_if<ChannelData>(&event); data && !data->is_stderr)
            received.append(data->bytes.begin(), data->bytes.end());
    };
    take((*channel)->next_event());  // the window opens wide once data flows

    // How much the producer has written so far, from the kernel's count.
    auto written = [&]() -> long long {
        auto io = run_remote_command(connection, "cat /proc/$(cat " + shell_quote(pid_file) + ")/io");
        if (!io) return -1;
        std::istringstream in(io->stdout_bytes);
        std::string key;
        long long value = 0;
        while (in >> key >> value) {
            if (key == "wchar:") return value;
        }
        return -1;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    long long last = -1;
    long long now = written();
    // Settled: two looks 200 ms apart agree.
    while ((now != last || now < 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        last = now;
        now = written();
    }
    // The window of 8 MiB granted when data first flowed, give or take the server's buffers;
    // with libssh's own window the producer would stall near 3.4 MB.
    EXPECT_GT(now, 7'000'000);
    EXPECT_LT(now, 12'000'000);

    for (;;) {
        ChannelEvent event = (*channel)->next_event();
        if (std::holds_alternative<ChannelClosed>(event)) break;
        take(event);
    }
    std::string expected;
    for (int i = 1; i <= lines; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    (void)run_remote_command(connection, "rm -f " + shell_quote(pid_file));
}

TEST_F(ConnectedTest, AReaderThatLagsWhileTheCommandExitsGetsEveryByteBeforeTheEnd) {
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    Connection& connection = *(*session)->connection;
    const std::string pid_file = fixture().home + "/lagging-reader-" + std::to_string(::getpid());
    // 3 MiB: more than a channel keeps unread for its reader, less than its window, so the
    // command can finish and the server close the channel while the reader still lags.
    constexpr std::size_t size = 3 * 1024 * 1024;
    auto channel = connection.open_channel();
    ASSERT_TRUE(channel) << channel.error();
    ASSERT_TRUE((*channel)->request_exec("echo $$ > " + shell_quote(pid_file) + "; head -c " +
                                         std::to_string(size) + " /dev/zero; echo -n end"));
    // Read nothing until the command is gone and the server has had time to close.
    auto gone = run_remote_command(connection, "while [ ! -s " + shell_quote(pid_file) +
                                                   " ]; do sleep 0.02; done; while kill -0 $(cat " +
                                                   shell_quote(pid_file) +
                                                   ") 2>/dev/null; do sleep 0.02; "
                                                   "done; sleep 0.3; rm -f " +
                                                   shell_quote(pid_file));
    ASSERT_TRUE(gone) << gone.error();

    std::string received;
    std::vector<std::string> order;  // what came, with runs of data folded into one "data"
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
    EXPECT_EQ(received.size(), size + 3);
    EXPECT_TRUE(received.ends_with("end"));
    // All data first and the close last; the server picks the order of the two between.
    ASSERT_EQ(order.size(), 4u) << ::testing::PrintToString(order);
    EXPECT_EQ(order.front(), "data");
    EXPECT_EQ(order.back(), "closed");
    EXPECT_TRUE((order[1] == "eof" && order[2] == "exit 0") || (order[1] == "exit 0" && order[2] == "eof"))
        << ::testing::PrintToString(order);
}

// Writes queued without waiting go out before the end of file that follows them, also when
// the server's window holds most of them back (8 MiB against OpenSSH's 2 MiB).
TEST_F(ConnectedTest, EndOfFileComesAfterEveryQueuedWrite) {
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    auto channel = (*session)->connection->open_channel();
    ASSERT_TRUE(channel) << channel.error();
    // The command reads nothing for a while, so the window is full when the end is sent.
    ASSERT_TRUE((*channel)->request_exec("sleep 0.3; wc -c"));
    constexpr std::size_t piece = 256 * 1024;
    for (int i = 0; i < 32; ++i) ASSERT_TRUE((*channel)->post_write(ByteBuffer(piece, 'x')));
    ASSERT_TRUE((*channel)->send_eof());
    std::string out;
    for (;;) {
        ChannelEvent event = (*channel)->next_event();
        if (const auto* data = std::get_if<ChannelData>(&event))
            out.append(data->bytes.begin(), data->bytes.end());
        if (std::holds_alternative<ChannelClosed>(event)) break;
    }
    EXPECT_EQ(out, std::to_string(32 * piece) + "\n");
}

// libssh polls the loop's event inside its own calls, and so drains the wake-up pipe: a request
// posted just before is still taken up at once, not at the next keepalive (30 s away).
TEST_F(ConnectedTest, ARequestWhoseWakeUpLibsshDrainedIsTakenUpAtOnce) {
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    Connection& connection = *(*session)->connection;
    auto second_ran = std::make_shared<std::promise<void>>();
    auto ran = second_ran->get_future();
    ASSERT_TRUE(connection.post([&connection, second_ran](ssh_session live) {
        if (!live) return true;
        connection.post([second_ran](ssh_session) {
            second_ran->set_value();
            return true;
        });
        // Opening a channel without blocking makes libssh poll the event: the pipe is drained
        // here. The server's answer is taken here too, so nothing else wakes the loop. The
        // session frees the channel when it ends.
        if (ssh_channel probe = ssh_channel_new(live)) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (ssh_channel_open_session(probe) == SSH_AGAIN &&
                   std::chrono::steady_clock::now() < give_up) {
            }
        }
        return true;
    }));
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A forward whose far host never answers the server's connect (a listener with a full queue
// drops the handshake, so the server waits minutes for it): disconnecting the session does not
// wait for that channel's answer, and the session is usable until then.
TEST_F(SshTest, DisconnectDoesNotWaitForAForwardedChannelStillOpening) {
    SilentListener far(0);
    ASSERT_TRUE(far.ok());
    far.fill();
    const std::uint16_t local_port = free_port();
    Server server{"",
                  "forwarding",
                  fixture().host,
                  fixture().sftp_port,
                  fixture().user,
                  AuthMethod::Password,
                  {},
                  {},
                  {PortForward{local_port, "127.0.0.1", far.port()}}};
    auto saved = save_server(paths_, server, fixture().password);
    ASSERT_TRUE(saved) << saved.error();
    auto connected = connect(saved->id);
    ASSERT_TRUE(connected) << connected.error();
    const std::string session = connected->get<std::string>();

    auto client = open_tcp_connection("127.0.0.1", local_port,
                                      std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(client);
    // The server is now trying to reach the far port: its handshake waits in SYN-SENT.
    const std::string waiting =
        "ss -Htn state syn-sent '( dport = :" + std::to_string(far.port()) + " )' 2>/dev/null";
    ASSERT_TRUE(wait_until([&] { return !run(waiting).empty(); }));

    // Still usable while the channel waits.
    auto echoed = call("ssh_exec", Json{{"sessionId", session}, {"cmd", "echo alive"}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->get<std::string>(), "alive\n");

    auto disconnected = std::async(std::launch::async, [&] {
        return call("ssh_disconnect", Json{{"sessionId", session}});
    });
    ASSERT_EQ(disconnected.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "disconnect waited for the forwarded channel";
    auto done = disconnected.get();
    EXPECT_TRUE(done) << done.error();
    auto gone = call("ssh_exec", Json{{"sessionId", session}, {"cmd", "true"}});
    EXPECT_FALSE(gone);
}
