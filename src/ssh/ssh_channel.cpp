/*
 * Wraps one libssh channel whose state lives in a shared ChannelState, so each libssh call runs on
 * the connection's I/O thread: `post` queues a task without waiting, while `call` waits for the
 * task's Result. Each task copies `state_` so the state outlives this object. Outgoing bytes join
 * `state->writes` and are flushed from there. Incoming events wait in the inbox for
 * `next_event_for` until `set_sink` hands them, and all later ones, to a sink instead.
 */
#include "ssh/ssh_channel.h"

#include "ssh/channel_state.h"
#include "ssh/connection.h"

#include <utility>

namespace quillon {

SshChannel::SshChannel(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}

// Runs after this object is gone, so only the captured state is used; writers still queued are
// failed with "channel closed" before the channel is freed.
SshChannel::~SshChannel() {
    // The libssh channel is freed on the I/O thread; if the connection is gone, ssh_free frees it.
    auto state = state_;
    connection_->post([state](ssh_session session) {
        if (session && state->channel) {
            state->fail_writes("channel closed");
            ssh_remove_channel_callbacks(state->channel, &state->callbacks);
            ssh_channel_free(state->channel);
            state->channel = nullptr;
        }
        return true;
    });
}

Result<void> SshChannel::run_request(std::function<int(ssh_channel)> request, const char* what) {
    auto state = state_;
    Connection* connection = connection_.get();
    return connection_->call<void>(
        [state, request, what, connection](ssh_session session) -> std::optional<Result<void>> {
            // A null channel means it was already freed, so the connection's end reason is the
            // error.
            if (!state->channel) return fail(connection->ended_reason());
            const int rc = request(state->channel);
            // SSH_AGAIN gives no result yet, leaving the request pending rather than failed.
            if (rc == SSH_AGAIN) return std::nullopt;
            if (rc == SSH_OK) return Result<void>{};
            const char* error = ssh_get_error(session);
            // When libssh has no text, the fallback reads, for example, "the PTY request was
            // refused".
            return fail(error && *error ? std::string(error) : std::string(what) + " was refused");
        });
}

Result<void> SshChannel::request_exec(const std::string& command) {
    // The request carries a C string: everything after a NUL would silently be dropped.
    if (command.find('\0') != std::string::npos) return fail("the command line contains a NUL byte");
    if (command.size() > max_command_line) {
        return fail("the command line is too long (" + std::to_string(command.size()) + " bytes, at most " +
                    std::to_string(max_command_line) + ")");
    }
    // The command is captured by value so its `c_str()` stays valid when the lambda runs on the
    // I/O thread.
    return run_request([command](ssh_channel c) { return ssh_channel_request_exec(c, command.c_str()); },
                       "the exec request");
}

Result<void> SshChannel::request_pty(const std::string& term, std::uint32_t cols, std::uint32_t rows) {
    return run_request(
        [term, cols, rows](ssh_channel c) {
            return ssh_channel_request_pty_size(c, term.c_str(), static_cast<int>(cols),
                                                static_cast<int>(rows));
        },
        "the PTY request");
}

Result<void> SshChannel::request_shell() {
    return run_request([](ssh_channel c) { return ssh_channel_request_shell(c); }, "the shell request");
}

Result<void> SshChannel::request_subsystem(const std::string& name) {
    return run_request([name](ssh_channel c) { return ssh_channel_request_subsystem(c, name.c_str()); },
                       "the subsystem request");
}

Result<void> SshChannel::change_window(std::uint32_t cols, std::uint32_t rows) {
    return run_request(
        [cols, rows](ssh_channel c) {
            return ssh_channel_change_pty_size(c, static_cast<int>(cols), static_cast<int>(rows));
        },
        "the window change");
}

// Not a Connection::call: a write is done when the write queue has sent its last byte, which
// may be several turns of the loop after the operation that queued it has returned.
Result<void> SshChannel::write(const std::uint8_t* bytes, std::size_t size) {
    // The promise is shared because the queued entry completes it on the I/O thread while this
    // thread waits on the future.
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto written = done->get_future();
    // A refused post means the connection has ended, so no entry was queued to complete the
    // promise.
    if (!queue_write({}, bytes, size, done)) return fail(connection_->ended_reason());
    return written.get();
}

// Owns its bytes and carries no promise, so the caller neither waits nor learns whether the bytes
// were sent.
bool SshChannel::post_write(ByteBuffer bytes) { return queue_write(std::move(bytes), nullptr, 0, nullptr); }

// Takes either an owned buffer or a borrowed pointer; a borrowed pointer is only used by `write`,
// which blocks until the entry completes.
bool SshChannel::queue_write(ByteBuffer owned, const std::uint8_t* data, std::size_t size,
                             std::shared_ptr<std::promise<Result<void>>> done) {
    auto state = state_;
    Connection* connection = connection_.get();
    auto queued = std::make_shared<ChannelState::PendingWrite>();
    queued->owned = std::move(owned);
    queued->data = data;
    queued->size = size;
    queued->done = std::move(done);
    return connection_->post([state, queued, connection](ssh_session session) {
        // With no channel, a waiting writer gets the end reason; a `post_write` entry is simply
        // dropped.
        if (!session || !state->channel) {
            if (queued->done) queued->done->set_value(fail(connection->ended_reason()));
            return true;
        }
        ChannelState::PendingWrite& added = state->writes.emplace_back(std::move(*queued));
        // Points at the owned buffer only after it has moved into the deque, so the pointer refers
        // to the stored element, not the moved-from one.
        if (!added.data) {
            added.data = added.owned.data();
            added.size = added.owned.size();
        }
        state->flush_writes(session);
        return true;
    });
}

Result<void> SshChannel::send_eof() {
    // Writes queued without waiting (post_write) go out first: the end comes after them.
    if (auto written = write(nullptr, 0); !written) return written;
    return run_request([](ssh_channel c) { return ssh_channel_send_eof(c); }, "sending end of file");
}

// Does not wait; a channel libssh already reports closed is left alone.
void SshChannel::close() {
    auto state = state_;
    connection_->post([state](ssh_session session) {
        if (session && state->channel && !ssh_channel_is_closed(state->channel))
            ssh_channel_close(state->channel);
        return true;
    });
}

// Runs on the I/O thread, so no new event can slip in between the held events and the sink taking
// over.
Result<void> SshChannel::set_sink(std::shared_ptr<ChannelSink> sink) {
    auto state = state_;
    return connection_->call<void>([state, sink](ssh_session) -> std::optional<Result<void>> {
        std::deque<ChannelEvent> held;
        bool closed;
        std::string close_error;
        {
            MutexLock lock(state->mutex);
            held.swap(state->inbox);
            state->inbox_bytes = 0;
            state->paused = false;
            closed = state->closed;
            close_error = state->close_error;
        }
        state->sink = sink;
        for (const auto& event : held) state->deliver(event);
        // Closing is kept as a flag, not an inbox event, so the sink gets it once after the held
        // events.
        if (closed) {
            sink->on_event(ChannelClosed{close_error});
        } else if (state->channel) {
            resume_reading(*state);  // data libssh held back while the inbox was full
        }
        return Result<void>{};
    });
}

std::optional<ChannelEvent> SshChannel::next_event_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    UniqueLock lock(state_->mutex);
    while (state_->inbox.empty() && !state_->closed) {
        // A wakeup that is not a timeout re-checks the loop condition, which also covers spurious
        // wakeups.
        if (lock.wait_until(state_->changed, deadline) != std::cv_status::timeout) continue;
        if (state_->inbox.empty() && !state_->closed) return std::nullopt;
    }
    // Once the inbox is drained after closing, every call returns ChannelClosed again.
    if (state_->inbox.empty()) return ChannelClosed{state_->close_error};
    ChannelEvent event = std::move(state_->inbox.front());
    state_->inbox.pop_front();
    if (auto* data = std::get_if<ChannelData>(&event)) state_->inbox_bytes -= data->bytes.size();
    // Reading resumes only below half the limit, so a reader taking one event at a time doesn't
    // toggle pausing on each event; the lock is released before posting.
    if (state_->paused && state_->inbox_bytes < ChannelState::inbox_limit / 2) {
        state_->paused = false;
        lock.unlock();
        auto state = state_;
        connection_->post([state](ssh_session session) {
            if (session && state->channel) resume_reading(*state);
            return true;
        });
    }
    return event;
}

// Waits without end, in 24-hour slices of `next_event_for`.
ChannelEvent SshChannel::next_event() {
    for (;;) {
        if (auto event = next_event_for(std::chrono::hours(24))) return std::move(*event);
    }
}

}  // namespace quillon
