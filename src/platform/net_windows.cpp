/*
 * Gives the platform network layer its Winsock form: name resolution, TCP connects bounded by a
 * deadline, loopback listeners, accepting, shutdown and close, and a socket pair built from a
 * loopback connection. Winsock is started lazily by the first entry point that needs it, and each
 * one reports failure through the calling thread's Winsock error text. Every socket made here is
 * created without handle inheritance and gets TCP_NODELAY once it is connected. Waker builds on
 * socket_pair: one byte sent on one end makes the other end readable, which wakes a select or poll
 * waiting on it.
 */
#include "platform/net.h"
#include "platform/windows_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace quillon {

namespace {

// Winsock is started once for the process and stays up until it exits.
bool winsock_ready() {
    // A function-local static is initialised once and thread-safely, so WSAStartup runs at most
    // once; if it fails, every later call sees the cached false.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// Reads the calling thread's last Winsock error, so it must run before any other Winsock call can
// overwrite that error.
std::string socket_error() { return windows::error_text(static_cast<DWORD>(::WSAGetLastError())); }

// Every failure here is Kind::Failed, except a connect that runs past its deadline.
NetError failed(std::string text) { return NetError{NetError::Kind::Failed, std::move(text)}; }

// OsHandle stores a generic native value; this and socket_handle convert between it and SOCKET in
// both directions.
SOCKET native(OsHandle::Native socket) { return static_cast<SOCKET>(socket); }

OsHandle socket_handle(SOCKET socket) {
    return OsHandle(static_cast<OsHandle::Native>(socket), OsHandle::Kind::Socket);
}

// A TCP socket that child processes do not inherit.
OsHandle new_socket(int family) {
    // Overlapped is WSASocketW's usual flag set; NO_HANDLE_INHERIT keeps the socket out of
    // processes started later. The result is tested with !socket by callers.
    return socket_handle(::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

// FIONBIO with 1 turns on non-blocking mode; false carries the error in WSAGetLastError.
bool set_non_blocking(const OsHandle& socket) {
    u_long on = 1;
    return ::ioctlsocket(native(socket.get()), FIONBIO, &on) == 0;
}

// Disables Nagle so small writes go out at once; a failure is ignored.
void set_no_delay(const OsHandle& socket) {
    const BOOL on = TRUE;
    ::setsockopt(native(socket.get()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
}

// Splits milliseconds into seconds and microseconds, e.g. 2500 gives {2, 500000}.
timeval as_timeval(int ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

}  // namespace

namespace detail {

// AF_UNSPEC returns both IPv4 and IPv6 results, in the resolver's order. The port goes in as
// decimal text.
NetResult<std::vector<TcpAddress>> resolve_tcp(const std::string& host, std::uint16_t port) {
    if (!winsock_ready()) return failed(socket_error());
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const int rc = ::GetAddrInfoW(windows::wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found);
    // GetAddrInfoW returns its error code directly rather than through WSAGetLastError.
    if (rc != 0) return failed(windows::error_text(static_cast<DWORD>(rc)));
    std::vector<TcpAddress> out;
    for (ADDRINFOW* a = found; a; a = a->ai_next) {
        // Addresses larger than TcpAddress::bytes are skipped, so the list can come back empty;
        // connect_tcp then fails with "no address".
        if (a->ai_addrlen > sizeof(TcpAddress::bytes)) continue;
        TcpAddress address;
        std::memcpy(address.bytes, a->ai_addr, a->ai_addrlen);
        address.length = static_cast<std::uint32_t>(a->ai_addrlen);
        out.push_back(address);
    }
    ::FreeAddrInfoW(found);
    return out;
}

// Connects to the first address that answers; the socket is left non-blocking with no-delay on.
NetResult<OsHandle> connect_tcp(const std::vector<TcpAddress>& addresses,
                                std::chrono::steady_clock::time_point deadline) {
    // Tries the addresses in order, each on a fresh socket of that address's family. An address
    // that fails is passed over, and its error is kept for the final failure.
    if (!winsock_ready()) return failed(socket_error());
    std::string last_error = "no address";
    for (const TcpAddress& address : addresses) {
        const auto* target = reinterpret_cast<const sockaddr*>(address.bytes);
        OsHandle socket = new_socket(target->sa_family);
        if (!socket || !set_non_blocking(socket)) {
            last_error = socket_error();
            continue;
        }
        const SOCKET s = native(socket.get());
        int rc = ::connect(s, target, static_cast<int>(address.length));
        // A non-blocking connect normally reports WSAEWOULDBLOCK while the handshake is in
        // progress; any other error falls through to the failure at the bottom of the loop.
        if (rc != 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            // A refused or failed connection shows in the exception set, a made one as writable.
            fd_set writable, failed_set;
            FD_ZERO(&writable);
            FD_ZERO(&failed_set);
            FD_SET(s, &writable);
            FD_SET(s, &failed_set);
            // The wait is what remains of the single deadline, so the addresses share one time
            // budget rather than each getting its own.
            timeval wait = as_timeval(remaining_ms(deadline));
            rc = ::select(0, nullptr, &writable, &failed_set, &wait);
            // A timeout ends the whole attempt at once; later addresses are not tried.
            if (rc == 0) return NetError{NetError::Kind::TimedOut, "timed out"};
            if (rc == SOCKET_ERROR) {
                last_error = socket_error();
                continue;
            }
            // select says only that the socket has settled; SO_ERROR tells a completed connection
            // (0) from a refused or failed one.
            int err = 0;
            int len = sizeof err;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
            if (err != 0) {
                last_error = windows::error_text(static_cast<DWORD>(err));
                continue;
            }
            // Marks the pending connection as made, so it takes the success path below.
            rc = 0;
        }
        if (rc == 0) {
            set_no_delay(socket);
            return socket;
        }
        last_error = socket_error();
    }
    return failed(last_error);
}

}  // namespace detail

// Returns 0 when the address cannot be read. The port is read from the IPv6 or IPv4 layout
// according to the family and converted from network order; this is how the port picked for a bind
// to 0 is found.
std::uint16_t socket_local_port(OsHandle::Native socket) {
    sockaddr_storage local{};
    int len = sizeof local;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    return ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

void shutdown_socket(OsHandle::Native socket) { ::shutdown(native(socket), SD_BOTH); }

void shutdown_socket_sending(OsHandle::Native socket) { ::shutdown(native(socket), SD_SEND); }

void close_socket(OsHandle::Native socket) { ::closesocket(native(socket)); }

// Only waits, for readability or, if asked, writability, up to the timeout. Errors and the result
// are discarded, so callers must test the socket again themselves. On Windows select ignores its
// first argument.
void wait_for_socket(OsHandle::Native socket, bool or_writable, std::chrono::milliseconds timeout) {
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(native(socket), &readable);
    if (or_writable) FD_SET(native(socket), &writable);
    timeval wait = as_timeval(static_cast<int>(timeout.count()));
    ::select(0, &readable, &writable, nullptr, &wait);
}

// Windows has no socketpair: a listener on a loopback port of its own takes one connection.
Result<std::pair<OsHandle, OsHandle>> socket_pair() {
    // Both ends start in blocking mode; Waker::create turns non-blocking on afterwards.
    if (!winsock_ready()) return fail(socket_error());
    OsHandle listener = new_socket(AF_INET);
    if (!listener) return fail(socket_error());
    // No other program may share the port while it is ours.
    const BOOL exclusive = TRUE;
    ::setsockopt(native(listener.get()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    // Port 0 lets the system choose a free port; getsockname below writes the chosen one back into
    // address, so the connect goes to it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(native(listener.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(native(listener.get()), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(native(listener.get()), 1) != 0) {
        return fail(socket_error());
    }
    OsHandle client = new_socket(AF_INET);
    if (!client) return fail(socket_error());
    // Blocking connect; with a listen backlog it completes before accept is called.
    if (::connect(native(client.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(socket_error());
    // The client's own address and port, used to recognise its connection among those accepted.
    sockaddr_in ours{};
    int ours_length = sizeof ours;
    if (::getsockname(native(client.get()), reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0)
        return fail(socket_error());
    // Another program on this computer could connect first: only our own connection is taken.
    for (;;) {
        sockaddr_in peer{};
        int peer_length = sizeof peer;
        OsHandle server =
            socket_handle(::accept(native(listener.get()), reinterpret_cast<sockaddr*>(&peer), &peer_length));
        if (!server) return fail(socket_error());
        // An accepted connection from anywhere else is passed over, and accept is called again.
        if (peer.sin_port != ours.sin_port || peer.sin_addr.s_addr != ours.sin_addr.s_addr) continue;
        ::SetHandleInformation(reinterpret_cast<HANDLE>(server.get()), HANDLE_FLAG_INHERIT, 0);
        set_no_delay(client);
        set_no_delay(server);
        return std::pair(std::move(client), std::move(server));
    }
}

// The same as set_non_blocking, but on a raw native socket.
bool make_non_blocking(OsHandle::Native socket) {
    u_long on = 1;
    return ::ioctlsocket(native(socket), FIONBIO, &on) == 0;
}

// The listener is non-blocking so accept_connection can poll it. With port 0 the system picks the
// port, and socket_local_port reads it back.
NetResult<OsHandle> listen_on_loopback(std::uint16_t port) {
    if (!winsock_ready()) return failed(socket_error());
    OsHandle listener = new_socket(AF_INET);
    if (!listener || !set_non_blocking(listener)) return failed(socket_error());
    // No other program may share the port while it is ours.
    const BOOL exclusive = TRUE;
    ::setsockopt(native(listener.get()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(native(listener.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(native(listener.get()), SOMAXCONN) != 0) {
        return failed(socket_error());
    }
    return listener;
}

NetResult<OsHandle> accept_connection(const OsHandle& listener) {
    OsHandle accepted = socket_handle(::accept(native(listener.get()), nullptr, nullptr));
    if (!accepted) {
        // An empty OsHandle with success means no connection was waiting, which keeps it apart
        // from an error.
        if (::WSAGetLastError() == WSAEWOULDBLOCK) return OsHandle();
        return failed(socket_error());
    }
    // An accepted socket inherits the listener's non-blocking mode; its readers block.
    u_long off = 0;
    ::ioctlsocket(native(accepted.get()), FIONBIO, &off);
    set_no_delay(accepted);
    return accepted;
}

// read_ is the connecting end and write_ the accepted end. Both are made non-blocking so wake
// never stalls and drain stops once the data is gone.
Result<Waker> Waker::create() {
    auto pair = socket_pair();
    if (!pair) return std::move(pair).take_error();
    if (!set_non_blocking(pair->first) || !set_non_blocking(pair->second)) return fail(socket_error());
    Waker waker;
    waker.read_ = std::move(pair->first);
    waker.write_ = std::move(pair->second);
    return waker;
}

// Callers poll read_ for input; a pending byte means a wake.
short Waker::poll_events() { return POLLIN; }

void Waker::wake() const {
    const char byte = 1;
    ::send(native(write_.get()), &byte, 1, 0);
}

void Waker::drain() const {
    char drain[256];
    // Reads until recv returns 0 or fails (WSAEWOULDBLOCK once empty), so several wakes are
    // consumed together.
    while (::recv(native(read_.get()), drain, sizeof drain, 0) > 0) {
    }
}

// Blocks with no timeout until some wake byte arrives, then drains so the next wait blocks again.
void Waker::wait() const {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(native(read_.get()), &readable);
    ::select(0, &readable, nullptr, nullptr, nullptr);
    drain();
}

}  // namespace quillon
