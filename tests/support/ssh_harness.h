#pragma once

// A sandboxed user for command tests against the fixture's servers: its own config folder
// (servers.json), home (known_hosts, keys), registry and command table.

#include "commands/app_state.h"
#include "core/page_channel.h"
#include "commands/command_table.h"
#include "core/events.h"
#include "core/task_pool.h"
#include "support/command_output.h"
#include "support/file_text.h"
#include "support/fixture.h"
#include "files/shell_quote.h"
#include "servers/catalogue.h"
#include "support/loopback.h"
#include "support/no_events.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillon::testing {

namespace fs = std::filesystem;

inline std::string run(const std::string& command) { return command_output(command); }

// Waits (polling) until `done()` holds; false after `timeout`.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Established TCP connections on loopback whose local port is `port` (sockets of a server
// listening there), as the kernel lists them.
inline int established_on(std::uint16_t port) {
    const std::string out =
        run("ss -Htn state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null");
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

// An sshd of the test's own on a free port: the fixture's SFTP server configuration (or its
// `config` "nosftp", the server without SFTP) with `options` ("Key=Value") on top, so a test
// can count its connections or change its rules without touching the shared servers. Stopped
// when the object goes.
class OwnSshd {
public:
    OwnSshd(const fs::path& folder, const std::vector<std::string>& options = {},
            const std::string& config = "sftp")
        : folder_(folder) {
        fs::create_directories(folder_);
        port_ = free_port();
        std::string command = "exec /usr/sbin/sshd -D -f " + fixture().fixture_dir + "/sshd/" + config +
                              "/sshd_config -o Port=" + std::to_string(port_) +
                              " -o PidFile=" + (folder_ / "sshd.pid").string() + " -E " + log_path().string();
        for (const std::string& option : options) command += " -o " + shell_quote(option);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            ::_exit(127);
        }
        started_ = wait_until([&] { return log().find("Server listening") != std::string::npos; });
    }
    ~OwnSshd() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    OwnSshd(const OwnSshd&) = delete;
    OwnSshd& operator=(const OwnSshd&) = delete;

    bool started() const { return started_; }
    std::uint16_t port() const { return port_; }
    std::string log() const { return read_file(log_path()); }
    int established() const { return established_on(port_); }

private:
    fs::path log_path() const { return folder_ / "sshd.log"; }

    fs::path folder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool started_ = false;
};

// A channel that records what the backend sends, for tests to wait on.
class RecordingPageChannel : public PageChannel {
public:
    bool send(const Json& message) override {
        std::lock_guard lock(mutex_);
        json_.push_back(message);
        changed_.notify_all();
        return true;
    }
    bool send_bytes(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        chunks_.emplace_back(bytes.begin(), bytes.end());
        changed_.notify_all();
        return true;
    }
    // Waits until `done(chunks)` holds; false after `timeout`.
    template <class Pred>
    bool wait_chunks(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(chunks_); });
    }
    std::vector<std::vector<std::uint8_t>> chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    // All chunks as one text.
    static std::string joined(const std::vector<std::vector<std::uint8_t>>& chunks) {
        std::string out;
        for (const auto& c : chunks) out.append(c.begin(), c.end());
        return out;
    }
    std::string text() { return joined(chunks()); }
    // The JSON messages sent so far, in order.
    std::vector<Json> messages() {
        std::lock_guard lock(mutex_);
        return json_;
    }
    // Waits until the output holds `needle`.
    bool wait_text(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return wait_chunks(
            [&](const auto& chunks) { return joined(chunks).find(needle) != std::string::npos; }, timeout);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> json_;
    std::vector<std::vector<std::uint8_t>> chunks_;
};

// A sandboxed user: its own config folder (servers.json) and home (known_hosts, keys).
class SshTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fresh_test_folder("ssh");
        paths_ = Paths{root_ / "config", root_ / "home", root_ / "tmp"};
        fs::create_directories(paths_.home);
        saved_agent_ = std::getenv("SSH_AUTH_SOCK") ? std::getenv("SSH_AUTH_SOCK") : "";
    }
    void TearDown() override {
        // Tasks of the test (a probe answers before its task has quite ended) finish before
        // the state they may use goes.
        EXPECT_TRUE(pool_.wait_for(std::chrono::seconds(30))) << "a task outlived its test";
        ::setenv("SSH_AUTH_SOCK", saved_agent_.c_str(), 1);
        fs::remove_all(root_);
    }

    std::string add_server(AuthMethod auth, std::optional<std::string> key_path = {},
                           std::optional<std::string> password = {}, std::uint16_t port = 0) {
        Server server{"",   "test",  fixture().host, port ? port : fixture().sftp_port, fixture().user,
                      auth, key_path};
        auto saved = save_server(paths_, server, password);
        EXPECT_TRUE(saved) << saved.error();
        return saved ? saved->id : "";
    }

    Result<Json> call(const std::string& name, const Json& args) {
        std::promise<Result<Json>> done;
        PageChannelResolver channels = [this](std::uint64_t id) -> std::shared_ptr<PageChannel> {
            auto it = channels_.find(id);
            return it == channels_.end() ? nullptr : it->second;
        };
        table_.dispatch(name, args, channels, context_, pool_,
                        [&](Result<Json> r) { done.set_value(std::move(r)); });
        return done.get_future().get();
    }

    Result<Json> connect(const std::string& id) { return call("ssh_connect", Json{{"id", id}}); }

    // A channel the next calls can pass as {"__channel": id}.
    std::shared_ptr<RecordingPageChannel> channel(std::uint64_t id) {
        auto recording = std::make_shared<RecordingPageChannel>();
        channels_[id] = recording;
        return recording;
    }
    static Json channel_arg(std::uint64_t id) { return Json{{channel_key, id}}; }

    fs::path known_hosts() const { return paths_.home / ".ssh" / "known_hosts"; }

    fs::path root_;
    Paths paths_;
    std::string saved_agent_;
    AppState state_;
    NoEvents events_;
    TaskPool pool_;
    CommandContext context_{state_, events_, paths_, pool_};
    CommandTable table_ = make_command_table();
    std::map<std::uint64_t, std::shared_ptr<PageChannel>> channels_;
};

enum class Mode { Sftp, Shell };

inline std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Sftp ? "Sftp" : "Shell";
}

// Sessions on the fixture's SFTP or shell-mode server and a fresh folder for each test in the
// test user's home (which is on this machine, so tests can look at it directly). The folder
// is made through the first session and removed through it at the end.
class RemoteFolderTest : public SshTest {
protected:
    explicit RemoteFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        SshTest::SetUp();
        static std::atomic<int> counter{0};
        work_ = fixture().home + "/" + prefix_ + "-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter++);
    }
    void TearDown() override {
        if (!cleanup_session_.empty()) {
            (void)exec(cleanup_session_,
                       "chmod -R u+rwx " + shell_quote(work_) + "; rm -rf " + shell_quote(work_));
        }
        SshTest::TearDown();
    }

    // A new saved server on the SFTP or the shell-mode fixture server.
    std::string add(Mode mode) {
        const auto& f = fixture();
        return add_server(AuthMethod::Password, {}, f.password,
                          mode == Mode::Sftp ? f.sftp_port : f.shell_port);
    }
    std::string open_session(const std::string& server_id) {
        auto id = connect(server_id);
        EXPECT_TRUE(id) << id.error();
        if (!id) return "";
        const std::string session = id->get<std::string>();
        if (cleanup_session_.empty()) {
            cleanup_session_ = session;
            EXPECT_TRUE(exec(session, "mkdir -p " + shell_quote(work_)));
        }
        return session;
    }
    std::string open_session(Mode mode) { return open_session(add(mode)); }

    Result<Json> exec(const std::string& session, const std::string& cmd) {
        return call("ssh_exec", Json{{"sessionId", session}, {"cmd", cmd}});
    }
    // Runs a shell line in the work folder as the test user.
    void prepare(const std::string& session, const std::string& script) {
        auto done = exec(session, "cd " + shell_quote(work_) + " && " + script);
        ASSERT_TRUE(done) << script << ": " << done.error();
    }

    std::string prefix_;
    std::string work_;
    std::string cleanup_session_;
};

// A session on the fixture server by password, opened for each test, with the exec and
// shell commands at hand.
class ConnectedTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        server_id_ = add_server(AuthMethod::Password, {}, fixture().password);
        auto connected = connect(server_id_);
        ASSERT_TRUE(connected) << connected.error();
        session_ = connected->get<std::string>();
    }

    Result<Json> exec(const Json& cmd) {
        return call("ssh_exec", Json{{"sessionId", session_}, {"cmd", cmd}});
    }

    std::string open_shell(std::uint64_t channel_id, std::uint32_t cols = 80, std::uint32_t rows = 24) {
        auto opened = call("shell_open", Json{{"sessionId", session_},
                                              {"cols", cols},
                                              {"rows", rows},
                                              {"onData", channel_arg(channel_id)}});
        EXPECT_TRUE(opened) << opened.error();
        return opened ? opened->get<std::string>() : "";
    }

    Result<Json> write(const std::string& shell, const std::string& text) {
        return call("shell_write",
                    Json{{"shellId", shell}, {"data", std::vector<std::uint8_t>(text.begin(), text.end())}});
    }

    static bool ended(const std::vector<std::vector<std::uint8_t>>& chunks) {
        return !chunks.empty() && chunks.back().empty();
    }

    std::string server_id_;
    std::string session_;
};

}  // namespace quillon::testing
