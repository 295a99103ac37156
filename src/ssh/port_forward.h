#pragma once

#include "core/mutex.h"
#include "platform/handle.h"
#include "ssh/tunnel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillon {

class Connection;

// A local port that leads to `host`:`port` as the server sees them.
struct ForwardRule {
    std::uint16_t local_port = 0;
    std::string host;
    std::uint16_t port = 0;
};

// A rule and how it went: an empty `error` when its port is listening.
struct ForwardState {
    ForwardRule rule;
    std::string error;
};

// Listens on 127.0.0.1 at the local port of every rule while it lives; each connection taken
// there becomes a direct-tcpip channel of `connection` to the rule's host and port, carried by
// a tunnel of its own, so many run at once. A port that cannot be listened on is reported in
// states() and the other rules open all the same. close() (or the destructor) stops listening
// and ends every tunnel.
class LocalForwards {
public:
    LocalForwards(std::shared_ptr<Connection> connection, const std::vector<ForwardRule>& rules);
    ~LocalForwards();
    LocalForwards(const LocalForwards&) = delete;
    LocalForwards& operator=(const LocalForwards&) = delete;

    std::vector<ForwardState> states() const;
    void close();

private:
    struct Listener {
        ForwardState state;
        OsHandle socket;
    };
    void serve(std::stop_token stop, Listener& listener);

    std::shared_ptr<Connection> connection_;
    std::vector<std::unique_ptr<Listener>> listeners_;  // fixed once constructed
    mutable Mutex mutex_;
    std::vector<std::unique_ptr<Tunnel>> tunnels_ GUARDED_BY(mutex_);
    std::vector<std::jthread> threads_;
};

}  // namespace quillon
