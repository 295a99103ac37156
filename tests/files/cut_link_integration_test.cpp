// Transfers, listings and shells whose network path is cut while they run: an sshd of the
// test's own in a network namespace behind a veth pair, and an nftables table in that
// namespace that drops every packet. Each operation must end with the keepalive error within
// the keepalive bound and leave files as transfer control says: a resumable download keeps its
// partial file, a resumable upload its remote partial, and taking either up again once the
// path is back gives a byte-identical copy.
//
// Needs root (namespaces and nftables); the namespace, the veth pair and the table carry this
// process's id, and CTest runs these tests one at a time (resource lock "netns").
#include "files/file_commands.h"
#include "files/transfer.h"
#include "files/tree_transfer.h"
#include "ssh/connection.h"
#include "ssh/session.h"
#include "ssh/sftp_client.h"
#include "ssh/shell.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <future>
#include <pwd.h>
#include <random>

using namespace quillon;
using namespace quillon::testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto keepalive_interval = 250ms;
constexpr int keepalive_missed = 3;
constexpr auto keepalive_bound = keepalive_interval * (keepalive_missed + 1);
// What a loaded machine may add to the bound before the error is seen.
constexpr auto scheduling_slack = 10s;
constexpr const char* keepalive_error = "the server stopped answering keepalives";

int shell_status(const std::string& command) { return std::system(command.c_str()); }

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(generator());
    return out;
}

// A network namespace joined to this one by a veth pair, with an sshd inside on the fixture's
// configuration. Everything carries this process's id and goes with the object.
class CutLink {
public:
    explicit CutLink(const fs::path& folder) : folder_(folder) {
        const std::string id = std::to_string(::getpid());
        name_ = "qlcut" + id;
        host_if_ = "qlc" + id + "h";
        ns_if_ = "qlc" + id + "n";
        const int subnet = static_cast<int>(::getpid() % 250);
        host_address_ = "10.231." + std::to_string(subnet) + ".1";
        address_ = "10.231." + std::to_string(subnet) + ".2";
        remove();  // left over by an earlier process of the same id
        const std::string in_ns = "ip -n " + name_ + " ";
        ready_ = shell_status("ip netns add " + name_) == 0 &&
                 shell_status("ip link add " + host_if_ + " type veth peer name " + ns_if_) == 0 &&
                 shell_status("ip link set " + ns_if_ + " netns " + name_) == 0 &&
                 shell_status("ip addr add " + host_address_ + "/30 dev " + host_if_) == 0 &&
                 shell_status("ip link set " + host_if_ + " up") == 0 &&
                 shell_status(in_ns + "addr add " + address_ + "/30 dev " + ns_if_) == 0 &&
                 shell_status(in_ns + "link set " + ns_if_ + " up") == 0 &&
                 shell_status(in_ns + "link set lo up") == 0;
        if (!ready_) return;
        fs::create_directories(folder_);
        const std::string command = "exec ip netns exec " + name_ + " /usr/sbin/sshd -D -f " +
                                    fixture().fixture_dir +
                                    "/sshd/sftp/sshd_config -o ListenAddress=" + address_ +
                                    " -o Port=22 -o PidFile=" + (folder_ / "sshd.pid").string() + " -E " +
                                    (folder_ / "sshd.log").string();
        sshd_ = ::fork();
        if (sshd_ == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            ::_exit(127);
        }
        ready_ = wait_until([&] {
            return read_file(folder_ / "sshd.log").find("Server listening on " + address_) !=
                   std::string::npos;
        });
    }
    ~CutLink() {
        if (sshd_ > 0) {
            // The sessions of a cut link never hear their client go: they go with the namespace.
            ::kill(sshd_, SIGTERM);
            ::waitpid(sshd_, nullptr, 0);
        }
        run("ip netns pids " + name_ + " 2>/dev/null | xargs -r kill -9 2>/dev/null");
        remove();
    }
    CutLink(const CutLink&) = delete;
    CutLink& operator=(const CutLink&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    // Drops every packet in and out of the namespace: the path is cut, and nobody is told.
    void cut() {
        const std::string table = "table inet " + name_ +
                                  " { chain in { type filter hook input priority 0; policy drop; }; "
                                  "chain out { type filter hook output priority 0; policy drop; }; }";
        const bool done = shell_status("echo '" + table + "' | ip netns exec " + name_ + " nft -f -") == 0;
        cut_at_ = Clock::now();
        cut_ok_.store(done);
    }
    void mend() { shell_status("ip netns exec " + name_ + " nft delete table inet " + name_); }
    bool was_cut() const { return cut_ok_; }
    Clock::time_point cut_at() const { return cut_at_; }

private:
    void remove() {
        run("ip netns del " + name_ + " 2>/dev/null");
        run("ip link del " + host_if_ + " 2>/dev/null");
    }

    fs::path folder_;
    std::string name_, host_if_, ns_if_, host_address_, address_;
    bool ready_ = false;
    pid_t sshd_ = -1;
    std::atomic<bool> cut_ok_{false};
    Clock::time_point cut_at_;
};

class CutLinkTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "cutting links needs root (network namespaces and nftables)";
        link_ = std::make_unique<CutLink>(root_ / "sshd");
        ASSERT_TRUE(link_->ready()) << "the namespace or its sshd did not come up";
        local_ = root_ / "local";
        fs::create_directories(local_);
        remote_ = fixture().home + "/cut-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(remote_);
        fs::create_directories(remote_);
        own_by_test_user(remote_);
        session_ = open_session();
        ASSERT_TRUE(session_.connection);
    }
    void TearDown() override {
        session_ = {};
        link_.reset();
        if (!remote_.empty()) fs::remove_all(remote_);
        SshTest::TearDown();
    }

    Session open_session() {
        ConnectOptions options = default_connect_options(paths_);
        options.agent_socket.clear();
        options.keepalive_interval = keepalive_interval;
        options.keepalive_max_missed = keepalive_missed;
        const ConnectTarget target{link_->address(), 22, fixture().user, AuthMethod::Key,
                                   fixture().key_ed25519};
        auto connection = Connection::connect(target, std::nullopt, options);
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return {};
        auto sftp = SftpClient::open(**connection);
        EXPECT_TRUE(sftp);
        return Session{*connection, sftp, "cut"};
    }

    static void own_by_test_user(const fs::path& path) {
        const passwd* user = ::getpwnam(fixture().user.c_str());
        ASSERT_NE(user, nullptr);
        ASSERT_EQ(::chown(path.c_str(), user->pw_uid, user->pw_gid), 0);
    }

    // Runs `operation`; it must end with the keepalive error within the bound after the cut.
    void expect_keepalive_error(const std::function<std::string()>& operation) {
        auto outcome = std::async(std::launch::async, operation);
        const bool cut = wait_until([&] { return link_->was_cut(); }, 60s);
        ASSERT_TRUE(cut) << "the operation never reached the point of the cut";
        const auto limit = keepalive_bound + scheduling_slack;
        const bool ended = outcome.wait_until(link_->cut_at() + limit) == std::future_status::ready;
        if (!ended) {
            // Never hang the test: a mended link lets the operation end.
            link_->mend();
            session_.connection->disconnect();
        }
        const std::string error = outcome.get();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - link_->cut_at());
        EXPECT_TRUE(ended) << "still running " << limit.count() << " ms after the cut";
        EXPECT_NE(error.find(keepalive_error), std::string::npos) << "error: " << error;
        std::cout << "[ cut      ] ended " << took.count() << " ms after the cut: " << error << "\n";
    }

    // The progress callback that cuts the path once `at` bytes have moved.
    std::function<void(std::uint64_t)> cut_after(std::uint64_t at) {
        return [this, at](std::uint64_t done) {
            if (done >= at && !link_->was_cut()) link_->cut();
        };
    }

    std::unique_ptr<CutLink> link_;
    fs::path local_;
    std::string remote_;
    Session session_;
};

TEST_F(CutLinkTest, AListingEndsWithTheKeepaliveError) {
    for (int i = 0; i < 100; ++i) std::ofstream(remote_ + "/entry-" + std::to_string(i));
    auto before = fs_list(session_, remote_);
    ASSERT_TRUE(before) << before.error();
    link_->cut();
    expect_keepalive_error([&] {
        auto listed = fs_list(session_, remote_);
        return listed ? std::string() : listed.error();
    });
}

TEST_F(CutLinkTest, AShellModeListingEndsWithTheKeepaliveError) {
    for (int i = 0; i < 100; ++i) std::ofstream(remote_ + "/entry-" + std::to_string(i));
    session_.sftp.reset();
    auto before = fs_list(session_, remote_);
    ASSERT_TRUE(before) << before.error();
    link_->cut();
    expect_keepalive_error([&] {
        auto listed = fs_list(session_, remote_);
        return listed ? std::string() : listed.error();
    });
}

TEST_F(CutLinkTest, ADownloadKeepsItsPartForAResumeThatCompletesIt) {
    const std::string content = random_bytes(24 << 20, 1);
    write_file(remote_ + "/big.bin", content);
    own_by_test_user(remote_ + "/big.bin");
    const fs::path target = local_ / "big.bin";
    const TransferControl resumable{nullptr, true};
    const auto cut = cut_after(1 << 20);
    expect_keepalive_error([&] {
        auto done = download_file(
            session_, remote_ + "/big.bin", target, [&](std::uint64_t bytes, std::uint64_t) { cut(bytes); },
            resumable);
        return done ? std::string() : done.error();
    });
    EXPECT_FALSE(fs::exists(target)) << "a cut download left the final file";
    const fs::path part = local_ / ".big.bin.ql-part-resume";
    ASSERT_TRUE(fs::exists(part)) << "no partial file kept";
    const std::string kept = read_file(part);
    EXPECT_GE(kept.size(), std::size_t{1} << 20);
    EXPECT_LT(kept.size(), content.size());
    EXPECT_TRUE(content.compare(0, kept.size(), kept) == 0) << "the kept part is not the file's beginning";

    link_->mend();
    session_ = open_session();
    std::uint64_t first_report = 0;
    auto resumed = download_file(
        session_, remote_ + "/big.bin", target,
        [&](std::uint64_t bytes, std::uint64_t) {
            if (!first_report) first_report = bytes;
        },
        resumable);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_GT(first_report, kept.size()) << "the download started over";
    EXPECT_TRUE(read_file(target) == content);
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(CutLinkTest, AnUploadKeepsItsRemotePartForAResumeThatCompletesIt) {
    const std::string content = random_bytes(24 << 20, 2);
    const fs::path source = local_ / "up.bin";
    write_file(source, content);
    const std::string target = remote_ + "/up.bin";
    const TransferControl resumable{nullptr, true};
    expect_keepalive_error([&] {
        auto done = upload_file(session_, source, target, cut_after(1 << 20), resumable);
        return done ? std::string() : done.error();
    });
    EXPECT_FALSE(fs::exists(target)) << "a cut upload left the final file";
    EXPECT_TRUE(read_file(source) == content) << "the local file changed";
    const std::string part = remote_ + "/.up.bin.ql-part-resume";
    ASSERT_TRUE(fs::exists(part)) << "no remote partial file kept";

    // The server's side of the cut connection may still be writing what reached it; once its
    // sshd has given up, the kept part is what the resume starts from.
    link_->mend();
    session_ = open_session();
    std::uint64_t first_report = 0;
    auto resumed = upload_file(
        session_, source, target,
        [&](std::uint64_t bytes) {
            if (!first_report) first_report = bytes;
        },
        resumable);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_GT(first_report, std::uint64_t{1} << 20) << "the upload started over";
    EXPECT_TRUE(read_file(target) == content);
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(CutLinkTest, AFolderUploadEndsAndLeavesTheLocalFolderAlone) {
    const fs::path folder = local_ / "tree";
    fs::create_directories(folder / "sub");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 8; ++i) {
        const std::string name = (i % 2 ? "sub/f" : "f") + std::to_string(i);
        files[name] = random_bytes(1 << 20, 10 + i);
        write_file(folder / name, files[name]);
    }
    expect_keepalive_error([&] {
        auto done = fs_upload_tree(session_, {folder.string()}, remote_,
                                   [&](std::uint64_t bytes, std::uint64_t) { cut_after(2 << 20)(bytes); });
        return done ? std::string() : done.error();
    });
    for (const auto& [name, content] : files) EXPECT_TRUE(read_file(folder / name) == content) << name;
    // What reached the server is the beginning of the stream: whole files, and at most one cut short.
    int partial = 0;
    for (const auto& [name, content] : files) {
        const fs::path copy = fs::path(remote_) / "tree" / name;
        if (!fs::exists(copy)) continue;
        const std::string got = read_file(copy);
        if (got != content) {
            ++partial;
            EXPECT_TRUE(content.compare(0, got.size(), got) == 0) << name << " holds other bytes";
        }
    }
    EXPECT_LE(partial, 1);
}

TEST_F(CutLinkTest, AShellEndsWithItsConnection) {
    std::promise<void> ended;
    auto ended_future = ended.get_future();
    std::mutex mutex;
    std::string output;
    auto shell = open_shell(
        *session_.connection, 80, 24,
        [&](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mutex);
            output.append(bytes.begin(), bytes.end());
            return true;
        },
        [&] { ended.set_value(); });
    ASSERT_TRUE(shell) << shell.error();
    ASSERT_TRUE((*shell)->write({'e', 'c', 'h', 'o', ' ', 'u', 'p', '$', '(', ')', '\n'}));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return output.find("up\r\n") != std::string::npos;
    })) << "the shell did not answer";
    link_->cut();
    const bool in_time = ended_future.wait_until(link_->cut_at() + keepalive_bound + scheduling_slack) ==
                         std::future_status::ready;
    if (!in_time) session_.connection->disconnect();
    EXPECT_TRUE(in_time) << "the shell did not end after the cut";
    EXPECT_FALSE(session_.connection->alive());
    // The shell lets go of its channel on the connection's own thread just after its end: the
    // test's reference must not be the one before last then, or the connection would be
    // destroyed on its own thread (which cannot join itself).
    shell->reset();
    session_.sftp.reset();
    EXPECT_TRUE(wait_until([&] { return session_.connection.use_count() == 1; }));
}

}  // namespace
