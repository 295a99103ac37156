// A session whose connection ends without being asked (server killed, server silent past the
// keepalive rule): the pages hear of it, the session and its shells leave the registry, every
// command waiting on it answers, and nothing of it stays in the process. Against an sshd of the
// test's own, since the test kills and stops it.
#include "servers/catalogue.h"
#include "ssh/connection.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace quillon;
using namespace quillon::testing;

namespace {

constexpr int keepalive_ms = 500;
constexpr int keepalive_missed = 3;
// A silent server is given up after this long; a command waits at most this, plus the time a
// loaded machine needs to hand over its answer.
constexpr auto keepalive_bound = std::chrono::milliseconds(keepalive_ms * (keepalive_missed + 1));
constexpr auto answer_margin = std::chrono::seconds(5);

class RecordingEvents : public EventSink {
public:
    void emit_all(const std::string& event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
        changed_.notify_all();
    }
    void emit_to(const std::string&, const std::string& event, const Json& payload) override {
        emit_all(event, payload);
    }
    // The payloads of the events named `name` once there are `count` of them; empty on time-out.
    std::vector<Json> wait(const std::string& name, std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::vector<Json> found;
        changed_.wait_for(lock, timeout, [&] {
            found.clear();
            for (const auto& [event, payload] : events_)
                if (event == name) found.push_back(payload);
            return found.size() >= count;
        });
        return found.size() >= count ? found : std::vector<Json>{};
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Json>> events_;
};

int threads() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The sshd processes serving the session of `local_port` (its per-connection processes).
std::vector<pid_t> session_processes(std::uint16_t local_port) {
    std::vector<pid_t> pids;
    const std::string out = run("ss -Htnp state established '( dport = :" + std::to_string(local_port) +
                                " )' 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) pids.push_back(std::stoi(line));
    return pids;
}

enum class Fault { Killed, Stopped };

struct FaultCase {
    Fault fault;
    const char* name;
};

class SessionLostTest : public SshTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        SshTest::SetUp();
        ::setenv("QL_KEEPALIVE_INTERVAL_MS", std::to_string(keepalive_ms).c_str(), 1);
        ::setenv("QL_KEEPALIVE_MAX_MISSED", std::to_string(keepalive_missed).c_str(), 1);
    }
    void TearDown() override {
        for (pid_t pid : stopped_) ::kill(pid, SIGCONT);
        ::unsetenv("QL_KEEPALIVE_INTERVAL_MS");
        ::unsetenv("QL_KEEPALIVE_MAX_MISSED");
        SshTest::TearDown();
    }

    // Calls a command on a thread of its own; the future holds its outcome.
    std::future<Result<Json>> call_async(const std::string& name, const Json& args) {
        return std::async(std::launch::async, [this, name, args] { return call_on(name, args); });
    }
    Result<Json> call_on(const std::string& name, const Json& args) {
        std::promise<Result<Json>> done;
        PageChannelResolver channels = [this](std::uint64_t id) -> std::shared_ptr<PageChannel> {
            auto it = channels_.find(id);
            return it == channels_.end() ? nullptr : it->second;
        };
        table_.dispatch(name, args, channels, lost_context_, pool_,
                        [&](Result<Json> r) { done.set_value(std::move(r)); });
        return done.get_future().get();
    }

    RecordingEvents recorded_;
    CommandContext lost_context_{state_, recorded_, paths_, pool_};
    std::vector<pid_t> stopped_;
};

TEST_P(SessionLostTest, TheSessionIsDroppedAndEveryWaitingCommandAnswers) {
    OwnSshd sshd(root_ / "sshd");
    ASSERT_TRUE(sshd.started()) << sshd.log();
    const std::string server = add_server(AuthMethod::Password, {}, fixture().password, sshd.port());
    const int threads_before = threads();
    const int fds_before = open_descriptors();

    auto connected = call_on("ssh_connect", Json{{"id", server}});
    ASSERT_TRUE(connected) << connected.error();
    const std::string session_id = connected->get<std::string>();
    std::weak_ptr<Connection> connection;
    std::uint16_t local_port = 0;
    {
        auto session = state_.lookup_session(session_id);
        ASSERT_TRUE(session);
        ASSERT_TRUE((*session)->sftp) << "the own server offers SFTP";
        connection = (*session)->connection;
        local_port = (*session)->connection->local_port();
    }
    auto output = channel(7);
    auto shell =
        call_on("shell_open",
                Json{{"sessionId", session_id}, {"cols", 80}, {"rows", 24}, {"onData", channel_arg(7)}});
    ASSERT_TRUE(shell) << shell.error();
    const std::string shell_id = shell->get<std::string>();
    ASSERT_TRUE(call_on("shell_write",
                        Json{{"shellId", shell_id},
                             {"data", std::vector<std::uint8_t>{'e', 'c', 'h', 'o', ' ', 'u', 'p', '\n'}}}));
    ASSERT_TRUE(output->wait_text("up"));
    // A command that would wait for the server for ten minutes.
    auto sleeping = call_async("ssh_exec", Json{{"sessionId", session_id}, {"cmd", "sleep 600"}});
    ASSERT_NE(sleeping.wait_for(std::chrono::milliseconds(300)), std::future_status::ready);

    const auto pids = session_processes(local_port);
    ASSERT_FALSE(pids.empty());
    const int signal = GetParam().fault == Fault::Killed ? SIGKILL : SIGSTOP;
    for (pid_t pid : pids) ::kill(pid, signal);
    if (signal == SIGSTOP) stopped_ = pids;
    // Commands that reach the session while the server is gone: a listing over SFTP and a
    // command; each answers, whether it came before the end was noticed or after.
    auto listing = call_async("fs_list", Json{{"sessionId", session_id}, {"path", "/"}});
    auto exec = call_async("ssh_exec", Json{{"sessionId", session_id}, {"cmd", "true"}});

    const auto lost = recorded_.wait("session-lost", 1, keepalive_bound + answer_margin);
    ASSERT_EQ(lost.size(), 1u) << "no session-lost event";
    EXPECT_EQ(lost[0]["sessionId"], session_id);
    EXPECT_FALSE(lost[0]["reason"].get<std::string>().empty());
    if (GetParam().fault == Fault::Stopped) {
        EXPECT_EQ(lost[0]["reason"], "the server stopped answering keepalives");
    }

    for (auto* waiting : {&sleeping, &listing, &exec}) {
        ASSERT_EQ(waiting->wait_for(keepalive_bound + answer_margin), std::future_status::ready);
        EXPECT_FALSE(waiting->get());
    }
    EXPECT_EQ(state_.lookup_session(session_id).error(), session_not_found);
    EXPECT_EQ(call_on("fs_list", Json{{"sessionId", session_id}, {"path", "/"}}).error(), session_not_found);
    ASSERT_TRUE(output->wait_chunks([](const auto& c) { return !c.empty() && c.back().empty(); }));
    const auto chunks = output->chunks();
    EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](auto& c) { return c.empty(); }), 1);
    EXPECT_EQ(
        call_on("shell_write", Json{{"shellId", shell_id}, {"data", std::vector<std::uint8_t>{'x'}}}).error(),
        shell_not_found);
    EXPECT_EQ(state_.shells()->size(), 0u);

    // The connection, its channels, its SFTP client, its I/O thread and its socket are gone.
    EXPECT_TRUE(wait_until([&] { return connection.expired(); })) << "the connection is still held";
    // The task pool's idle threads linger for 30 s before they go.
    EXPECT_TRUE(wait_until([&] { return threads() <= threads_before; }, std::chrono::seconds(45)))
        << threads() << " threads, " << threads_before << " before";
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= fds_before; }))
        << open_descriptors() << " descriptors, " << fds_before << " before";

    // A disconnect of the dropped session is harmless, and a new session works.
    EXPECT_TRUE(call_on("ssh_disconnect", Json{{"sessionId", session_id}}));
    for (pid_t pid : stopped_) ::kill(pid, SIGCONT);
    stopped_.clear();
    auto again = call_on("ssh_connect", Json{{"id", server}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(call_on("ssh_exec", Json{{"sessionId", again->get<std::string>()}, {"cmd", "true"}}));
    // A disconnect asked for is no loss: no further event.
    EXPECT_TRUE(call_on("ssh_disconnect", Json{{"sessionId", again->get<std::string>()}}));
    EXPECT_TRUE(recorded_.wait("session-lost", 2, std::chrono::milliseconds(300)).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, SessionLostTest,
                         ::testing::Values(FaultCase{Fault::Killed, "ServerKilled"},
                                           FaultCase{Fault::Stopped, "ServerStopped"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
