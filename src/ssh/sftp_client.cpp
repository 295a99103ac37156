#include "ssh/sftp_client.h"

#include "core/byte_order.h"
#include "core/mutex.h"
#include "ssh/connection.h"
#include "ssh/ssh_channel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

namespace quillon {

namespace {

constexpr std::uint8_t fxp_init = 1;
constexpr std::uint8_t fxp_version = 2;
constexpr std::uint32_t protocol_version = 3;
constexpr auto handshake_timeout = std::chrono::seconds(30);

// Reassembles packets from a byte stream that may split them anywhere: each is handed on
// as its type, the four bytes after it (a request id, or the version of a VERSION packet)
// and the rest, copied once. A length no server may send ends the stream.
class SftpFrames {
public:
    // Calls `on_packet(type, id, body)` for every packet completed by `bytes`.
    template <class OnPacket>
    Result<void> feed(std::span<const std::uint8_t> bytes, OnPacket&& on_packet) {
        while (!bytes.empty()) {
            if (header_size_ < header_.size()) {
                const bool had_length = header_size_ >= 4;
                const std::size_t take = std::min(header_.size() - header_size_, bytes.size());
                std::memcpy(header_.data() + header_size_, bytes.data(), take);
                header_size_ += take;
                bytes = bytes.subspan(take);
                if (!had_length && header_size_ >= 4) {
                    const std::uint32_t length = load_be32(header_.data());
                    if (length == 0 || length > sftp_max_packet) {
                        return fail("sftp: invalid packet length " + std::to_string(length));
                    }
                    if (length < 5) return fail("sftp: packet too short for its type");
                    body_left_ = length - 5;
                    body_.reserve(body_left_);
                }
                if (header_size_ < header_.size()) continue;
            }
            const std::size_t take = std::min(body_left_, bytes.size());
            body_.insert(body_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            body_left_ -= take;
            bytes = bytes.subspan(take);
            if (body_left_ == 0) {
                header_size_ = 0;
                on_packet(header_[4], load_be32(header_.data() + 5), std::exchange(body_, {}));
            }
        }
        return {};
    }

    // True while part of a packet has arrived.
    bool partial() const { return header_size_ > 0; }

private:
    std::array<std::uint8_t, 9> header_{};  // length, type and id (or version)
    std::size_t header_size_ = 0;
    std::size_t body_left_ = 0;
    std::vector<std::uint8_t> body_;
};

}  // namespace

// Reassembles reply packets from the channel's data and hands each to the request waiting for
// it. Runs on the connection's I/O thread; requests register from any thread.
class SftpReplies : public ChannelSink {
public:
    // Registers a request and returns its id and its reply; nullopt once the session is
    // broken (then `error` says why).
    std::optional<std::pair<std::uint32_t, SftpReply>> expect(std::string& error) EXCLUDES(mutex_) {
        auto state = std::make_shared<SftpReply::State>();
        MutexLock lock(mutex_);
        if (!broken_.empty()) {
            error = broken_;
            return std::nullopt;
        }
        const std::uint32_t id = next_id_++;
        waiting_.emplace(id, state);
        return std::make_pair(id, SftpReply(std::move(state)));
    }

    void fail_all(const std::string& error) EXCLUDES(mutex_) {
        std::map<std::uint32_t, std::shared_ptr<SftpReply::State>> waiting;
        {
            MutexLock lock(mutex_);
            if (broken_.empty()) broken_ = error;
            waiting.swap(waiting_);
        }
        for (auto& [id, reply] : waiting) reply->set(fail(error));
    }

    bool on_data(std::span<const std::uint8_t> bytes, bool is_stderr) override {
        if (is_stderr || stream_failed_) return !stream_failed_;
        std::optional<std::uint32_t> stray;
        auto fed = frames_.feed(
            bytes, [this, &stray](std::uint8_t type, std::uint32_t id, std::vector<std::uint8_t> body) {
                if (!stray && !deliver(type, id, std::move(body))) stray = id;
            });
        if (fed && !stray) return true;
        stream_failed_ = true;
        // Every request stays registered until its reply comes, so a reply nobody waits for
        // answers a request never made (or one answered already): the stream cannot be
        // trusted to pair replies with requests any more.
        fail_all(fed ? "sftp: the server answered request " + std::to_string(*stray) +
                           ", which was never made"
                     : fed.error());
        return false;
    }

    void on_event(const ChannelEvent& event) override {
        if (const auto* closed = std::get_if<ChannelClosed>(&event)) {
            fail_all(closed->error.empty() ? "sftp: the channel was closed" : closed->error);
        } else if (std::holds_alternative<ChannelEof>(event)) {
            fail_all("sftp: the server ended the session");
        }
    }

private:
    // False when no request waits for `id`.
    bool deliver(std::uint8_t type, std::uint32_t id, std::vector<std::uint8_t> body) EXCLUDES(mutex_) {
        std::shared_ptr<SftpReply::State> reply;
        {
            MutexLock lock(mutex_);
            auto it = waiting_.find(id);
            if (it == waiting_.end()) return !broken_.empty();  // after a failure, late replies are dropped
            reply = std::move(it->second);
            waiting_.erase(it);
        }
        reply->set(SftpPacket{type, std::move(body)});
        return true;
    }

    Mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<SftpReply::State>> waiting_ GUARDED_BY(mutex_);
    std::uint32_t next_id_ GUARDED_BY(mutex_) = 1;
    std::string broken_ GUARDED_BY(mutex_);  // set once the session is unusable

    SftpFrames frames_;  // I/O thread only
    bool stream_failed_ = false;
};

std::shared_ptr<SftpClient> SftpClient::open(Connection& connection) {
    auto channel = connection.open_channel();
    if (!channel) return nullptr;
    if (!(*channel)->request_subsystem("sftp")) return nullptr;

    std::vector<std::uint8_t> init;
    append_be32(init, 5);
    init.push_back(fxp_init);
    append_be32(init, protocol_version);
    if (!(*channel)->write(init.data(), init.size())) return nullptr;

    SftpFrames frames;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> packets;  // type and version
    std::vector<std::uint8_t> version_rest;                       // the first packet's extensions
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
        auto fed = frames.feed(data->bytes,
                               [&](std::uint8_t type, std::uint32_t version, std::vector<std::uint8_t> rest) {
                                   if (packets.empty()) version_rest = std::move(rest);
                                   packets.emplace_back(type, version);
                               });
        if (!fed) return nullptr;
        if (packets.empty()) continue;
        if (packets.front().first != fxp_version) return nullptr;
        // Anything after the version packet would be a reply to a request we never sent.
        if (packets.size() > 1 || frames.partial()) return nullptr;
        // Extensions only offer more; a server that names them badly is used without any.
        auto extensions = decode_version_extensions(version_rest);
        auto replies = std::make_shared<SftpReplies>();
        if (!(*channel)->set_sink(replies)) return nullptr;
        std::shared_ptr<SftpClient> client(
            new SftpClient(std::move(*channel), std::move(replies), packets.front().second,
                           extensions ? std::move(*extensions) : std::vector<SftpExtension>()));
        // A server that names its limits takes larger requests: fewer of them move the same
        // bytes with less work on both sides. Without an answer the small size stays.
        if (client->has_extension(sftp_limits_extension)) {
            auto reply = client->request(sftp_fxp_extended, encode_limits_request());
            if (!reply) return nullptr;
            if (auto limits = decode_limits_reply(reply->type, reply->body)) {
                client->sizes_ = sftp_request_sizes(*limits);
            }
        }
        return client;
    }
}

SftpRequestSizes sftp_request_sizes(const SftpLimits& limits) {
    // Room for a request's own fields (type, id, handle, offset, length) and the answer's.
    constexpr std::uint64_t headroom = 1024;
    std::uint64_t largest = sftp_max_packet - headroom;
    if (limits.max_packet != 0)
        largest = std::min(largest, limits.max_packet - std::min(limits.max_packet, headroom));
    const auto size = [largest](std::uint64_t limit) {
        // No limit named, or one below the usual size: the usual size, which every server takes.
        if (limit == 0 || limit <= sftp_request_size || largest <= sftp_request_size)
            return sftp_request_size;
        return static_cast<std::uint32_t>(std::min(limit, largest));
    };
    return {size(limits.max_read), size(limits.max_write)};
}

SftpClient::SftpClient(std::unique_ptr<SshChannel> channel, std::shared_ptr<SftpReplies> replies,
                       std::uint32_t version, std::vector<SftpExtension> extensions)
    : channel_(std::move(channel)),
      replies_(std::move(replies)),
      server_version_(version),
      extensions_(std::move(extensions)) {}

bool SftpClient::has_extension(std::string_view name) const {
    return std::any_of(extensions_.begin(), extensions_.end(),
                       [&](const SftpExtension& extension) { return extension.name == name; });
}

SftpClient::~SftpClient() {
    channel_->close();
    replies_->fail_all("sftp: the channel was closed");
}

Result<SftpPacket> SftpClient::request(std::uint8_t type, const std::vector<std::uint8_t>& body) {
    return send(type, body).get();
}

SftpReply SftpClient::send(std::uint8_t type, const std::vector<std::uint8_t>& body) {
    return std::move(send_all(type, std::span(&body, 1)).front());
}

std::vector<SftpReply> SftpClient::send_all(std::uint8_t type,
                                            std::span<const std::vector<std::uint8_t>> bodies) {
    std::vector<SftpReply> replies;
    ByteBuffer packets;
    std::size_t size = 0;
    for (const auto& body : bodies) size += 9 + body.size();
    packets.reserve(size);
    for (const auto& body : bodies) {
        // Refused here rather than sent: the server would end the session for everyone.
        if (1 + 4 + body.size() > sftp_max_request) {
            replies.push_back(SftpReply::failed("sftp: the request is too long (" +
                                                std::to_string(body.size()) + " bytes)"));
            continue;
        }
        std::string error;
        auto expected = replies_->expect(error);
        if (!expected) {
            replies.push_back(SftpReply::failed(error));
            continue;
        }
        append_be32(packets, static_cast<std::uint32_t>(1 + 4 + body.size()));
        packets.push_back(type);
        append_be32(packets, expected->first);
        packets.insert(packets.end(), body.begin(), body.end());
        replies.push_back(std::move(expected->second));
    }
    // Queued whole behind earlier packets, so packets never interleave; the caller waits only
    // for the replies, which lets many requests be in flight from one thread.
    if (!packets.empty() && !channel_->post_write(std::move(packets)))
        replies_->fail_all("sftp: the connection is closed");
    return replies;
}

SftpReply SftpClient::send_packet(std::uint8_t type, ByteBuffer packet) {
    if (packet.size() < sftp_packet_head)
        return SftpReply::failed("sftp: the request has no room for its head");
    const std::size_t body = packet.size() - sftp_packet_head;
    if (1 + 4 + body > sftp_max_request)
        return SftpReply::failed("sftp: the request is too long (" + std::to_string(body) + " bytes)");
    std::string error;
    auto expected = replies_->expect(error);
    if (!expected) return SftpReply::failed(error);
    store_be32(packet.data(), static_cast<std::uint32_t>(1 + 4 + body));
    packet[4] = type;
    store_be32(packet.data() + 5, expected->first);
    if (!channel_->post_write(std::move(packet))) replies_->fail_all("sftp: the connection is closed");
    return std::move(expected->second);
}

}  // namespace quillon
