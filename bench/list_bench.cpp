// fs_list of a folder with many entries, over SFTP and in shell mode, next to OpenSSH's
// `sftp -b` running `ls -l` on the same folder. Needs the fixtures' environment.
#include "bench_support.h"
#include "servers/catalogue.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <unistd.h>

using namespace quillon;
using namespace quillon::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Best of three: the first listing also warms the server's caches.
double best_of_three(const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// The entries of a listing's text, counted without parsing it (names are escaped, so the key
// stands only where an entry starts).
std::size_t count_entries(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("{\"name\":"); at != std::string::npos;
         at = text.find("{\"name\":", at + 1))
        ++count;
    return count;
}

double list_with_quillon(Backend& b, const std::string& env_port, const std::string& folder,
                         std::size_t expect) {
    const std::string session = b.connect_fixture(env(env_port.c_str()));
    return best_of_three([&] {
        auto listing = b.call("fs_list", Json{{"sessionId", session}, {"path", folder}});
        if (!listing || count_entries(json_text(*listing)) != expect) {
            std::fprintf(stderr, "fs_list: %s\n", listing ? "wrong entry count" : listing.error().c_str());
            std::exit(1);
        }
    });
}

double list_with_sftp(const std::string& folder) {
    const std::string batch = std::filesystem::temp_directory_path() / "ql-list-bench.batch";
    std::ofstream(batch) << "ls -l " << folder << "\n";
    const std::string command = "sftp -q -b " + batch +
                                " -o BatchMode=yes -o UserKnownHostsFile=" + env("QL_KNOWN_HOSTS") + " -i " +
                                env("QL_KEY_ED25519") + " -P " + env("QL_SSHD_PORT") + " " +
                                env("QL_TEST_USER") + "@" + env("QL_SSH_HOST") + " > /dev/null";
    return best_of_three([&] {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "sftp failed\n");
            std::exit(1);
        }
    });
}

}  // namespace

int main() {
    const std::size_t count =
        std::getenv("QL_BENCH_ENTRIES") ? std::stoul(std::getenv("QL_BENCH_ENTRIES")) : 100000;
    const std::string folder = env("QL_TEST_HOME") + "/list-bench";
    // Made on the server side by its own user, so the listing sees ordinary files.
    const std::string make = "su -s /bin/sh " + env("QL_TEST_USER") + " -c 'mkdir -p " + folder + " && cd " +
                             folder + " && seq 1 " + std::to_string(count) + " | xargs touch'";
    if (std::system(make.c_str()) != 0) return 1;

    const std::string dir =
        std::filesystem::temp_directory_path() / ("ql-list-bench-" + std::to_string(::getpid()));
    Backend b;
    b.paths = Paths{dir + "/config", dir + "/home", dir + "/tmp"};
    const double sftp_mode = list_with_quillon(b, "QL_SSHD_PORT", folder, count);
    const double shell_mode = list_with_quillon(b, "QL_SSHD_NOSFTP_PORT", folder, count);
    const double openssh = list_with_sftp(folder);
    std::filesystem::remove_all(dir);
    std::system(("rm -rf " + folder).c_str());

    std::printf("fs_list of %zu entries: sftp mode %.3f s, shell mode %.3f s, sftp -b ls -l %.3f s\n", count,
                sftp_mode, shell_mode, openssh);
    std::printf("ratios to OpenSSH sftp (lower is faster): sftp mode %.2f, shell mode %.2f\n",
                sftp_mode / openssh, shell_mode / openssh);
    return 0;
}
