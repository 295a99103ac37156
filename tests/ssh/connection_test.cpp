// Pieces of the connection that need no server: key decoding and the TCP connect.
#include "platform/net.h"
#include "ssh/connection.h"
#include "support/file_text.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using quillon::testing::SilentListener;
namespace fs = std::filesystem;

TEST(PrivateKeys, AnEncryptedKeyWithoutAPassphraseFailsWithoutAskingOnTheTerminal) {
    const fs::path folder = fs::temp_directory_path() / ("ql-keys-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    struct Case {
        std::string format;
        std::string header;
    };
    // The PEM forms are decrypted by OpenSSL, which asks on the terminal when it has nothing.
    const std::vector<Case> cases = {{"PEM", "BEGIN EC PRIVATE KEY"},
                                     {"PKCS8", "BEGIN ENCRYPTED PRIVATE KEY"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path key = folder / ("id_" + c.format);
        ASSERT_EQ(
            std::system(
                ("ssh-keygen -q -t ecdsa -m " + c.format + " -N secret-words -f " + key.string()).c_str()),
            0);
        const std::string text = quillon::testing::read_file(key);
        ASSERT_NE(text.find(c.header), std::string::npos) << text;

        // The decoding runs in a child whose controlling terminal is ours to watch.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(::grantpt(terminal), 0);
        ASSERT_EQ(::unlockpt(terminal), 0);
        const std::string terminal_name = ::ptsname(terminal);
        int result_pipe[2];
        ASSERT_EQ(::pipe(result_pipe), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            const int own = ::open(terminal_name.c_str(), O_RDWR);
            ::ioctl(own, TIOCSCTTY, 0);
            ::dup2(own, 0);
            ::dup2(own, 1);
            ::dup2(own, 2);
            auto decoded = decode_private_key(text, std::nullopt);
            const std::string answer = decoded ? "decoded" : decoded.error();
            [[maybe_unused]] auto n = ::write(result_pipe[1], answer.data(), answer.size());
            ::_exit(0);
        }
        ::close(result_pipe[1]);

        // Whatever the child writes on its terminal, and its answer, within 10 s.
        std::string shown;
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            pollfd fds[2] = {{terminal, POLLIN, 0}, {result_pipe[0], POLLIN, 0}};
            ::poll(fds, 2, 100);
            char buffer[256];
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(terminal, buffer, sizeof buffer);
                if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                ssize_t n;
                while ((n = ::read(result_pipe[0], buffer, sizeof buffer)) > 0)
                    answer.append(buffer, static_cast<std::size_t>(n));
                answered = true;
            }
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(result_pipe[0]);
        ::close(terminal);
        EXPECT_TRUE(answered) << "still waiting; the terminal shows: " << shown;
        EXPECT_EQ(shown.find("phrase"), std::string::npos) << shown;
        EXPECT_EQ(answer, "the key could not be decoded; it may need a passphrase");

        // With its passphrase it decodes.
        EXPECT_TRUE(decode_private_key(text, std::string("secret-words")));
    }
    fs::remove_all(folder);
}

namespace {

void ignore_signal(int) {}

}  // namespace

TEST(TcpConnect, ASignalDuringTheWaitIsNotTakenForAConnection) {
    // A listener whose queue is full drops further handshakes, so a connect to it stays in
    // progress: the client keeps waiting for an answer that never comes.
    SilentListener listener(0);
    ASSERT_TRUE(listener.ok());
    listener.fill();

    struct sigaction action {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: a waiting call returns EINTR
    struct sigaction previous {};
    ::sigaction(SIGUSR1, &action, &previous);

    std::atomic<bool> done{false};
    NetResult<OsHandle> connected = NetError{NetError::Kind::Failed, "not run"};
    std::thread connecting([&] {
        connected = open_tcp_connection("127.0.0.1", listener.port(),
                                        std::chrono::steady_clock::now() + std::chrono::milliseconds(1'500));
        done = true;
    });
    // Signals keep arriving while it waits.
    const pthread_t target = connecting.native_handle();
    while (!done) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    connecting.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_FALSE(connected) << "descriptor " << (*connected).get();
    EXPECT_TRUE(connected.timed_out()) << (connected ? "" : connected.error().text);
}
