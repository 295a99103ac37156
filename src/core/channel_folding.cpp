#include "core/channel_folding.h"

namespace quillon {

ChannelFolding::ChannelFolding(Post post, Alive alive, std::size_t max_bytes)
    : post_(std::move(post)),
      alive_(std::move(alive)),
      max_bytes_(max_bytes),
      state_(std::make_shared<State>()) {}

bool ChannelFolding::post_new(FoldedMessage message, bool foldable) {
    auto waiting = std::make_shared<Waiting>(Waiting{std::move(message)});
    state_->open.reset();
    // The delivery takes the message as it is by then and closes it to further folding.
    const bool posted = post_([state = state_, waiting] {
        MutexLock lock(state->mutex);
        if (state->open == waiting) state->open.reset();
        return std::move(waiting->message);
    });
    if (posted && foldable) state_->open = std::move(waiting);
    return posted;
}

bool ChannelFolding::send(std::string json_text) {
    MutexLock lock(state_->mutex);
    return post_new({false, std::move(json_text)}, false);
}

bool ChannelFolding::send_latest(std::string json_text) {
    MutexLock lock(state_->mutex);
    Waiting* open = state_->open.get();
    if (open && !open->message.bytes) {
        if (!alive_()) return false;
        open->message.data = std::move(json_text);
        return true;
    }
    return post_new({false, std::move(json_text)}, true);
}

bool ChannelFolding::send_bytes(std::span<const std::uint8_t> bytes) {
    MutexLock lock(state_->mutex);
    std::string data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (bytes.empty()) return post_new({true, std::move(data)}, false);
    Waiting* open = state_->open.get();
    if (open && open->message.bytes && open->message.data.size() + data.size() <= max_bytes_) {
        if (!alive_()) return false;
        open->message.data += data;
        return true;
    }
    return post_new({true, std::move(data)}, true);
}

}  // namespace quillon
