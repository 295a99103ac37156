// Shell output throughput and keystroke echo latency through Quillon's shell commands,
// next to OpenSSH's `ssh -tt` on the same server. Needs the fixtures' environment.
#include "bench_support.h"
#include "core/page_channel.h"
#include "servers/catalogue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quillon;
using namespace quillon::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Prints only when QL_BENCH_DEBUG is set, whatever its value.
void step(const char* what) {
    if (std::getenv("QL_BENCH_DEBUG")) std::fprintf(stderr, "bench: %s\n", what);
}

// Counts bytes and remembers the tail, so the bench can wait for a marker.
class CountingPageChannel : public PageChannel {
public:
    // JSON messages are dropped; only raw bytes count toward throughput.
    bool send(const Json&) override { return true; }
    // The tail keeps the last 4096 bytes, so a marker split across two calls is still found while
    // memory stays bounded; notify_all wakes wait_for to test again.
    bool send_bytes(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        total_ += bytes.size();
        tail_.append(bytes.begin(), bytes.end());
        if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 4096);
        changed_.notify_all();
        return true;
    }
    // Returns false if the marker has not appeared in the tail when the timeout runs out.
    bool wait_for(const std::string& marker, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return tail_.find(marker) != std::string::npos; });
    }
    // Called before each timed phase so the count and tail cover only that phase.
    void reset() {
        std::lock_guard lock(mutex_);
        total_ = 0;
        tail_.clear();
    }
    std::size_t total() {
        std::lock_guard lock(mutex_);
        return total_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t total_ = 0;
    std::string tail_;
};

// Takes a copy to sort; for an even count it picks the upper middle, so 100 samples give index 50.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Markers are typed with a break in them, so only the command's output can match, never the
// terminal's echo of the typed line.
std::string flood_command() {
    // QL_BENCH_BYTES is passed to head as text; by default 200000000 zero bytes become one base64
    // line of 266666668 characters, and the empty quotes let the shell print FLOOD-DONE.
    const char* bytes = std::getenv("QL_BENCH_BYTES");
    return std::string("head -c ") + (bytes ? bytes : "200000000") +
           " /dev/zero | base64 -w 0; echo; echo FLOOD\"\"-DONE\n";
}

struct Measures {
    double mb_per_s;
    double echo_ms;
};

Measures measure_quillon(const std::string& dir) {
    Backend b;
    b.paths = Paths{dir + "/config", dir + "/home", dir + "/tmp"};
    const std::string session = b.connect_fixture(env("QL_SSHD_PORT"));
    auto output = std::make_shared<CountingPageChannel>();
    b.channel = output;
    // Backend hands the same channel out for every channel argument, so the shell's output reaches
    // output->send_bytes.
    auto shell =
        b.call("shell_open",
               Json{{"sessionId", session}, {"cols", 200}, {"rows", 50}, {"onData", {{"__channel", 1}}}});
    if (!shell) {
        std::fprintf(stderr, "shell_open: %s\n", shell.error().c_str());
        std::exit(1);
    }
    auto type = [&](const std::string& text) {
        auto written =
            b.call("shell_write",
                   Json{{"shellId", *shell}, {"data", std::vector<std::uint8_t>(text.begin(), text.end())}});
        if (!written) {
            std::fprintf(stderr, "shell_write: %s\n", written.error().c_str());
            std::exit(1);
        }
    };
    // Turning off echo and the prompt leaves only command output in the stream, so the flood count
    // is not inflated by echoed input.
    type("stty -echo; PS1=''; echo RE\"\"ADY\n");
    output->wait_for("READY", std::chrono::seconds(10));
    step("quillon ready");
    // Clears the READY text so total() counts only the flood.
    output->reset();
    const auto start = Clock::now();
    type(flood_command());
    output->wait_for("FLOOD-DONE", std::chrono::seconds(300));
    step("quillon flood done");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The total includes the base64 line, its newlines and the FLOOD-DONE line; a MB here is 1e6
    // bytes.
    const double mb = output->total() / 1e6;

    // Echo is turned back on so each typed key comes back; the pause lets the shell process stty
    // before the first sample.
    type("stty echo\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> samples;
    for (int i = 0; i < 100; ++i) {
        // Keys cycle through a to z, so i = 27 types 'b'.
        const std::string key(1, static_cast<char>('a' + i % 26));
        output->reset();
        const auto sent = Clock::now();
        type(key);
        // A key not echoed within 5 s is recorded as about 5000 ms; the median limits how much
        // such outliers move the result.
        output->wait_for(key, std::chrono::seconds(5));
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    type(std::string("\x15") + "exit\n");  // Ctrl-U clears the line first
    return {mb / seconds, median(samples)};
}

// OpenSSH's client with a PTY, driven over pipes.
Measures measure_openssh() {
    // to_child feeds ssh's standard input; from_child carries both its standard output and
    // standard error.
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::exit(1);
    const pid_t pid = ::fork();
    // In the child, -tt forces a PTY even though standard input is a pipe; if exec fails, the
    // child exits with 127.
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::dup2(from_child[1], 2);
        const std::string port = env("QL_SSHD_PORT");
        const std::string target = env("QL_TEST_USER") + "@" + env("QL_SSH_HOST");
        const std::string key = env("QL_KEY_ED25519");
        const std::string known = "UserKnownHostsFile=" + env("QL_KNOWN_HOSTS");
        ::execlp("ssh", "ssh", "-tt", "-q", "-o", "BatchMode=yes", "-o", known.c_str(), "-i", key.c_str(),
                 "-p", port.c_str(), target.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    std::atomic<std::size_t> total = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::string tail;
    // Mirrors CountingPageChannel for the pipe; the loop ends when read returns 0 after ssh exits
    // and its end of the pipe closes.
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(from_child[0], buffer, sizeof buffer)) > 0) {
            std::lock_guard lock(mutex);
            total += static_cast<std::size_t>(n);
            tail.append(buffer, static_cast<std::size_t>(n));
            if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
            changed.notify_all();
        }
    });
    auto wait_for = [&](const std::string& marker) {
        std::unique_lock lock(mutex);
        // Every wait here shares one 300 s timeout, unlike the 10 s and 5 s waits on Quillon's
        // side.
        changed.wait_for(lock, std::chrono::seconds(300),
                         [&] { return tail.find(marker) != std::string::npos; });
    };
    auto reset = [&] {
        std::lock_guard lock(mutex);
        total = 0;
        tail.clear();
    };
    auto type = [&](const std::string& text) {
        // The byte count write returns is not checked.
        [[maybe_unused]] auto n = ::write(to_child[1], text.data(), text.size());
    };
    type("stty -echo; PS1=''; echo RE\"\"ADY\n");
    wait_for("READY");
    step("ssh ready");
    reset();
    const auto start = Clock::now();
    type(flood_command());
    wait_for("FLOOD-DONE");
    step("ssh flood done");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double mb = total / 1e6;
    type("stty echo\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> samples;
    for (int i = 0; i < 100; ++i) {
        const std::string key(1, static_cast<char>('a' + i % 26));
        reset();
        const auto sent = Clock::now();
        type(key);
        wait_for(key);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    ::close(to_child[1]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // Joined only after waitpid, once ssh is gone and the reader has seen end of file.
    reader.join();
    return {mb / seconds, median(samples)};
}

}  // namespace

// Quillon is measured first, then OpenSSH, each with its own connection to the same server port.
int main() {
    const std::string dir =
        std::filesystem::temp_directory_path() / ("ql-bench-" + std::to_string(::getpid()));
    const Measures ours = measure_quillon(dir);
    const Measures theirs = measure_openssh();
    std::filesystem::remove_all(dir);
    // For throughput a ratio above 1 means Quillon is faster; for echo latency a ratio below 1
    // does.
    std::printf("shell output throughput: quillon %.1f MB/s, ssh -tt %.1f MB/s, ratio %.2f\n", ours.mb_per_s,
                theirs.mb_per_s, ours.mb_per_s / theirs.mb_per_s);
    std::printf("keystroke echo (median of 100): quillon %.3f ms, ssh -tt %.3f ms, ratio %.2f\n",
                ours.echo_ms, theirs.echo_ms, ours.echo_ms / theirs.echo_ms);
    return 0;
}
