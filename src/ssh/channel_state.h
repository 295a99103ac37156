#pragma once

// The state of one SSH channel that its SshChannel and the connection's I/O thread share.
// Internal to ssh/: only the connection and the channel use it.

#include "core/byte_buffer.h"
#include "core/mutex.h"
#include "core/result.h"
#include "ssh/ssh_channel.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// Shared between an SshChannel (any thread) and the connection's I/O thread. The libssh
// channel and its callbacks are touched only on the I/O thread.
struct ChannelState : std::enable_shared_from_this<ChannelState> {
    // Unread data a channel may hold before it stops taking more from libssh; beyond it the
    // channel's window stops growing and the server waits.
    static constexpr std::size_t inbox_limit = 2 * 1024 * 1024;
    // The receive window we keep open on every channel. libssh by itself keeps at most 1.28 MB,
    // which caps one channel at about 50 MB/s on a link with 25 ms of round trip.
    static constexpr std::uint32_t channel_window = 8 * 1024 * 1024;

    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    Connection* connection = nullptr;

    std::shared_ptr<ChannelSink> sink;  // I/O thread only; when set, the inbox stays empty
    std::size_t received = 0;           // I/O thread only: bytes taken since the window was widened
    bool widened = false;
    // I/O thread only: whether libssh holds data of stdout / stderr that the inbox refused, and
    // the events that came after it. End of file, exit status and close follow that data out.
    bool held_data[2] = {false, false};
    std::deque<ChannelEvent> held_events;

    Mutex mutex;
    std::condition_variable changed;
    std::deque<ChannelEvent> inbox GUARDED_BY(mutex);
    std::size_t inbox_bytes GUARDED_BY(mutex) = 0;
    bool paused GUARDED_BY(mutex) = false;  // libssh holds data we refused; resume when the inbox drains
    bool closed GUARDED_BY(mutex) = false;
    std::string close_error GUARDED_BY(mutex);

    // Data waiting to go out, in order; touched only on the I/O thread. A write that does not
    // fit the server's window stays at the front, and everything after it waits behind it.
    struct PendingWrite {
        ByteBuffer owned;  // the bytes of a write nobody waits for
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t offset = 0;
        std::shared_ptr<std::promise<Result<void>>> done;  // null for a write nobody waits for
    };
    std::deque<PendingWrite> writes;
    std::vector<std::uint8_t> staging;  // one packet gathered from several writes

    // Routes the libssh channel's data, end of file, exit status and signal, and close to this
    // state. I/O thread, once `channel` exists.
    void attach_callbacks();

    void fail_writes(const std::string& error);
    // Sends what the window allows; true when nothing is left waiting.
    bool flush_writes(ssh_session session);
    void complete_front();

    // Into the inbox, or to the sink when there is one.
    void push(ChannelEvent event);
    bool holds_data() const { return held_data[0] || held_data[1]; }
    // An event that follows the data: delivered now, or after the data libssh still holds.
    void push_after_data(ChannelEvent event);
    // Called once libssh holds no more of this channel's data.
    void release_held_events();
    void mark_closed(const std::string& error);

    // Hands data to the sink; a sink that gives up on the stream gets the channel closed.
    void deliver_data(std::span<const std::uint8_t> bytes, bool is_stderr);
    void deliver(const ChannelEvent& event);
};

// Moves data that libssh buffered while the inbox was full into the inbox (or the sink).
void resume_reading(ChannelState& state);

// Whether the channel has taken enough since its window was last topped up to top it up now.
bool wants_wider_window(ChannelState& state);

// Tops the channel's receive window up to channel_window; `scratch` is the I/O thread's buffer
// for it, allocated on first use.
void widen_window(ChannelState& state, std::unique_ptr<std::uint8_t[]>& scratch);

}  // namespace quillon
