#include "ssh/sftp_client.h"

#include "ssh/connection.h"

namespace quillon {

namespace {

constexpr std::uint8_t fxp_init = 1;
constexpr std::uint8_t fxp_version = 2;
constexpr std::uint32_t protocol_version = 3;
constexpr auto handshake_timeout = std::chrono::seconds(30);

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Splits whole packets off the front of `buffer`. Fails on a length no server may send.
Result<std::vector<std::vector<std::uint8_t>>> take_packets(std::vector<std::uint8_t>& buffer) {
    std::vector<std::vector<std::uint8_t>> packets;
    std::size_t pos = 0;
    while (buffer.size() - pos >= 4) {
        const std::uint32_t length = get_u32(buffer.data() + pos);
        if (length == 0 || length > sftp_max_packet) {
            return fail("sftp: invalid packet length " + std::to_string(length));
        }
        if (buffer.size() - pos - 4 < length) break;
        packets.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                             buffer.begin() + static_cast<std::ptrdiff_t>(pos + 4 + length));
        pos += 4 + length;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    return packets;
}

}  // namespace

std::shared_ptr<SftpClient> SftpClient::open(Connection& connection) {
    auto channel = connection.open_channel();
    if (!channel) return nullptr;
    if (!(*channel)->request_subsystem("sftp")) return nullptr;

    std::vector<std::uint8_t> init;
    put_u32(init, 5);
    init.push_back(fxp_init);
    put_u32(init, protocol_version);
    if (!(*channel)->write(init.data(), init.size())) return nullptr;

    std::vector<std::uint8_t> buffer;
    const auto deadline = std::chrono::steady_clock::now() + handshake_timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        auto event = (*channel)->next_event_for(left);
        if (!event) return nullptr;
        auto* data = std::get_if<ChannelData>(&*event);
        if (!data) {
            if (std::holds_alternative<ChannelClosed>(*event) || std::holds_alternative<ChannelEof>(*event))
                return nullptr;
            continue;
        }
        if (data->is_stderr) continue;
        buffer.insert(buffer.end(), data->bytes.begin(), data->bytes.end());
        auto packets = take_packets(buffer);
        if (!packets) return nullptr;
        if (packets->empty()) continue;
        const auto& version = packets->front();
        if (version.size() < 5 || version[0] != fxp_version) return nullptr;
        // Anything after the version packet would be a reply to a request we never sent.
        if (packets->size() > 1 || !buffer.empty()) return nullptr;
        return std::shared_ptr<SftpClient>(new SftpClient(std::move(*channel), get_u32(version.data() + 1)));
    }
}

SftpClient::SftpClient(std::unique_ptr<RemoteChannel> channel, std::uint32_t version)
    : channel_(std::move(channel)), server_version_(version) {
    reader_ = std::thread([this] { read_replies(); });
}

SftpClient::~SftpClient() {
    channel_->close();
    if (reader_.joinable()) reader_.join();
}

void SftpClient::fail_all(const std::string& error) {
    std::map<std::uint32_t, std::promise<Result<SftpPacket>>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (broken_.empty()) broken_ = error;
        waiting.swap(waiting_);
    }
    for (auto& [id, promise] : waiting) promise.set_value(fail(error));
}

void SftpClient::read_replies() {
    std::vector<std::uint8_t> buffer;
    for (;;) {
        ChannelEvent event = channel_->next_event();
        if (auto* closed = std::get_if<ChannelClosed>(&event)) {
            fail_all(closed->error.empty() ? "sftp: the channel was closed" : closed->error);
            return;
        }
        if (std::holds_alternative<ChannelEof>(event)) {
            fail_all("sftp: the server ended the session");
            continue;
        }
        auto* data = std::get_if<ChannelData>(&event);
        if (!data || data->is_stderr) continue;
        buffer.insert(buffer.end(), data->bytes.begin(), data->bytes.end());
        auto packets = take_packets(buffer);
        if (!packets) {
            fail_all(packets.error());
            channel_->close();
            continue;
        }
        for (auto& packet : *packets) {
            if (packet.size() < 5) {
                fail_all("sftp: packet too short for its type");
                channel_->close();
                break;
            }
            const std::uint32_t id = get_u32(packet.data() + 1);
            std::promise<Result<SftpPacket>> promise;
            {
                std::lock_guard lock(mutex_);
                auto it = waiting_.find(id);
                if (it == waiting_.end()) continue;  // a reply nobody waits for is dropped
                promise = std::move(it->second);
                waiting_.erase(it);
            }
            promise.set_value(SftpPacket{packet[0], {packet.begin() + 5, packet.end()}});
        }
    }
}

Result<SftpPacket> SftpClient::request(std::uint8_t type, const std::vector<std::uint8_t>& body) {
    return send(type, body).get();
}

std::future<Result<SftpPacket>> SftpClient::send(std::uint8_t type, const std::vector<std::uint8_t>& body) {
    std::future<Result<SftpPacket>> reply;
    std::vector<std::uint8_t> packet;
    {
        std::lock_guard lock(mutex_);
        if (!broken_.empty()) {
            std::promise<Result<SftpPacket>> failed;
            failed.set_value(fail(broken_));
            return failed.get_future();
        }
        const std::uint32_t id = next_id_++;
        put_u32(packet, static_cast<std::uint32_t>(1 + 4 + body.size()));
        packet.push_back(type);
        put_u32(packet, id);
        packet.insert(packet.end(), body.begin(), body.end());
        reply = waiting_[id].get_future();
    }
    // Queued whole behind earlier packets, so packets never interleave; the caller waits only
    // for the reply, which lets many requests be in flight from one thread.
    if (!channel_->post_write(std::move(packet))) fail_all("sftp: the connection is closed");
    return reply;
}

}  // namespace quillon
