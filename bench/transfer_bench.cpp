// Single-file and folder transfers through Quillon's commands next to OpenSSH's own tools on
// the same loopback servers, printed as time ratios (Quillon's time / OpenSSH's; below 1 is
// faster). Needs the fixtures' environment. QL_BENCH_FILE_MB sets the file size (default
// 256 MiB), QL_BENCH_TREE_FILES the number of small files in the folder (default 10000),
// QL_BENCH_PARTS which parts run (a comma-separated choice of sftp, scp, link, tree; default
// all),
// QL_BENCH_ROUNDS how many rounds of each single-file transfer run (default 3; the best counts).
#include "bench_support.h"
#include "delay_proxy.h"
#include "core/cancel.h"
#include "core/page_channel.h"
#include "servers/catalogue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using quillon::bench::env;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::size_t env_number(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<std::size_t>(std::stoull(v)) : fallback;
}

class NullPageChannel : public PageChannel {
public:
    bool send(const Json&) override { return true; }
    bool send_bytes(std::span<const std::uint8_t>) override { return true; }
};

// The shared backend with the calls this benchmark repeats.
struct Backend : quillon::bench::Backend {
    Backend() { channel = std::make_shared<NullPageChannel>(); }

    std::string connect(const std::string& port) { return connect_fixture(port); }

    void must(const std::string& name, Json args) {
        args["onProgress"] = Json{{channel_key, 1}};
        auto done = call(name, args);
        if (!done) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), done.error().c_str());
            std::exit(1);
        }
    }
};

// Milliseconds from `transfer_cancel` to the answer of the transfer command, which is
// cancelled 150 ms after it started (well before its end on the long link).
double cancel_ms(Backend& b, const std::string& name, Json args) {
    args["onProgress"] = Json{{channel_key, 1}};
    std::promise<Result<Json>> done;
    auto answer = done.get_future();
    b.table.dispatch(
        name, args, [&b](std::uint64_t) { return b.channel; }, b.context, b.pool,
        [&](Result<Json> r) { done.set_value(std::move(r)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto start = Clock::now();
    b.must("transfer_cancel", Json::object());
    const Result<Json> result = answer.get();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (result || result.error() != transfer_cancelled) {
        std::fprintf(stderr, "%s was not cancelled: %s\n", name.c_str(),
                     result ? "it finished" : result.error().c_str());
        std::exit(1);
    }
    return ms;
}

double seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time (user and system) of this process, or of its finished children.
double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto value = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return value(usage.ru_utime) + value(usage.ru_stime);
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// OpenSSH's options for the fixture: key, known hosts, no questions.
std::string openssh_options() {
    return "-q -o BatchMode=yes -o UserKnownHostsFile=" + quote(env("QL_KNOWN_HOSTS")) + " -i " +
           quote(env("QL_KEY_ED25519"));
}

// The same for a relay in front of the fixture's server on `server_port`: the host key is
// checked as the server's own.
std::string relayed_openssh_options(const std::string& server_port) {
    return openssh_options() + " -o HostKeyAlias=" + quote("[" + env("QL_SSH_HOST") + "]:" + server_port);
}

std::string target() { return env("QL_TEST_USER") + "@" + env("QL_SSH_HOST"); }

// An OpenSSH master connection to the fixture's server on `port`, opened before any timing, so
// OpenSSH's commands run warm as Quillon's open session does; closed when the object goes.
class WarmMaster {
public:
    // `options` are the ssh options of the connection (by default openssh_options()).
    explicit WarmMaster(std::string port, std::string options = openssh_options())
        : port_(std::move(port)),
          options_(std::move(options)),
          socket_((fs::temp_directory_path() / ("ql-bench-master-" + port_)).string()) {
        shell("ssh " + options_ + " -p " + port_ + " -M -S " + quote(socket_) +
              " -o ControlPersist=yes -fN " + target());
    }
    ~WarmMaster() {
        std::system(("ssh -q -S " + quote(socket_) + " -O exit " + target() + " 2>/dev/null").c_str());
    }
    WarmMaster(const WarmMaster&) = delete;
    WarmMaster& operator=(const WarmMaster&) = delete;

    // The connection's options, reusing this connection.
    std::string options() const { return options_ + " -o ControlPath=" + quote(socket_); }

private:
    std::string port_;
    std::string options_;
    std::string socket_;
};

void write_random_file(const fs::path& path, std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t written = 0; written < size;) {
        for (auto& value : block) value = generator();
        const std::size_t count = std::min(size - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count));
        written += count;
    }
}

bool part_wanted(const char* part) {
    const char* parts = std::getenv("QL_BENCH_PARTS");
    if (!parts || !*parts) return true;
    const std::string list = "," + std::string(parts) + ",";
    return list.find("," + std::string(part) + ",") != std::string::npos;
}

void report(const char* what, double ours, const char* tool, double theirs) {
    std::printf("%-34s quillon %7.2f s, %-16s %7.2f s, ratio %.2f\n", what, ours, tool, theirs,
                ours / theirs);
}

}  // namespace

int main() {
    const std::size_t file_mb = env_number("QL_BENCH_FILE_MB", 256);
    const std::size_t tree_files = env_number("QL_BENCH_TREE_FILES", 10000);
    const fs::path dir = fs::temp_directory_path() / ("ql-transfer-bench-" + std::to_string(::getpid()));
    const std::string remote = env("QL_TEST_HOME") + "/transfer-bench-" + std::to_string(::getpid());
    const std::string sftp_port = env("QL_SSHD_PORT");
    const std::string shell_port = env("QL_SSHD_NOSFTP_PORT");
    fs::create_directories(dir / "local");

    Backend b;
    b.paths = Paths{dir / "config", dir / "home", dir / "tmp"};
    const std::string sftp_session = b.connect(sftp_port);
    const std::string scp_session = b.connect(shell_port);
    b.must("fs_mkdir", Json{{"sessionId", sftp_session}, {"path", remote}});

    const fs::path big = dir / "local" / "big";
    write_random_file(big, file_mb << 20, 1);
    const std::string remote_big = remote + "/big";
    const fs::path back = dir / "local" / "back";
    std::printf("file: %zu MiB; folder: %zu files of 1 KiB in 100 folders\n", file_mb, tree_files);

    // Single files: OpenSSH first in each round, so both read a file the page cache holds;
    // the best round of each counts.
    const std::size_t rounds = std::max<std::size_t>(1, env_number("QL_BENCH_ROUNDS", 3));
    // Each run starts with no file at the destination (`target`): replacing a large file costs
    // the kernel time to drop its pages, which would fall on whichever run came second. The
    // server runs on this machine, so its files are removed here directly.
    auto compare = [&](const char* what, const char* tool, const fs::path& target,
                       const std::function<void()>& theirs, const std::function<void()>& ours) {
        double best_theirs = 1e300;
        double best_ours = 1e300;
        const double children_before = cpu_seconds(RUSAGE_CHILDREN);
        const double self_before = cpu_seconds(RUSAGE_SELF);
        double theirs_cpu = 0;
        for (std::size_t i = 0; i < rounds; ++i) {
            fs::remove(target);
            best_theirs = std::min(best_theirs, seconds(theirs));
            theirs_cpu = cpu_seconds(RUSAGE_CHILDREN) - children_before;
            fs::remove(target);
            best_ours = std::min(best_ours, seconds(ours));
        }
        report(what, best_ours, tool, best_theirs);
        // The client's own processor time per round, ours against OpenSSH's processes (on the
        // long link ours includes the relay's, which runs in this process).
        const double ours_cpu = cpu_seconds(RUSAGE_SELF) - self_before;
        std::printf("%-34s client CPU per round: quillon %.2f s, %s %.2f s\n", "", ours_cpu / rounds, tool,
                    theirs_cpu / rounds);
    };
    auto transfer = [&](const char* command, const std::string& session, const std::string& remote_path,
                        const fs::path& local) {
        b.must(command, Json{{"sessionId", session}, {"remote", remote_path}, {"local", local.string()}});
    };

    // OpenSSH's side runs over warm master connections, as Quillon's on open sessions.
    const WarmMaster sftp_master(sftp_port);
    const WarmMaster shell_master(shell_port);
    const std::string sftp_cmd =
        "sftp " + sftp_master.options() + " -P " + sftp_port + " -b - " + target() + " >/dev/null";
    if (part_wanted("sftp")) {
        compare(
            "upload, SFTP mode", "sftp", remote_big,
            [&] { shell("echo " + quote("put " + big.string() + " " + remote_big) + " | " + sftp_cmd); },
            [&] { transfer("fs_upload", sftp_session, remote_big, big); });
        compare(
            "download, SFTP mode", "sftp", back,
            [&] { shell("echo " + quote("get " + remote_big + " " + back.string()) + " | " + sftp_cmd); },
            [&] { transfer("fs_download", sftp_session, remote_big, back); });
    }

    // Legacy SCP protocol (-O) on the server without SFTP, as our SCP mode speaks it.
    const std::string scp_cmd = "scp -O " + shell_master.options() + " -P " + shell_port + " ";
    if (part_wanted("scp")) {
        compare(
            "upload, SCP mode", "scp -O", remote_big,
            [&] { shell(scp_cmd + quote(big.string()) + " " + quote(target() + ":" + remote_big)); },
            [&] { transfer("fs_upload", scp_session, remote_big, big); });
        compare(
            "download, SCP mode", "scp -O", back,
            [&] { shell(scp_cmd + quote(target() + ":" + remote_big) + " " + quote(back.string())); },
            [&] { transfer("fs_download", scp_session, remote_big, back); });
    }
    // The same over a link with a round trip of QL_BENCH_RTT_MS (default 25), through a relay
    // that delays each direction by half of it; QL_BENCH_LINK_MB sets the file (default 64 MiB).
    if (part_wanted("link")) {
        const double rtt_ms = static_cast<double>(env_number("QL_BENCH_RTT_MS", 25));
        const auto one_way = std::chrono::microseconds(static_cast<long long>(rtt_ms * 500));
        quillon::bench::DelayProxy sftp_link(static_cast<std::uint16_t>(std::stoi(sftp_port)), one_way);
        quillon::bench::DelayProxy shell_link(static_cast<std::uint16_t>(std::stoi(shell_port)), one_way);
        const std::string far_sftp = b.connect(std::to_string(sftp_link.port()));
        const std::string far_scp = b.connect(std::to_string(shell_link.port()));
        const fs::path medium = dir / "local" / "medium";
        write_random_file(medium, env_number("QL_BENCH_LINK_MB", 64) << 20, 2);
        const std::string remote_medium = remote + "/medium";
        const WarmMaster far_sftp_master(std::to_string(sftp_link.port()),
                                         relayed_openssh_options(sftp_port));
        const WarmMaster far_shell_master(std::to_string(shell_link.port()),
                                          relayed_openssh_options(shell_port));
        const std::string far_sftp_cmd = "sftp " + far_sftp_master.options() + " -P " +
                                         std::to_string(sftp_link.port()) + " -b - " + target() +
                                         " >/dev/null";
        const std::string far_scp_cmd =
            "scp -O " + far_shell_master.options() + " -P " + std::to_string(shell_link.port()) + " ";
        std::printf("long link: %.0f ms round trip, %zu MiB\n", rtt_ms, env_number("QL_BENCH_LINK_MB", 64));
        compare(
            "upload, SFTP mode, long link", "sftp", remote_medium,
            [&] {
                shell("echo " + quote("put " + medium.string() + " " + remote_medium) + " | " + far_sftp_cmd);
            },
            [&] { transfer("fs_upload", far_sftp, remote_medium, medium); });
        compare(
            "download, SFTP mode, long link", "sftp", back,
            [&] {
                shell("echo " + quote("get " + remote_medium + " " + back.string()) + " | " + far_sftp_cmd);
            },
            [&] { transfer("fs_download", far_sftp, remote_medium, back); });
        compare(
            "download, SCP mode, long link", "scp -O", back,
            [&] { shell(far_scp_cmd + quote(target() + ":" + remote_medium) + " " + quote(back.string())); },
            [&] { transfer("fs_download", far_scp, remote_medium, back); });
        // How soon a transfer stops on this link once it is cancelled.
        const auto cancel_line = [&](const char* what, const std::string& name, const Json& args) {
            std::printf("cancel, %s, long link: %.0f ms\n", what, cancel_ms(b, name, args));
        };
        fs::remove(back);
        cancel_line("download, SFTP mode", "fs_download",
                    Json{{"sessionId", far_sftp}, {"remote", remote_medium}, {"local", back.string()}});
        cancel_line("download, SCP mode", "fs_download",
                    Json{{"sessionId", far_scp}, {"remote", remote_medium}, {"local", back.string()}});
        cancel_line(
            "upload, SFTP mode", "fs_upload",
            Json{{"sessionId", far_sftp}, {"local", medium.string()}, {"remote", remote + "/cancelled"}});
        cancel_line("folder download", "fs_download_tree",
                    Json{{"sessionId", far_sftp},
                         {"remotes", {remote_medium}},
                         {"localDir", (dir / "local" / "down").string()}});
        shell("mkdir -p " + quote(remote + "/up"));
        cancel_line(
            "folder upload", "fs_upload_tree",
            Json{{"sessionId", far_scp}, {"locals", {medium.string()}}, {"remoteDir", remote + "/up"}});
        // What the cancelled transfers kept or left.
        shell("rm -rf " + quote((dir / "local").string()) + "/.back.ql-part-resume* " + quote(remote) +
              "/.cancelled.ql-part-resume* " + quote((dir / "local" / "down").string()) + " " +
              quote(remote + "/up"));
        fs::remove(medium);
        b.must("ssh_disconnect", Json{{"sessionId", far_sftp}});
        b.must("ssh_disconnect", Json{{"sessionId", far_scp}});
    }
    fs::remove(big);
    fs::remove(back);

    // A folder of small files.
    if (part_wanted("tree")) {
        double ours = 0;
        const fs::path tree = dir / "local" / "tree";
        for (std::size_t i = 0; i < tree_files; ++i) {
            const fs::path folder = tree / ("d" + std::to_string(i % 100));
            if (i < 100) fs::create_directories(folder);
            write_random_file(folder / ("f" + std::to_string(i)), 1024, static_cast<unsigned>(i));
        }
        const std::string ssh_cmd =
            "ssh " + sftp_master.options() + " -p " + sftp_port + " " + target() + " ";
        const std::string scp_r = "scp -r " + sftp_master.options() + " -P " + sftp_port + " ";
        auto clean_remote = [&] { shell("rm -rf " + quote(remote + "/tree")); };
        auto clean_local = [&] {
            fs::remove_all(dir / "local" / "down");
            fs::create_directories(dir / "local" / "down");
        };

        const double tar_up = seconds([&] {
            shell("tar -cf - -C " + quote((dir / "local").string()) + " tree | " + ssh_cmd +
                  quote("tar -xf - -C " + quote(remote)));
        });
        clean_remote();
        const double scp_up =
            seconds([&] { shell(scp_r + quote(tree.string()) + " " + quote(target() + ":" + remote)); });
        clean_remote();
        ours = seconds([&] {
            b.must("fs_upload_tree",
                   Json{{"sessionId", sftp_session}, {"locals", {tree.string()}}, {"remoteDir", remote}});
        });
        report("folder upload", ours, "tar | ssh tar", tar_up);
        report("folder upload", ours, "scp -r", scp_up);

        clean_local();
        const double tar_down = seconds([&] {
            shell(ssh_cmd + quote("tar -cf - -C " + quote(remote) + " tree") + " | tar -xf - -C " +
                  quote((dir / "local" / "down").string()));
        });
        clean_local();
        const double scp_down = seconds([&] {
            shell(scp_r + quote(target() + ":" + remote + "/tree") + " " +
                  quote((dir / "local" / "down").string()));
        });
        clean_local();
        ours = seconds([&] {
            b.must("fs_download_tree", Json{{"sessionId", sftp_session},
                                            {"remotes", {remote + "/tree"}},
                                            {"localDir", (dir / "local" / "down").string()}});
        });
        report("folder download", ours, "ssh tar | tar", tar_down);
        report("folder download", ours, "scp -r", scp_down);
    }

    shell("rm -rf " + quote(remote));
    fs::remove_all(dir);
    return 0;
}
