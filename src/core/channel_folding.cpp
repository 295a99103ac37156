/*
 * Every send takes the shared state's mutex. It first posts any held-back message so the order is
 * kept, then either folds into the open waiting message or posts a new one. Deliveries run later
 * on the delivering thread and reach the state through their own shared_ptr, which keeps it alive
 * after this object is gone.
 */
#include "core/channel_folding.h"

namespace quillon {

ChannelFolding::ChannelFolding(Post post, Alive alive, std::size_t max_bytes)
    : ChannelFolding(std::move(post), std::move(alive), {}, std::chrono::milliseconds(0), max_bytes) {}

// With no later callback the pace is forced to zero, so send_latest never calls hold.
ChannelFolding::ChannelFolding(Post post, Alive alive, PostLater later, std::chrono::milliseconds pace,
                               std::size_t max_bytes)
    : post_(std::move(post)),
      alive_(std::move(alive)),
      later_(std::move(later)),
      pace_(later_ ? pace : std::chrono::milliseconds(0)),
      max_bytes_(max_bytes),
      state_(std::make_shared<State>()) {}

bool ChannelFolding::post_new(FoldedMessage message, bool foldable, bool latest) {
    auto waiting = std::make_shared<Waiting>(Waiting{std::move(message), latest});
    // Cleared before posting, so no later send folds into a message that comes before this one. It
    // is reopened below only when the message is foldable and was posted.
    state_->open.reset();
    // The delivery takes the message as it is by then and closes it to further folding.
    const bool posted = post_([state = state_, waiting] {
        MutexLock lock(state->mutex);
        // open may already name a newer message, so only this one is closed.
        if (state->open == waiting) state->open.reset();
        if (waiting->latest) state->latest_delivered = Clock::now();
        return std::move(waiting->message);
    });
    if (posted && foldable) state_->open = std::move(waiting);
    return posted;
}

// The held message is posted unfoldable, ahead of the send that released it, so nothing sent after
// it merges into it.
bool ChannelFolding::release_held() {
    if (!state_->held) return true;
    auto held = std::move(state_->held);
    state_->held.reset();
    return post_new(std::move(held->message), false, true);
}

bool ChannelFolding::hold(std::string json_text) {
    // send_latest holds only once latest_delivered is set. With a 16 ms pace and 5 ms elapsed, the
    // delay is ceil(11 ms) = 11 ms.
    const auto since = Clock::now() - *state_->latest_delivered;
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(pace_ - since);
    auto held = std::make_shared<Waiting>(Waiting{{false, std::move(json_text)}, true});
    state_->held = held;
    const bool posted = later_(delay, [state = state_, held]() -> std::optional<FoldedMessage> {
        MutexLock lock(state->mutex);
        if (state->held != held) return std::nullopt;  // sent already, ahead of something else
        state->held.reset();
        state->latest_delivered = Clock::now();
        return std::move(held->message);
    });
    if (!posted) state_->held.reset();
    return posted;
}

bool ChannelFolding::send(std::string json_text) {
    MutexLock lock(state_->mutex);
    if (!release_held()) return false;
    return post_new({false, std::move(json_text)}, false, false);
}

bool ChannelFolding::send_latest(std::string json_text) {
    MutexLock lock(state_->mutex);
    Waiting* open = state_->open.get();
    Waiting* held = state_->held.get();
    // New text goes into a held message first, otherwise into an open non-byte message, which only
    // send_latest leaves open. Nothing is posted here, so alive_ says whether the receiver is
    // still there.
    if ((open && !open->message.bytes) || held) {
        if (!alive_()) return false;
        (held ? held : open)->message.data = std::move(json_text);
        return true;
    }
    // Held back only while nothing of this channel waits in the queue, which it would overtake.
    if (pace_.count() > 0 && !open && state_->latest_delivered &&
        Clock::now() - *state_->latest_delivered < pace_) {
        return hold(std::move(json_text));
    }
    return post_new({false, std::move(json_text)}, true, true);
}

bool ChannelFolding::send_bytes(std::span<const std::uint8_t> bytes) {
    MutexLock lock(state_->mutex);
    if (!release_held()) return false;
    std::string data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The empty end-of-output chunk is never folded, so nothing is appended after it.
    if (bytes.empty()) return post_new({true, std::move(data)}, false, false);
    Waiting* open = state_->open.get();
    // Appends only while the total stays within max_bytes. With the default 1 MiB, a 600 KiB chunk
    // after a waiting 500 KiB one starts a new message.
    if (open && open->message.bytes && open->message.data.size() + data.size() <= max_bytes_) {
        if (!alive_()) return false;
        open->message.data += data;
        return true;
    }
    return post_new({true, std::move(data)}, true, false);
}

void ChannelFolding::flush() {
    MutexLock lock(state_->mutex);
    (void)release_held();
}

}  // namespace quillon
