/*
 * The constructor binds a listener to a loopback port the kernel picks and starts an acceptor
 * thread. Each accepted client is paired with a new connection to the target port and served by
 * two relay threads, one per direction. Each relay stamps what it reads with a due time and writes
 * it once that time has passed, so a round trip gains twice the one-way delay. The destructor
 * stops accepting, joins the acceptor, shuts every socket still listed in open_ under the mutex,
 * then joins the relays.
 */
#pragma once

// A TCP relay on loopback that holds every byte back for a fixed time in each direction, so
// benchmarks can see how transfers behave on a long link (the kernel's netem is not always
// there). Bandwidth is not limited; only the delay is added.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon::bench {

class DelayProxy {
public:
    DelayProxy(std::uint16_t target_port, std::chrono::microseconds one_way)
        : target_port_(target_port), delay_(one_way) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel choose a free port; getsockname below reads it back so port() can
        // report it.
        sockaddr_in address = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    // Cuts whatever is still connected through it.
    ~DelayProxy() {
        // Set before the listener is shut down, so a connection accepted in that moment is closed
        // rather than relayed.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            // Shutting the sockets ends blocked reads and makes writes fail, so every relay
            // finishes and the joins below can return.
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        ::close(listener_);
        // Only the acceptor appends to relays_, and it has been joined, so the vector no longer
        // changes here.
        for (auto& relay : relays_) relay.join();
    }

    std::uint16_t port() const { return port_; }

private:
    using Clock = std::chrono::steady_clock;

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void accept_loop() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0 || stopping_) {
                if (client >= 0) ::close(client);
                return;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(target_port_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                ::close(server);
                // A failed connection to the target drops only this client; accepting goes on.
                continue;
            }
            // TCP_NODELAY on both sides so small writes such as keystrokes are not held back on
            // top of the added delay.
            for (int fd : {client, server}) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
            {
                std::lock_guard lock(mutex_);
                open_.push_back(client);
                open_.push_back(server);
            }
            // Both sides are closed by whichever relay finishes last.
            auto done = std::make_shared<std::atomic<int>>(0);
            relays_.emplace_back([this, client, server, done] { relay(client, server, done); });
            relays_.emplace_back([this, client, server, done] { relay(server, client, done); });
        }
    }

    // Copies `from` to `to`, each chunk written once its delay has passed.
    void relay(int from, int to, std::shared_ptr<std::atomic<int>> done) {
        struct Chunk {
            Clock::time_point due;
            std::vector<char> bytes;
        };
        std::deque<Chunk> held;
        bool open = true;
        std::vector<char> buffer(256 * 1024);
        while (open || !held.empty()) {
            // With nothing held, -1 makes poll wait without a limit.
            int wait = -1;
            if (!held.empty()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::microseconds>(held.front().due - Clock::now());
                // Rounded up to whole milliseconds so poll never wakes before the chunk is due:
                // 1500 µs left gives (1500 + 999) / 1000 = 2 ms, and a due time already past gives
                // 0.
                wait = static_cast<int>(std::max<long long>(0, (left.count() + 999) / 1000));
            }
            if (open) {
                pollfd p{from, POLLIN, 0};
                if (::poll(&p, 1, wait) > 0) {
                    const ssize_t got = ::read(from, buffer.data(), buffer.size());
                    // End of file or a read error stops reading, but chunks already held are still
                    // delivered before the loop ends.
                    if (got <= 0) {
                        open = false;
                    } else {
                        held.push_back({Clock::now() + delay_, {buffer.begin(), buffer.begin() + got}});
                    }
                }
            } else if (wait > 0) {
                // Once reading is over, sleeps until the front chunk is due.
                std::this_thread::sleep_until(held.front().due);
            }
            while (!held.empty() && held.front().due <= Clock::now()) {
                const auto& bytes = held.front().bytes;
                for (std::size_t sent = 0; sent < bytes.size();) {
                    const ssize_t n = ::write(to, bytes.data() + sent, bytes.size() - sent);
                    // A failed write drops everything held and ends the relay.
                    if (n <= 0) {
                        held.clear();
                        open = false;
                        break;
                    }
                    sent += static_cast<std::size_t>(n);
                }
                if (!held.empty()) held.pop_front();
            }
        }
        ::shutdown(to, SHUT_WR);
        // The second relay of the pair to finish removes both sockets from open_ and closes them
        // under the mutex, so the destructor never shuts a socket closed here.
        if (++*done == 2) {
            std::lock_guard lock(mutex_);
            std::erase_if(open_, [&](int fd) { return fd == from || fd == to; });
            ::close(from);
            ::close(to);
        }
    }

    std::uint16_t target_port_;
    std::chrono::microseconds delay_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> relays_;
    std::mutex mutex_;
    std::vector<int> open_;  // sockets of live relays
};

}  // namespace quillon::bench
