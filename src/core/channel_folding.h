#pragma once

#include "core/mutex.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quillon {

// One message of a page channel as it is delivered: JSON text, or raw bytes.
struct FoldedMessage {
    bool bytes = false;
    std::string data;
};

// The sending side of one page channel whose messages wait in a queue (the window thread's)
// before they reach the page. While a message still waits, a later one may fold into it:
// - a "latest" message (a transfer's progress) replaces a waiting "latest" message, so a page
//   that is behind gets the newest state once instead of every step; the last one sent is
//   always the one delivered;
// - a byte chunk (a shell's output) is appended to a waiting byte chunk up to `max_bytes`, in
//   order and without losing a byte; an empty chunk (the end of the output) is never folded.
// A plain message is never folded, and nothing sent after it folds into anything before it,
// so the order of the stream stays the order of the sends. Thread-safe.
//
// With a pace, the page is also behind while the last "latest" message it got is younger than
// the pace (it cannot have drawn it yet): a "latest" message sent then is held back and goes
// out when the pace has passed, later ones folding into it, unless something else is sent
// first or flush() is called, which send it at once. A transfer's progress then costs the
// page a message per frame instead of one per chunk, and the last one still arrives.
class ChannelFolding {
public:
    // Queues a delivery: `take`, run later on the delivering thread in posting order, yields
    // the message as it is then. False when the receiver is gone.
    using Post = std::function<bool(std::function<FoldedMessage()> take)>;
    // Whether the receiver is still there; a send that folds asks it instead of posting.
    using Alive = std::function<bool()>;
    // Runs `take` on the delivering thread once `delay` has passed; it yields nothing when
    // the held message went out another way first. False when the receiver is gone.
    using PostLater = std::function<bool(std::chrono::milliseconds delay,
                                         std::function<std::optional<FoldedMessage>()> take)>;

    static constexpr std::size_t default_max_bytes = 1 << 20;

    ChannelFolding(Post post, Alive alive, std::size_t max_bytes = default_max_bytes);
    // With a pace (see above): `later` delivers what is held back.
    ChannelFolding(Post post, Alive alive, PostLater later, std::chrono::milliseconds pace,
                   std::size_t max_bytes = default_max_bytes);

    bool send(std::string json_text);
    bool send_latest(std::string json_text);
    bool send_bytes(std::span<const std::uint8_t> bytes);
    // Sends a held-back message now (before the reply to the call that made the channel).
    void flush();

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        FoldedMessage message;
        bool latest = false;
    };
    struct State {
        Mutex mutex;
        // The last message posted, while it waits and later sends may fold into it.
        std::shared_ptr<Waiting> open GUARDED_BY(mutex);
        // A "latest" message held back by the pace, not yet posted.
        std::shared_ptr<Waiting> held GUARDED_BY(mutex);
        std::optional<Clock::time_point> latest_delivered GUARDED_BY(mutex);
    };

    bool post_new(FoldedMessage message, bool foldable, bool latest) REQUIRES(state_->mutex);
    bool release_held() REQUIRES(state_->mutex);
    bool hold(std::string json_text) REQUIRES(state_->mutex);

    Post post_;
    Alive alive_;
    PostLater later_;
    std::chrono::milliseconds pace_{0};
    std::size_t max_bytes_;
    std::shared_ptr<State> state_;
};

}  // namespace quillon
