/*
 * The Linux half of the network layer. It resolves with getaddrinfo, makes non-blocking connects
 * waited on with poll against a deadline, listens and accepts on loopback, offers shutdown and
 * close helpers, and builds the Waker from a pipe. Each socket is created close-on-exec and
 * wrapped in an OsHandle at once, so every early return closes it. connect_tcp and
 * accept_connection both turn on TCP_NODELAY before handing a socket over.
 */
#include "platform/net.h"

#include "core/os_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {

namespace {

NetError failed(std::string text) { return NetError{NetError::Kind::Failed, std::move(text)}; }

OsHandle socket_handle(int fd) { return OsHandle(fd, OsHandle::Kind::Socket); }

}  // namespace

namespace detail {

NetResult<std::vector<TcpAddress>> resolve_tcp(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    // AF_UNSPEC returns IPv4 and IPv6 addresses alike, and SOCK_STREAM limits the list to one
    // entry per address.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The port goes in as a decimal service string: 443 becomes "443".
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) return failed(::gai_strerror(rc));
    std::vector<TcpAddress> out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        // An address longer than the 128-byte buffer is skipped rather than cut short.
        if (a->ai_addrlen > sizeof(TcpAddress::bytes)) continue;
        TcpAddress address;
        std::memcpy(address.bytes, a->ai_addr, a->ai_addrlen);
        address.length = static_cast<std::uint32_t>(a->ai_addrlen);
        out.push_back(address);
    }
    ::freeaddrinfo(found);
    // The list may be empty, in which case connect_tcp fails with "no address".
    return out;
}

// Connects to the first address that answers; the socket is left non-blocking with no-delay on.
NetResult<OsHandle> connect_tcp(const std::vector<TcpAddress>& addresses,
                                std::chrono::steady_clock::time_point deadline) {
    std::string last_error = "no address";
    for (const TcpAddress& address : addresses) {
        const auto* target = reinterpret_cast<const sockaddr*>(address.bytes);
        OsHandle socket =
            socket_handle(::socket(target->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        // If the socket cannot be made, the next address is tried.
        if (!socket) {
            last_error = os_error(errno);
            continue;
        }
        int rc = ::connect(socket.get(), target, address.length);
        // For a non-blocking connect, EINPROGRESS is the normal answer; the socket turns writable
        // once the connect has finished either way.
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{socket.get(), POLLOUT, 0};
            // A signal cuts the wait short; it says nothing about the connection.
            do {
                // The wait is recomputed on each pass, so a retry after a signal does not push the
                // deadline back.
                rc = ::poll(&p, 1, remaining_ms(deadline));
            } while (rc < 0 && errno == EINTR);
            // When the deadline passes, the whole attempt ends and no further address is tried.
            if (rc == 0) return NetError{NetError::Kind::TimedOut, "timed out"};
            if (rc < 0) {
                last_error = os_error(errno);
                continue;
            }
            // Writability only means the connect finished; SO_ERROR tells whether it succeeded.
            // Copying it into errno lets the shared path below report it, for example as
            // ECONNREFUSED.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) errno = err;
            rc = err == 0 ? 0 : -1;
        }
        // rc is 0 either when the connect succeeded at once or when SO_ERROR was 0 after the wait.
        if (rc == 0) {
            const int on = 1;
            ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return socket;
        }
        // The error is recorded and the next address tried; the failed socket closes at the end of
        // this iteration.
        last_error = os_error(errno);
    }
    return failed(last_error);
}

}  // namespace detail

std::uint16_t socket_local_port(OsHandle::Native socket) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    // The port is converted from network byte order; any family other than IPv6 is read as IPv4.
    return ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

// SHUT_RDWR ends both directions whatever descriptors still share the socket.
void shutdown_socket(OsHandle::Native socket) { ::shutdown(socket, SHUT_RDWR); }

// SHUT_WR sends the end of the stream but keeps reading open.
void shutdown_socket_sending(OsHandle::Native socket) { ::shutdown(socket, SHUT_WR); }

void close_socket(OsHandle::Native socket) { ::close(socket); }

void wait_for_socket(OsHandle::Native socket, bool or_writable, std::chrono::milliseconds timeout) {
    // The wait is for readability only, unless or_writable also asks for room to write.
    pollfd p{socket, POLLIN, 0};
    if (or_writable) p.events |= POLLOUT;
    ::poll(&p, 1, static_cast<int>(timeout.count()));
}

Result<std::pair<OsHandle, OsHandle>> socket_pair() {
    int pair[2];
    // The pair is an AF_UNIX stream pair, blocking and close-on-exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(os_error(errno));
    return std::pair(socket_handle(pair[0]), socket_handle(pair[1]));
}

bool make_non_blocking(OsHandle::Native socket) {
    // The other status flags are kept; only O_NONBLOCK is added.
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

NetResult<OsHandle> listen_on_loopback(std::uint16_t port) {
    OsHandle listener = socket_handle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return failed(os_error(errno));
    // A port whose last connections still linger in TIME_WAIT can be listened on again at once.
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding INADDR_LOOPBACK keeps the port unreachable from other hosts.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Either failing call leaves its errno for the text.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        return failed(os_error(errno));
    }
    return listener;
}

NetResult<OsHandle> accept_connection(const OsHandle& listener) {
    for (;;) {
        // Only SOCK_CLOEXEC is passed, so the accepted socket is blocking even though the listener
        // is not.
        OsHandle accepted = socket_handle(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted) {
            const int on = 1;
            ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return accepted;
        }
        // A connection that was aborted before it could be accepted is passed over for the next
        // one.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // An empty handle tells "none waiting" apart from a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return OsHandle();
        return failed(os_error(errno));
    }
}

Result<Waker> Waker::create() {
    int fds[2];
    // Both ends are non-blocking, so wake() cannot block on a full pipe and drain() stops once the
    // pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(os_error(errno));
    Waker waker;
    // File kind makes read_some and write_all use read and write on the pipe ends.
    waker.read_ = OsHandle(fds[0], OsHandle::Kind::File);
    waker.write_ = OsHandle(fds[1], OsHandle::Kind::File);
    return waker;
}

short Waker::poll_events() { return POLLIN; }

void Waker::wake() const {
    const char byte = 1;
    // A full pipe fails this write, which does no harm: a wake-up is already waiting.
    [[maybe_unused]] ssize_t n = ::write(write_.get(), &byte, 1);
}

void Waker::drain() const {
    char drain[256];
    // Reading stops when read returns -1 on an empty pipe, or 0.
    while (::read(read_.get(), drain, sizeof drain) > 0) {
    }
}

void Waker::wait() const {
    // A timeout of -1 waits without limit.
    pollfd wake{read_.get(), POLLIN, 0};
    ::poll(&wake, 1, -1);
    drain();
}

}  // namespace quillon
