#pragma once

#include "core/result.h"
#include "platform/handle.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillon {

class TaskPool;

// Why a network step has no result: its deadline passed, or it failed with the system's text.
struct NetError {
    enum class Kind { TimedOut, Failed };
    Kind kind;
    std::string text;

    bool timed_out() const { return kind == Kind::TimedOut; }
};

// A value, or the NetError that stands in its place.
template <class T>
class [[nodiscard]] NetResult {
public:
    NetResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    NetResult(NetError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const NetError& error() const { return std::get<1>(state_); }
    // True only for a failure by time-out.
    bool timed_out() const { return !ok() && error().timed_out(); }

private:
    std::variant<T, NetError> state_;
};

// Resolves `host` with the system resolver and connects over TCP to `port` before `deadline`,
// trying the resolved addresses in turn. The socket is connected, non-blocking, has no-delay on
// and is not inherited by child processes; it belongs to the caller. Blocks the calling thread
// until then. With `pool` the name is resolved as a task of it, which is left to finish by
// itself at the deadline; without, on the calling thread, which then waits for the resolver's
// own time-outs. Failures carry the resolver's or the system's text (of the last address tried).
NetResult<OsHandle> open_tcp_connection(const std::string& host, std::uint16_t port,
                                        std::chrono::steady_clock::time_point deadline,
                                        TaskPool* pool = nullptr);

// The local port of a connected TCP socket; 0 when the system does not say.
std::uint16_t socket_local_port(OsHandle::Native socket);

// Ends both directions of a connected socket: the peer sees the end at once, whoever else
// still holds the socket.
void shutdown_socket(OsHandle::Native socket);

// Ends the sending direction only: the peer reads the end of the stream and may still answer.
void shutdown_socket_sending(OsHandle::Native socket);

// Closes a socket that no OsHandle owns (one handed to a library that may give it back).
void close_socket(OsHandle::Native socket);

// Waits up to `timeout` until `socket` has something to read or, with `or_writable`, room to
// write. Returns early on a signal or an error without saying so: the caller looks again.
void wait_for_socket(OsHandle::Native socket, bool or_writable, std::chrono::milliseconds timeout);

// Two connected stream sockets, blocking and not inherited by child processes: a Unix socket
// pair on Linux, a loopback TCP pair on Windows (where a socket is what a socket poll takes).
Result<std::pair<OsHandle, OsHandle>> socket_pair();

// Makes a socket non-blocking; false when the system refuses.
bool make_non_blocking(OsHandle::Native socket);

// A listening TCP socket on 127.0.0.1:`port` only, non-blocking, not inherited by child
// processes. Fails with the system's text ("Address already in use").
NetResult<OsHandle> listen_on_loopback(std::uint16_t port);

// The next connection waiting on `listener`, blocking and with no-delay on; an empty handle when
// none is waiting. Fails with the system's text.
NetResult<OsHandle> accept_connection(const OsHandle& listener);

// Wakes a thread that waits in a poll on sockets: after wake(), from any thread, the read end
// is readable until drain(). A pipe on Linux; a loopback socket pair on Windows, so that it can
// sit in the same poll as the sockets it stands beside. Empty until made by create().
class Waker {
public:
    static Result<Waker> create();

    explicit operator bool() const { return static_cast<bool>(read_); }
    // The end to poll, with these events.
    OsHandle::Native read_end() const { return read_.get(); }
    static short poll_events();
    // Makes the read end readable. Never blocks; a wake-up already waiting is enough.
    void wake() const;
    // Takes every wake-up that is waiting; never blocks.
    void drain() const;
    // Blocks until a wake-up comes, and takes it.
    void wait() const;

private:
    OsHandle read_;
    OsHandle write_;
};

// Milliseconds from now until `deadline`: 0 once it has passed, at most a minute.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

namespace detail {

// A resolved address: the bytes of a sockaddr of the platform.
struct TcpAddress {
    alignas(8) unsigned char bytes[128];
    std::uint32_t length = 0;
};

// The platform halves of open_tcp_connection.
NetResult<std::vector<TcpAddress>> resolve_tcp(const std::string& host, std::uint16_t port);
NetResult<OsHandle> connect_tcp(const std::vector<TcpAddress>& addresses,
                                std::chrono::steady_clock::time_point deadline);

}  // namespace detail

}  // namespace quillon
