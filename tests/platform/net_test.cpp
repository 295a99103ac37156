// The platform's sockets, handles and wake-ups, on loopback.
#include "platform/agent_socket.h"
#include "platform/net.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using quillon::testing::SilentListener;
namespace fs = std::filesystem;

namespace {

// A zero timeout makes poll return at once, so this reports readability without blocking.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// fcntl fails with EBADF only when fd is not an open descriptor, so any other result counts as
// open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes a single read_some call of up to size bytes and shrinks the string to the count read. End
// of stream gives "", and an error comes back as text so a comparison shows it.
std::string read_text(const OsHandle& handle, std::size_t size) {
    std::string out(size, '\0');
    auto n = read_some(handle, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
    if (!n) return "error: " + n.error();
    out.resize(*n);
    return out;
}

}  // namespace

// The refused case uses a free port that nothing listens on. The empty host fails in the resolver,
// whose text varies, so only a non-empty text is required there.
TEST(TcpConnect, OutcomesTellAConnectionARefusalAndAResolverFailureApart) {
    SilentListener listener(4);
    ASSERT_TRUE(listener.ok());
    struct Case {
        std::string name;
        std::string host;
        std::uint16_t port;
        bool connects;
        std::string error;  // when it does not connect; empty: any text
    };
    const std::vector<Case> cases = {
        {"listening", "127.0.0.1", listener.port(), true, ""},
        {"refused", "127.0.0.1", quillon::testing::free_port(), false, "Connection refused"},
        {"unresolvable", "", 22, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connected =
            open_tcp_connection(c.host, c.port, std::chrono::steady_clock::now() + std::chrono::seconds(10));
        // The error text is printed only on failure, when there is one to read.
        ASSERT_EQ(connected.ok(), c.connects) << (connected ? "" : connected.error().text);
        if (!c.connects) {
            EXPECT_FALSE(connected.timed_out());
            EXPECT_EQ(connected.error().kind, NetError::Kind::Failed);
            EXPECT_FALSE(connected.error().text.empty());
            if (!c.error.empty()) {
                EXPECT_EQ(connected.error().text, c.error);
            }
            continue;
        }
        // Ready for an event loop: non-blocking, no-delay on, kept from child processes.
        const int fd = connected->get();
        int no_delay = 0;
        socklen_t length = sizeof no_delay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
        EXPECT_NE(no_delay, 0);
        EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(closes_on_exec(fd));
        sockaddr_in local{};
        socklen_t local_length = sizeof local;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length), 0);
        // socket_local_port must agree with the port that getsockname gives, and must not be zero.
        EXPECT_EQ(socket_local_port(fd), ntohs(local.sin_port));
        EXPECT_NE(socket_local_port(fd), 0);
    }
}

TEST(OsHandle, ClosesWhatItOwnsAndAMovedFromHandleHoldsNothing) {
    auto pair = socket_pair();
    ASSERT_TRUE(pair) << pair.error();
    const int first = pair->first.get();
    const int second = pair->second.get();

    // Moving out leaves the source empty, which tests false.
    OsHandle moved = std::move(pair->first);
    EXPECT_FALSE(pair->first);
    EXPECT_EQ(moved.get(), first);
    moved = std::move(pair->second);  // closes `first`, takes `second`
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));

    // release hands the descriptor out without closing it, so the later reset of the now-empty
    // handle leaves it open.
    const int released = moved.release();
    EXPECT_FALSE(moved);
    moved.reset();
    EXPECT_TRUE(is_open(released));
    { OsHandle owner(released, OsHandle::Kind::Socket); }
    EXPECT_FALSE(is_open(released));
}

TEST(SocketPair, CarriesBytesBothWaysAndEndsWhenOneSideShutsDown) {
    auto pair = socket_pair();
    ASSERT_TRUE(pair) << pair.error();
    auto& [first, second] = *pair;
    EXPECT_TRUE(closes_on_exec(first.get()));
    EXPECT_TRUE(closes_on_exec(second.get()));

    ASSERT_TRUE(write_all(first, bytes("hello")));
    EXPECT_EQ(read_text(second, 64), "hello");
    ASSERT_TRUE(write_all(second, bytes("back")));
    EXPECT_EQ(read_text(first, 64), "back");

    // A reader blocked on one end gets the end of the stream when the other is shut down.
    std::string seen = "not read";
    // The lambda names `first` anew: clang 14 cannot capture a structured binding.
    std::thread reader([&, &reading = first] { seen = read_text(reading, 64); });
    // Shutting down the other end gives the blocked reader end of stream, so read_text returns "".
    shutdown_socket(second.get());
    reader.join();
    EXPECT_EQ(seen, "");
}

TEST(SocketPair, WritingToAGonePeerIsAnErrorAndNoSignal) {
    // The default action of SIGPIPE ends the process: reaching the checks is the point.
    auto pair = socket_pair();
    ASSERT_TRUE(pair) << pair.error();
    // Closing the peer's end first means the large write reaches a gone peer.
    pair->second.reset();
    const std::string big(256 * 1024, 'x');  // more than the socket buffers take
    auto written = write_all(pair->first, bytes(big));
    ASSERT_FALSE(written);
    // The failure text is the system's text for EPIPE.
    EXPECT_EQ(written.error(), std::strerror(EPIPE));
}

TEST(Waker, AWakeMakesTheReadEndReadableUntilDrained) {
    auto waker = Waker::create();
    ASSERT_TRUE(waker) << waker.error();
    const int fd = waker->read_end();
    EXPECT_TRUE(closes_on_exec(fd));
    EXPECT_FALSE(readable(fd));

    // Two wakes before one drain still need only that one drain to clear the read end.
    waker->wake();
    waker->wake();
    EXPECT_TRUE(readable(fd));
    waker->drain();
    EXPECT_FALSE(readable(fd));

    // Wakes that nobody takes never block the waking thread.
    for (int i = 0; i < 200'000; ++i) waker->wake();
    // After 200000 wakes the read end is readable, and a single drain still empties it.
    EXPECT_TRUE(readable(fd));
    waker->drain();
    EXPECT_FALSE(readable(fd));

    // wait blocks until the other thread wakes it. The read end is no longer readable afterwards,
    // so wait also drains it.
    std::thread waking([&] { waker->wake(); });
    waker->wait();
    waking.join();
    EXPECT_FALSE(readable(fd));
}

TEST(AgentSocket, OpensTheSocketOrSaysWhyNot) {
    const fs::path folder = fs::temp_directory_path() / ("ql-agent-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path path = folder / "agent.sock";
    // A listening Unix socket at path, so the first case has something to connect to.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most size minus one bytes, leaving the last byte of the zeroed address as the
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    struct Case {
        std::string where;
        std::string error;  // empty: it opens
    };
    // The cases are: the live socket, an empty setting, a path with no socket, and a path longer
    // than sun_path holds.
    const std::vector<Case> cases = {
        {path.string(), ""},
        {"", "SSH_AUTH_SOCK is not set"},
        {(folder / "missing.sock").string(), std::strerror(ENOENT)},
        {"/" + std::string(200, 'a'), "agent socket path is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        auto opened = open_agent_connection(c.where);
        if (!c.error.empty()) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), c.error);
            continue;
        }
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(closes_on_exec(opened->get()));
        // Accepts the connection that open_agent_connection just made, then checks that bytes
        // written on it arrive.
        const OsHandle accepted(::accept(listener, nullptr, nullptr), OsHandle::Kind::Socket);
        ASSERT_TRUE(accepted);
        ASSERT_TRUE(write_all(*opened, bytes("request")));
        EXPECT_EQ(read_text(accepted, 64), "request");
    }
    ::close(listener);
    fs::remove_all(folder);
}
