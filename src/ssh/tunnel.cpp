#include "ssh/tunnel.h"

#include "platform/net.h"
#include "ssh/connection.h"

#include <chrono>
#include <utility>
#include <variant>

namespace quillon {

Tunnel::Tunnel(std::unique_ptr<SshChannel> channel, OsHandle socket)
    : channel_(std::move(channel)), socket_(std::move(socket)) {
    up_ = std::thread([this] { carry_up(); });
    down_ = std::thread([this] { carry_down(); });
}

Tunnel::~Tunnel() {
    stopping_.store(true);
    // The reader of the socket wakes at the shutdown; the reader of the channel looks at
    // `stopping_` between waits.
    shutdown_socket(socket_.get());
    channel_->close();
    up_.join();
    down_.join();
}

void Tunnel::carry_up() {
    std::vector<std::uint8_t> buffer(32 * 1024);
    for (;;) {
        auto got = read_some(socket_, buffer);
        if (!got || *got == 0 || stopping_.load()) {
            // The local side is done sending: the far side sees the end of the stream.
            if (got && *got == 0 && !stopping_.load()) (void)channel_->send_eof();
            break;
        }
        if (!channel_->write(buffer.data(), *got)) {
            shutdown_socket(socket_.get());
            break;
        }
    }
    ++finished_;
}

void Tunnel::carry_down() {
    while (!stopping_.load()) {
        auto event = channel_->next_event_for(std::chrono::milliseconds(200));
        if (!event) continue;
        if (auto* data = std::get_if<ChannelData>(&*event)) {
            if (data->is_stderr) continue;
            if (!write_all(socket_, data->bytes)) {
                channel_->close();
                break;
            }
        } else if (std::holds_alternative<ChannelEof>(*event)) {
            // The far side is done sending; the local side may still have more to say (a
            // server closes a forwarded channel once both directions have ended).
            shutdown_socket_sending(socket_.get());
        } else if (std::holds_alternative<ChannelClosed>(*event)) {
            break;
        }
    }
    // Whatever ended the channel ends the local stream too.
    shutdown_socket(socket_.get());
    ++finished_;
}

Result<TunnelEnd> open_tunnel(Connection& via, const std::string& host, std::uint16_t port) {
    auto channel = via.open_direct_tcpip(host, port);
    if (!channel) return std::move(channel).take_error();
    auto pair = socket_pair();
    if (!pair) return std::move(pair).take_error();
    TunnelEnd end;
    end.socket = std::move(pair->first);
    end.tunnel = std::make_unique<Tunnel>(std::move(*channel), std::move(pair->second));
    return end;
}

void JumpRoute::close() {
    for (auto hop = hops_.rbegin(); hop != hops_.rend(); ++hop) {
        hop->tunnel.reset();
        if (hop->connection) hop->connection->disconnect();
    }
    hops_.clear();
}

}  // namespace quillon
