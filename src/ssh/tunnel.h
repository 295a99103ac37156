#pragma once

#include "core/result.h"
#include "platform/handle.h"
#include "ssh/ssh_channel.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quillon {

class Connection;

// Carries the bytes of one local stream socket over one direct-tcpip channel, both ways, until
// either side ends. Two threads of its own, one per direction, so a slow reader on one side
// holds back only the other side's writer (the channel's window, the socket's buffer). The
// destructor ends both sides and joins the threads.
class Tunnel {
public:
    Tunnel(std::unique_ptr<SshChannel> channel, OsHandle socket);
    ~Tunnel();
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // True once both directions have ended.
    bool finished() const { return finished_.load() == 2; }

private:
    void carry_up();    // socket → channel
    void carry_down();  // channel → socket

    std::unique_ptr<SshChannel> channel_;
    OsHandle socket_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> finished_{0};
    std::thread up_;
    std::thread down_;
};

// Opens a direct-tcpip channel on `via` to `host`:`port` and returns the local end of a stream
// that leads there, with the tunnel that carries it. Blocks until the server has answered.
struct TunnelEnd {
    OsHandle socket;
    std::unique_ptr<Tunnel> tunnel;
};
Result<TunnelEnd> open_tunnel(Connection& via, const std::string& host, std::uint16_t port);

// The jump connections a session was opened through, nearest to this computer first, with the
// tunnels that lead from each to the next. Owned by that session alone: closing it closes them.
class JumpRoute {
public:
    struct Hop {
        std::shared_ptr<Connection> connection;
        std::unique_ptr<Tunnel> tunnel;  // from this hop to the next hop or the target
    };

    JumpRoute() = default;
    ~JumpRoute() { close(); }
    JumpRoute(const JumpRoute&) = delete;
    JumpRoute& operator=(const JumpRoute&) = delete;

    void add(Hop hop) { hops_.push_back(std::move(hop)); }
    bool empty() const { return hops_.empty(); }
    const std::vector<Hop>& hops() const { return hops_; }

    // Ends the tunnels and disconnects the hops, the one nearest the target first. Idempotent.
    void close();

private:
    std::vector<Hop> hops_;
};

}  // namespace quillon
