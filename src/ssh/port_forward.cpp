#include "ssh/port_forward.h"

#include "platform/net.h"
#include "ssh/connection.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quillon {

LocalForwards::LocalForwards(std::shared_ptr<Connection> connection, const std::vector<ForwardRule>& rules)
    : connection_(std::move(connection)) {
    for (const ForwardRule& rule : rules) {
        auto listener = std::make_unique<Listener>();
        listener->state.rule = rule;
        auto listening = listen_on_loopback(rule.local_port);
        if (listening) {
            listener->socket = std::move(*listening);
        } else {
            listener->state.error =
                "127.0.0.1:" + std::to_string(rule.local_port) + ": " + listening.error().text;
        }
        listeners_.push_back(std::move(listener));
    }
    for (auto& listener : listeners_) {
        if (!listener->socket) continue;
        Listener* serving = listener.get();
        threads_.emplace_back([this, serving](std::stop_token stop) { serve(stop, *serving); });
    }
}

LocalForwards::~LocalForwards() { close(); }

std::vector<ForwardState> LocalForwards::states() const {
    std::vector<ForwardState> out;
    for (const auto& listener : listeners_) out.push_back(listener->state);
    return out;
}

void LocalForwards::close() {
    for (auto& thread : threads_) thread.request_stop();
    threads_.clear();  // joins: nothing accepts from here on
    std::vector<std::unique_ptr<Tunnel>> ending;
    {
        MutexLock lock(mutex_);
        ending.swap(tunnels_);
    }
    ending.clear();  // ends each tunnel and joins its threads, outside the lock
    for (auto& listener : listeners_) listener->socket.reset();
}

void LocalForwards::serve(std::stop_token stop, Listener& listener) {
    const ForwardRule& rule = listener.state.rule;
    while (!stop.stop_requested()) {
        // Wakes now and then to see whether it must stop.
        wait_for_socket(listener.socket.get(), false, std::chrono::milliseconds(200));
        auto accepted = accept_connection(listener.socket);
        if (!accepted || !*accepted) continue;
        // A close() does not wait for the server's answer: its connect to the far host may be
        // pending for minutes.
        auto channel = connection_->open_direct_tcpip(rule.host, rule.port, stop);
        // A refused channel closes the local connection at once: the client sees it end.
        if (!channel) continue;
        auto tunnel = std::make_unique<Tunnel>(std::move(*channel), std::move(*accepted));
        std::vector<std::unique_ptr<Tunnel>> finished;
        {
            MutexLock lock(mutex_);
            auto done = std::stable_partition(tunnels_.begin(), tunnels_.end(),
                                              [](const auto& t) { return !t->finished(); });
            std::move(done, tunnels_.end(), std::back_inserter(finished));
            tunnels_.erase(done, tunnels_.end());
            tunnels_.push_back(std::move(tunnel));
        }
    }
}

}  // namespace quillon
