// server_status and the probe behind it, against the fixture and silent ports.
#include "servers/connect.h"
#include "servers/status.h"
#include "ssh/connection.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace quillon;
using namespace quillon::testing;

TEST_F(SshTest, StatusProbe) {
    const auto& f = fixture();
    // A closed port: offline within the TCP limit, no error key at all.
    const std::string closed = add_server(AuthMethod::Password, {}, f.password, f.closed_port);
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
    EXPECT_EQ(real->size(), 3u) << real->dump();
    EXPECT_TRUE((*real)["online"].get<bool>());
    EXPECT_TRUE((*real)["oomCount"].is_null() || (*real)["oomCount"].is_number_unsigned()) << real->dump();

    // Authentication failures are reported, not thrown.
    auto wrong = call("server_status", Json{{"id", add_server(AuthMethod::Password, {}, "wrong")}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ((*wrong)["error"], "authentication failed");
    EXPECT_EQ(call("server_status", Json{{"id", "nope"}}).error(), "unknown server nope");
}

TEST_F(SshTest, StatusProbeGivesUpAfterItsLimit) {
    const auto& f = fixture();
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
    EXPECT_GE(took, std::chrono::milliseconds(1'900));
    EXPECT_LT(took, std::chrono::milliseconds(4'000));
    EXPECT_EQ(status_to_json(status).dump(),
              R"({"online":true,"oomCount":null,"oomLast":null,"error":"status check timed out"})");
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
