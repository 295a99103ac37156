// Listings, transfers and shells against a server that misbehaves on purpose
// (tests/hostile/hostile_server.py): replies with lengths and counts of 4 GiB, answers to
// requests never made, a folder that never ends, an empty NAME reply where the end belongs,
// names holding "/" or NUL, SCP headers no server should send, a tar stream that aims outside
// its folder, output without end, and a server that freezes in the middle of a packet. Each case must end
// with a clear error (or a correct result) within the keepalive bound, in bounded memory, with nothing
// written outside the chosen folder, and leave the process able to work with a sound server
// afterwards.
#include "files/file_commands.h"
#include "files/transfer.h"
#include "files/tree_transfer.h"
#include "ssh/connection.h"
#include "ssh/session.h"
#include "ssh/sftp_client.h"
#include "ssh/remote_command.h"
#include "ssh/shell.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <future>
#include <sys/stat.h>

using namespace quillon;
using namespace quillon::testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Keepalives every 250 ms, three missed end the connection: a frozen server is given up
// after about a second.
constexpr auto keepalive_interval = 250ms;
constexpr int keepalive_missed = 3;
constexpr auto keepalive_bound = keepalive_interval * (keepalive_missed + 1);
// What a loaded machine may add to that before the error is seen.
constexpr auto scheduling_slack = 10s;

// Byte i of every file the hostile server serves.
std::string served_content(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

// The hostile server of one case, on a port of its own; killed (also when frozen) at the end.
class HostileServer {
public:
    HostileServer(const std::string& which, const fs::path& outside) {
        const auto& f = fixture();
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string authorized = f.key_ed25519 + ".pub";
            const std::string host_key = f.fixture_dir + "/sshd/sftp/ssh_host_ed25519_key";
            ::execl("/usr/bin/python3", "python3", QL_HOSTILE_SERVER_SCRIPT, which.c_str(), "--authorized",
                    authorized.c_str(), "--host-key", host_key.c_str(), "--outside", outside.c_str(),
                    nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (!line.empty()) port_ = static_cast<std::uint16_t>(std::stoi(line));
    }
    ~HostileServer() { kill(); }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::uint16_t port() const { return port_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

std::uint64_t status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::stoull(line.substr(std::strlen(key)));
    }
    return 0;
}

// The growth of this process's resident memory at its peak since construction, measured by
// resetting the kernel's high-water mark.
class PeakGrowth {
public:
    PeakGrowth() {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_kib_ = status_kib("VmRSS:");
    }
    std::uint64_t mib() const {
        const std::uint64_t peak = status_kib("VmHWM:");
        return peak > start_kib_ ? (peak - start_kib_) / 1024 : 0;
    }

private:
    std::uint64_t start_kib_ = 0;
};

// Every file under `folder`, relative to it, with its kind: what a case left there.
std::vector<std::string> tree_of(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status();
        const char* kind = fs::is_symlink(status) ? "link" : fs::is_directory(status) ? "dir" : "file";
        out.push_back(fs::relative(it->path(), folder).string() + " " + kind);
    }
    std::sort(out.begin(), out.end());
    return out;
}

enum class Operation { SftpList, SftpDownload, ScpDownload, ScpUpload, ShellList, TreeDownload, Shell, Exec };

struct Case {
    const char* name;  // the server's case, and the test's name
    Operation operation;
    // A part of the error the operation must end with; empty: it must succeed.
    const char* error;
    // How much the process's resident memory may grow at its peak.
    std::uint64_t memory_bound_mib;
    // When the error must have come, after the operation began (beyond `scheduling_slack`).
    std::chrono::milliseconds time_bound = keepalive_bound;
};

const char* operation_name(Operation operation) {
    switch (operation) {
        case Operation::SftpList:
            return "SftpList";
        case Operation::SftpDownload:
            return "SftpDownload";
        case Operation::ScpDownload:
            return "ScpDownload";
        case Operation::ScpUpload:
            return "ScpUpload";
        case Operation::ShellList:
            return "ShellList";
        case Operation::TreeDownload:
            return "TreeDownload";
        case Operation::Shell:
            return "Shell";
        case Operation::Exec:
            return "Exec";
    }
    return "";
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string out;
    for (const char* c = info.param.name; *c; ++c) out += *c == '-' ? '_' : *c;
    return out + "_" + operation_name(info.param.operation);
}

class HostileServerTest : public SshTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        SshTest::SetUp();
        chosen_ = root_ / "chosen";
        outside_ = root_ / "outside";
        fs::create_directories(chosen_);
        fs::create_directories(outside_);
        std::ofstream(outside_ / "victim.txt") << "victim\n";
    }

    ConnectOptions options() const {
        ConnectOptions out = default_connect_options(paths_);
        out.agent_socket.clear();
        out.keepalive_interval = keepalive_interval;
        out.keepalive_max_missed = keepalive_missed;
        return out;
    }

    Result<std::shared_ptr<Connection>> connect_to(std::uint16_t port) {
        const ConnectTarget target{fixture().host, port, "hostile", AuthMethod::Key, fixture().key_ed25519};
        return Connection::connect(target, std::nullopt, options());
    }

    // Runs the case's operation; its error, or "" when it succeeded.
    std::string run_operation(const Session& session, Operation operation) {
        auto text = [](const auto& result) { return result ? std::string() : result.error(); };
        switch (operation) {
            case Operation::SftpList:
            case Operation::ShellList: {
                auto listed = fs_list(session, "/hostile");
                if (listed) listing_ = Json::parse(json_text(*listed));
                return text(listed);
            }
            case Operation::SftpDownload:
            case Operation::ScpDownload:
                return text(download_file(session, "/hostile/file", chosen_ / "file"));
            case Operation::ScpUpload: {
                const fs::path local = chosen_ / "upload";
                std::ofstream(local, std::ios::binary) << served_content(1 << 20);
                return text(upload_file(session, local, "/hostile/upload"));
            }
            case Operation::TreeDownload:
                return text(fs_download_tree(session, {"/hostile/folder"}, chosen_.string(), {}));
            case Operation::Exec: {
                // Through the command the page calls, on a session of the registry.
                const std::string id = state_.insert_session(std::make_shared<const Session>(session));
                auto output = call("ssh_exec", Json{{"sessionId", id}, {"cmd", "yes"}});
                (void)state_.take_session(id);
                return text(output);
            }
            case Operation::Shell: {
                std::promise<void> ended;
                auto shell = open_shell(
                    *session.connection, 80, 24,
                    [this](std::span<const std::uint8_t> bytes) {
                        shell_bytes_ += bytes.size();
                        if (std::find(bytes.begin(), bytes.end(), '\n') != bytes.end()) ++shell_lines_;
                        return true;
                    },
                    [&] { ended.set_value(); });
                if (!shell) return shell.error();
                // A key press, which the frozen server's case waits for.
                if (auto typed = (*shell)->write({'\n'}); !typed) return typed.error();
                ended.get_future().wait();
                return "";
            }
        }
        return "unknown operation";
    }

    fs::path chosen_;
    fs::path outside_;
    Json listing_;
    std::atomic<std::uint64_t> shell_bytes_{0};
    std::atomic<int> shell_lines_{0};
};

TEST_P(HostileServerTest, EndsClearlyInBoundedMemoryAndWritesNothingOutside) {
    const Case& c = GetParam();
    HostileServer server(c.name, outside_);
    ASSERT_NE(server.port(), 0) << "the hostile server did not start";
    const auto outside_before = tree_of(outside_);

    auto connection = connect_to(server.port());
    ASSERT_TRUE(connection) << connection.error();
    Session session{*connection, nullptr, "hostile"};
    const bool sftp = c.operation == Operation::SftpList || c.operation == Operation::SftpDownload;
    if (sftp) {
        session.sftp = SftpClient::open(**connection);
        ASSERT_TRUE(session.sftp) << "the SFTP handshake failed";
    }

    const PeakGrowth memory;
    const auto began = Clock::now();
    auto outcome = std::async(std::launch::async, [&] { return run_operation(session, c.operation); });
    // Bounded wait: an operation that hangs is ended by killing the server, and fails the test.
    const auto limit = c.time_bound + scheduling_slack;
    const bool ended_in_time = outcome.wait_for(limit) == std::future_status::ready;
    if (!ended_in_time) server.kill();
    const std::string error = outcome.get();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    const std::uint64_t grew = memory.mib();

    EXPECT_TRUE(ended_in_time) << c.name << " still ran after " << limit.count() << " ms";
    if (*c.error) {
        EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error.substr(0, 300);
        EXPECT_LT(error.size(), 1000u) << "an error text of " << error.size() << " bytes";
    } else {
        EXPECT_EQ(error, "");
    }
    EXPECT_LE(grew, c.memory_bound_mib) << c.name << ": memory grew by " << grew << " MiB";
    EXPECT_EQ(tree_of(outside_), outside_before) << "written outside the chosen folder";
    std::ifstream victim(outside_ / "victim.txt");
    std::string victim_text((std::istreambuf_iterator<char>(victim)), {});
    EXPECT_EQ(victim_text, "victim\n");
    std::cout << "[ case     ] " << c.name << ": " << took.count() << " ms, peak +" << grew << " MiB, "
              << (error.empty() ? "succeeded" : "\"" + error.substr(0, 160) + "\"") << "\n";

    // What each case leaves in the chosen folder.
    const std::string name = c.name;
    if (c.operation == Operation::SftpDownload || c.operation == Operation::ScpDownload) {
        std::vector<std::string> expected;
        if (error.empty()) expected.push_back("file file");
        EXPECT_EQ(tree_of(chosen_), expected) << "a failed download leaves nothing, a finished one the file";
    }
    if (name == "sftp-empty-names") {
        // The names before the empty reply, and none of those the server sent after it.
        std::vector<std::string> names;
        for (const Json& entry : listing_["entries"]) names.push_back(entry["name"].get<std::string>());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    }
    if (name == "sftp-slash-names") {
        // Only the names that are one entry of the folder.
        std::vector<std::string> names;
        for (const Json& entry : listing_["entries"]) names.push_back(entry["name"].get<std::string>());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    }
    if (name == "sftp-growing-file") {
        // All the file had when it was read, byte for byte, not what its attributes said.
        EXPECT_TRUE(read_file(chosen_ / "file") == served_content(8 << 20));
    }
    if (name == "scp-escaping-name") {
        EXPECT_TRUE(read_file(chosen_ / "file") == served_content(5));
    }
    if (name == "tar-escape") {
        // Leading "/" dropped, as tar does: the absolute name lands inside the chosen folder.
        EXPECT_TRUE(read_file(chosen_ / "safe.txt") == "inside\n");
        EXPECT_TRUE(fs::exists(chosen_ / outside_.relative_path() / "absolute.txt"));
        for (const char* refused : {"abs-link/through-abs-link.txt", "rel-link/through-rel-link.txt",
                                    "hard-link", "hard-link-up", "dotdot.txt", "dotdot-nested.txt"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(chosen_ / refused))) << refused;
        }
    }
    if (name == "tar-foreign-owner") {
        // What is unpacked belongs to whoever runs the program, with the modes the archive gave.
        for (const auto& [entry, mode] : {std::pair{"folder", 0750u}, std::pair{"folder/owned.txt", 0640u}}) {
            struct stat status {};
            ASSERT_EQ(::lstat((chosen_ / entry).c_str(), &status), 0) << entry;
            EXPECT_EQ(status.st_uid, ::getuid()) << entry;
            EXPECT_EQ(status.st_gid, ::getgid()) << entry;
            EXPECT_EQ(status.st_mode & 07777, mode) << entry;
        }
        EXPECT_EQ(read_file(chosen_ / "folder/owned.txt"), "owned\n");
    }
    if (name == "shell-no-newline") {
        EXPECT_EQ(shell_bytes_.load(), std::uint64_t{1} << 30);
        EXPECT_EQ(shell_lines_.load(), 0);
    }

    if (c.operation == Operation::Shell) {
        // The shell lets go of its channel on the connection's own thread after its end; the
        // connection must not be destroyed there, so this test keeps it until then.
        EXPECT_TRUE(wait_until([&] { return session.connection.use_count() <= 2; }));
    }

    // The process still works with a sound server.
    const auto& f = fixture();
    auto sound = Connection::connect({f.host, f.sftp_port, f.user, AuthMethod::Key, f.key_ed25519},
                                     std::nullopt, options());
    ASSERT_TRUE(sound) << sound.error();
    auto echoed = run_remote_command(**sound, "echo alive");
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->stdout_bytes, "alive\n");
}

// The keepalive bound is the time limit of every case; bounds of memory are what the case may
// cost on top of a process that already runs, with room for a loaded machine's allocator.
const Case cases[] = {
    {"sftp-huge-length", Operation::SftpList, "sftp: invalid packet length 4294967295", 16},
    {"sftp-huge-count", Operation::SftpList, "4294967295 names cannot fit", 16},
    {"sftp-huge-string", Operation::SftpList, "string of 4294967280 bytes", 16},
    {"sftp-huge-string", Operation::SftpDownload, "string of 4294967295 bytes", 16},
    {"sftp-foreign-id", Operation::SftpList, "never made", 16},
    {"sftp-endless-names", Operation::SftpList, "more than 1000000 names", 320},
    {"sftp-empty-names", Operation::SftpList, "", 16},
    {"sftp-slash-names", Operation::SftpList, "", 16},
    {"sftp-growing-file", Operation::SftpDownload, "", 32},
    {"sftp-read-more", Operation::SftpDownload, "36864 bytes where 32768 were asked for", 32},
    {"sftp-stall", Operation::SftpList, "the server stopped answering keepalives", 16},
    {"sftp-stall", Operation::SftpDownload, "the server stopped answering keepalives", 16},
    {"scp-long-header", Operation::ScpDownload, "scp: header longer than 65536 bytes", 16},
    {"scp-negative-size", Operation::ScpDownload, "scp: bad header 0644 -5 file", 16},
    {"scp-overflowing-size", Operation::ScpDownload, "scp: bad header 0644 99999999999999999999999", 16},
    {"scp-absurd-size", Operation::ScpDownload, "scp: connection closed mid-file", 16},
    {"scp-escaping-name", Operation::ScpDownload, "", 16},
    {"scp-missing-ack", Operation::ScpDownload, "scp: unexpected end of file", 16},
    {"scp-missing-ack", Operation::ScpUpload, "scp: unexpected end of file", 16},
    {"scp-no-final-ack", Operation::ScpUpload, "scp: unexpected end of file", 16},
    {"scp-endless-error", Operation::ScpDownload, "scp: error message longer than 65536 bytes", 16},
    {"scp-stall", Operation::ScpDownload, "the server stopped answering keepalives", 16},
    {"scp-stall", Operation::ScpUpload, "the server stopped answering keepalives", 16},
    {"ls-one-long-line", Operation::ShellList, "the listing is longer than 32 MiB", 128, 60s},
    {"ls-stall", Operation::ShellList, "the server stopped answering keepalives", 16},
    {"exec-endless-output", Operation::Exec, "the command's output is longer than 32 MiB", 128, 60s},
    {"tar-escape", Operation::TreeDownload, "Member name contains '..'", 16},
    {"tar-foreign-owner", Operation::TreeDownload, "", 16},
    {"shell-no-newline", Operation::Shell, "", 32, 600s},
    {"shell-stall", Operation::Shell, "", 16},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileServerTest, ::testing::ValuesIn(cases), case_name);

}  // namespace
