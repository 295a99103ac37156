#include "ssh/channel_state.h"

#include "ssh/connection.h"

#include <algorithm>
#include <utility>

namespace quillon {

namespace {

int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* user) {
    auto* state = static_cast<ChannelState*>(user);
    if (state->sink) {
        state->received += len;
        state->deliver_data({static_cast<const std::uint8_t*>(data), len}, is_stderr != 0);
        return static_cast<int>(len);
    }
    {
        MutexLock lock(state->mutex);
        if (state->inbox_bytes >= ChannelState::inbox_limit) {
            state->paused = true;
            state->held_data[is_stderr != 0] = true;  // libssh keeps it and offers it again
            return 0;
        }
    }
    state->received += len;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    state->push(ChannelData{is_stderr != 0, {bytes, bytes + len}});
    // libssh offers everything it holds of a stream at once: that stream is drained now.
    if (std::exchange(state->held_data[is_stderr != 0], false) && !state->holds_data()) {
        state->release_held_events();
    }
    return static_cast<int>(len);
}

void on_eof(ssh_session, ssh_channel, void* user) {
    static_cast<ChannelState*>(user)->push_after_data(ChannelEof{});
}

void on_close(ssh_session, ssh_channel, void* user) {
    static_cast<ChannelState*>(user)->push_after_data(ChannelClosed{});
}

void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
    static_cast<ChannelState*>(user)->push_after_data(ChannelExitStatus{status});
}

void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* user) {
    static_cast<ChannelState*>(user)->push_after_data(ChannelExitSignal{signal ? signal : ""});
}

}  // namespace

void ChannelState::attach_callbacks() {
    callbacks.userdata = this;
    callbacks.channel_data_function = on_data;
    callbacks.channel_eof_function = on_eof;
    callbacks.channel_close_function = on_close;
    callbacks.channel_exit_status_function = on_exit_status;
    callbacks.channel_exit_signal_function = on_exit_signal;
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(channel, &callbacks);
}

void ChannelState::fail_writes(const std::string& error) {
    for (auto& write : writes) {
        if (write.done) write.done->set_value(fail(error));
    }
    writes.clear();
}

// Data goes out in packets of 32 KiB (the size OpenSSH takes); the tail of one write shares a
// packet with the start of the next, or every 32 KiB SFTP request would leave a tiny packet
// behind. Whole packets go to libssh many at a time: it splits them itself and flushes its
// socket once per call, so a call per packet would cost a poll and a send for each.
bool ChannelState::flush_writes(ssh_session session) {
    constexpr std::size_t packet = 32 * 1024;
    constexpr std::size_t most_per_call = 8 * packet;
    while (!writes.empty()) {
        PendingWrite& front = writes.front();
        const std::size_t left = front.size - front.offset;
        if (left == 0) {
            complete_front();
            continue;
        }
        const std::uint8_t* data = front.data + front.offset;
        std::size_t size = left < packet ? left : std::min(left / packet * packet, most_per_call);
        if (left < packet && writes.size() > 1) {
            staging.clear();
            for (const PendingWrite& write : writes) {
                const std::size_t take = std::min(packet - staging.size(), write.size - write.offset);
                staging.insert(staging.end(), write.data + write.offset, write.data + write.offset + take);
                if (staging.size() == packet) break;
            }
            data = staging.data();
            size = staging.size();
        }
        const int n = ssh_channel_write(channel, data, static_cast<std::uint32_t>(size));
        if (n == SSH_ERROR) {
            fail_writes(ssh_get_error(session));
            return true;
        }
        if (n == 0) return false;  // the server's window is full: wait for it
        for (std::size_t sent = static_cast<std::size_t>(n); sent > 0;) {
            PendingWrite& write = writes.front();
            const std::size_t take = std::min(sent, write.size - write.offset);
            write.offset += take;
            sent -= take;
            if (write.offset == write.size) complete_front();
        }
    }
    return true;
}

void ChannelState::complete_front() {
    if (writes.front().done) writes.front().done->set_value(Result<void>{});
    writes.pop_front();
}

void ChannelState::push(ChannelEvent event) {
    if (sink) {
        deliver(event);
        return;
    }
    MutexLock lock(mutex);
    if (auto* data = std::get_if<ChannelData>(&event)) inbox_bytes += data->bytes.size();
    inbox.push_back(std::move(event));
    changed.notify_all();
}

void ChannelState::push_after_data(ChannelEvent event) {
    if (holds_data()) {
        held_events.push_back(std::move(event));
    } else if (const auto* closed = std::get_if<ChannelClosed>(&event)) {
        mark_closed(closed->error);
    } else {
        push(std::move(event));
    }
}

void ChannelState::release_held_events() {
    std::deque<ChannelEvent> events;
    events.swap(held_events);
    for (auto& event : events) push_after_data(std::move(event));
}

void ChannelState::mark_closed(const std::string& error) {
    {
        MutexLock lock(mutex);
        if (closed) return;
        closed = true;
        close_error = error;
        changed.notify_all();
    }
    if (sink) sink->on_event(ChannelClosed{error});
}

void ChannelState::deliver_data(std::span<const std::uint8_t> bytes, bool is_stderr) {
    if (sink->on_data(bytes, is_stderr)) return;
    // Called from inside libssh's packet handling, where the channel may not be closed.
    auto self = shared_from_this();
    connection->post([self](ssh_session session) {
        if (session && self && self->channel && !ssh_channel_is_closed(self->channel))
            ssh_channel_close(self->channel);
        return true;
    });
}

void ChannelState::deliver(const ChannelEvent& event) {
    if (const auto* data = std::get_if<ChannelData>(&event)) {
        deliver_data(data->bytes, data->is_stderr);
    } else {
        sink->on_event(event);
    }
}

void resume_reading(ChannelState& state) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
        for (;;) {
            {
                MutexLock lock(state.mutex);
                if (state.inbox_bytes >= ChannelState::inbox_limit) {
                    state.paused = true;
                    return;
                }
            }
            const int n = ssh_channel_read_nonblocking(state.channel, buffer.data(),
                                                       static_cast<std::uint32_t>(buffer.size()), is_stderr);
            if (n <= 0) break;
            state.received += static_cast<std::size_t>(n);
            state.push(ChannelData{is_stderr != 0, {buffer.begin(), buffer.begin() + n}});
        }
        state.held_data[is_stderr] = false;
    }
    state.release_held_events();
}

bool wants_wider_window(ChannelState& state) {
    if (!state.channel || state.received == 0) return false;
    if (state.widened && state.received < ChannelState::channel_window / 2) return false;
    {
        MutexLock lock(state.mutex);
        if (state.paused) return false;  // the consumer is behind: let the window run down
    }
    return ssh_channel_is_open(state.channel) && !ssh_channel_is_eof(state.channel);
}

// libssh grows the window to the size a read asks for when that is more than it has, so a
// non-blocking read of that size does it; it returns what libssh held back for us, if
// anything, which goes on in order.
void widen_window(ChannelState& state, std::unique_ptr<std::uint8_t[]>& scratch) {
    if (!scratch) scratch.reset(new std::uint8_t[ChannelState::channel_window]);
    state.received = 0;
    state.widened = true;
    const int n = ssh_channel_read_timeout(state.channel, scratch.get(), ChannelState::channel_window, 0, 0);
    if (n > 0) state.push(ChannelData{false, {scratch.get(), scratch.get() + n}});
}

}  // namespace quillon
