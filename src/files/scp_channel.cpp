// The exec channel side of SCP, apart from the protocol in scp.cpp so that the protocol can be
// built and fuzzed without a connection.
#include "files/scp.h"

#include "ssh/ssh_channel.h"

#include <algorithm>
#include <cstring>

namespace quillon {

Result<std::size_t> SshChannelStream::read(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        if (position_ == pending_.size()) {
            if (ended_) break;
            ChannelEvent event = channel_.next_event();
            if (auto* data = std::get_if<ChannelData>(&event)) {
                if (!data->is_stderr) {
                    pending_ = std::move(data->bytes);
                    position_ = 0;
                }
            } else if (const auto* closed = std::get_if<ChannelClosed>(&event)) {
                ended_ = true;
                // A connection that ended under the channel is the error, not an end of file.
                if (!closed->error.empty()) return fail(closed->error);
            } else if (std::holds_alternative<ChannelEof>(event)) {
                ended_ = true;
            }
            continue;
        }
        const std::size_t count = std::min(buffer.size() - filled, pending_.size() - position_);
        std::memcpy(buffer.data() + filled, pending_.data() + position_, count);
        position_ += count;
        filled += count;
    }
    return filled;
}

Result<void> SshChannelStream::write(std::span<const std::uint8_t> bytes) {
    return channel_.write(bytes.data(), bytes.size());
}

Result<void> SshChannelStream::send_eof() { return channel_.send_eof(); }

}  // namespace quillon
