#pragma once

#include "core/mutex.h"
#include "core/result.h"
#include "ssh/sftp_wire.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon {

class Connection;
class SshChannel;

// A reply of the server: its type and the bytes after the request id.
struct SftpPacket {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> body;
};

// The largest packet we accept from a server (as OpenSSH's client does).
inline constexpr std::size_t sftp_max_packet = 256 * 1024;

// Reads and writes of a file go out in requests of this size, unless the server names its
// limits: then as large as they allow, up to what fits in the largest packet we take.
inline constexpr std::uint32_t sftp_request_size = 32 * 1024;
struct SftpRequestSizes {
    std::uint32_t read = sftp_request_size;
    std::uint32_t write = sftp_request_size;
    bool operator==(const SftpRequestSizes&) const = default;
};
SftpRequestSizes sftp_request_sizes(const SftpLimits& limits);

class SftpReplies;

// The reply to one request, to be waited for once. Filled on the connection's I/O thread; a
// reply that is already there costs no system call to take (a std::promise costs one each).
class SftpReply {
public:
    struct State {
        Mutex mutex;
        std::condition_variable ready;
        std::optional<Result<SftpPacket>> value GUARDED_BY(mutex);

        void set(Result<SftpPacket> result) EXCLUDES(mutex) {
            {
                MutexLock lock(mutex);
                value.emplace(std::move(result));
            }
            ready.notify_one();
        }
    };

    explicit SftpReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static SftpReply failed(std::string error) {
        auto state = std::make_shared<State>();
        state->set(fail(std::move(error)));
        return SftpReply(std::move(state));
    }

    Result<SftpPacket> get() {
        UniqueLock lock(state_->mutex);
        while (!state_->value) lock.wait(state_->ready);
        return std::move(*state_->value);
    }

private:
    std::shared_ptr<State> state_;
};

// Our SFTP client (protocol version 3) on one channel of a connection. Requests may be made
// from many threads at once; each waits only for its own reply, matched by request id.
// Replies are taken apart on the connection's I/O thread as they arrive.
class SftpClient {
public:
    // Starts the "sftp" subsystem and does the version handshake; nothing on any failure.
    static std::shared_ptr<SftpClient> open(Connection& connection);
    ~SftpClient();

    // Sends one request (`body` is what follows the id) and waits for its reply.
    Result<SftpPacket> request(std::uint8_t type, const std::vector<std::uint8_t>& body);
    // Sends one request and returns without waiting for its reply. Lets one thread keep
    // several requests in flight (pipelined reads and writes).
    SftpReply send(std::uint8_t type, const std::vector<std::uint8_t>& body);
    // Sends several requests of one type in a single write; the replies follow `bodies`.
    std::vector<SftpReply> send_all(std::uint8_t type, std::span<const std::vector<std::uint8_t>> bodies);
    // Sends one request laid out whole in `packet`, after `sftp_packet_head` bytes left for
    // its length, type and id, which are filled in here; the bytes are not copied again.
    SftpReply send_packet(std::uint8_t type, ByteBuffer packet);
    std::uint32_t server_version() const { return server_version_; }
    // True when the server named the extension `name` in its VERSION packet.
    bool has_extension(std::string_view name) const;
    // How large the reads and writes of a file are (fixed after the handshake).
    SftpRequestSizes request_sizes() const { return sizes_; }

private:
    SftpClient(std::unique_ptr<SshChannel> channel, std::shared_ptr<SftpReplies> replies,
               std::uint32_t version, std::vector<SftpExtension> extensions);

    std::unique_ptr<SshChannel> channel_;
    std::shared_ptr<SftpReplies> replies_;
    std::uint32_t server_version_;
    std::vector<SftpExtension> extensions_;  // fixed after the handshake
    SftpRequestSizes sizes_;                 // fixed after the handshake
};

}  // namespace quillon
