#include "ssh/connection.h"

#include "core/os_error.h"
#include "core/thread_guard.h"
#include "platform/agent_socket.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_handles.h"

#include <libssh/callbacks.h>
#include <libssh/server.h>  // ssh_send_keepalive is declared here but serves clients too

#include <cerrno>
#include <cstring>
#include <future>
#include <utility>

namespace quillon {

using Clock = std::chrono::steady_clock;

namespace {

// Unread data a channel may hold before it stops taking more from libssh; beyond it the
// channel's window stops growing and the server waits.
constexpr std::size_t inbox_limit = 2 * 1024 * 1024;

// The receive window we keep open on every channel. libssh by itself keeps at most 1.28 MB,
// which caps one channel at about 50 MB/s on a link with 25 ms of round trip.
constexpr std::uint32_t channel_window = 8 * 1024 * 1024;

Result<std::vector<std::uint8_t>> server_key_blob(ssh_session session) {
    const Error unreadable = fail("cannot read the server's host key");
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK) return unreadable;
    KeyHandle key(raw);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK) return unreadable;
    auto blob = base64_decode(base64);
    ssh_string_free_char(base64);
    if (!blob || blob->empty()) return unreadable;
    return std::move(*blob);
}

}  // namespace

// Shared between a RemoteChannel (any thread) and the connection's I/O thread. The libssh
// channel and its callbacks are touched only on the I/O thread.
struct ChannelState : std::enable_shared_from_this<ChannelState> {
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
        std::vector<std::uint8_t> owned;  // the bytes of a write nobody waits for
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::size_t offset = 0;
        std::shared_ptr<std::promise<Result<void>>> done;  // null for a write nobody waits for
    };
    std::deque<PendingWrite> writes;
    std::vector<std::uint8_t> staging;  // one packet gathered from several writes

    void fail_writes(const std::string& error) {
        for (auto& write : writes) {
            if (write.done) write.done->set_value(fail(error));
        }
        writes.clear();
    }

    // Sends what the window allows; true when nothing is left waiting. Data goes out in
    // packets of 32 KiB (the size OpenSSH takes); the tail of one write shares a packet with
    // the start of the next, or every 32 KiB SFTP request would leave a tiny packet behind.
    bool flush_writes(ssh_session session) {
        constexpr std::size_t packet = 32 * 1024;
        while (!writes.empty()) {
            PendingWrite& front = writes.front();
            const std::size_t left = front.size - front.offset;
            if (left == 0) {
                complete_front();
                continue;
            }
            const std::uint8_t* data = front.data + front.offset;
            std::size_t size = std::min(left, packet);
            if (left < packet && writes.size() > 1) {
                staging.clear();
                for (const PendingWrite& write : writes) {
                    const std::size_t take = std::min(packet - staging.size(), write.size - write.offset);
                    staging.insert(staging.end(), write.data + write.offset,
                                   write.data + write.offset + take);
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

    void complete_front() {
        if (writes.front().done) writes.front().done->set_value(Result<void>{});
        writes.pop_front();
    }

    void push(ChannelEvent event) {
        if (sink) {
            deliver(event);
            return;
        }
        MutexLock lock(mutex);
        if (auto* data = std::get_if<ChannelData>(&event)) inbox_bytes += data->bytes.size();
        inbox.push_back(std::move(event));
        changed.notify_all();
    }

    bool holds_data() const { return held_data[0] || held_data[1]; }

    // An event that follows the data: delivered now, or after the data libssh still holds.
    void push_after_data(ChannelEvent event) {
        if (holds_data()) {
            held_events.push_back(std::move(event));
        } else if (const auto* closed = std::get_if<ChannelClosed>(&event)) {
            mark_closed(closed->error);
        } else {
            push(std::move(event));
        }
    }

    // Called once libssh holds no more of this channel's data.
    void release_held_events() {
        std::deque<ChannelEvent> events;
        events.swap(held_events);
        for (auto& event : events) push_after_data(std::move(event));
    }

    void mark_closed(const std::string& error) {
        {
            MutexLock lock(mutex);
            if (closed) return;
            closed = true;
            close_error = error;
            changed.notify_all();
        }
        if (sink) sink->on_event(ChannelClosed{error});
    }

    // Hands data to the sink; a sink that gives up on the stream gets the channel closed.
    void deliver_data(std::span<const std::uint8_t> bytes, bool is_stderr);

    void deliver(const ChannelEvent& event) {
        if (const auto* data = std::get_if<ChannelData>(&event)) {
            deliver_data(data->bytes, data->is_stderr);
        } else {
            sink->on_event(event);
        }
    }
};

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
        if (state->inbox_bytes >= inbox_limit) {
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

// Moves data that libssh buffered while the inbox was full into the inbox.
void resume_reading(ChannelState& state) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
        for (;;) {
            {
                MutexLock lock(state.mutex);
                if (state.inbox_bytes >= inbox_limit) {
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
    if (state.widened && state.received < channel_window / 2) return false;
    {
        MutexLock lock(state.mutex);
        if (state.paused) return false;  // the consumer is behind: let the window run down
    }
    return ssh_channel_is_open(state.channel) && !ssh_channel_is_eof(state.channel);
}

// Tops the channel's receive window up to channel_window. libssh grows the window to the size
// a read asks for when that is more than it has, so a non-blocking read of that size does it;
// it returns what libssh held back for us, if anything, which goes on in order.
void widen_window(ChannelState& state, std::unique_ptr<std::uint8_t[]>& scratch) {
    if (!scratch) scratch.reset(new std::uint8_t[channel_window]);
    state.received = 0;
    state.widened = true;
    const int n = ssh_channel_read_timeout(state.channel, scratch.get(), channel_window, 0, 0);
    if (n > 0) state.push(ChannelData{false, {scratch.get(), scratch.get() + n}});
}

}  // namespace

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

ConnectOptions default_connect_options(const Paths& paths) {
    ConnectOptions options;
    options.home = paths.home;
    options.agent_socket = default_agent_address();
    return options;
}

Result<std::shared_ptr<Connection>> Connection::connect(const ConnectTarget& server,
                                                        const std::optional<std::string>& password,
                                                        const ConnectOptions& options) {
    auto deadline = Clock::now() + options.connect_timeout;
    // The caller's overall limit, when it comes first, is what a time-out reports.
    const bool limited = options.give_up_at && *options.give_up_at < deadline;
    if (limited) deadline = *options.give_up_at;
    const std::string timeout_text =
        limited ? options.give_up_text
                : "connection to " + server.host + ":" + std::to_string(server.port) + " timed out";
    auto connected = open_tcp_connection(server.host, server.port, deadline, options.pool);
    if (connected.timed_out()) return fail(timeout_text);
    if (!connected) return fail(connected.error().text);

    SessionHandle session(ssh_new());
    if (!session) return fail("cannot create an SSH session");
    const int port = server.port;
    const int no_delay = 1;
    const bool process_config = false;
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, server.host.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, server.user.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(session.get(), SSH_OPTIONS_NODELAY, &no_delay);
    // We check host keys ourselves; libssh must not reorder host-key algorithms by the
    // entries it finds in known_hosts files.
    ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    const socket_t fd = static_cast<socket_t>(connected->release());
    ssh_options_set(session.get(), SSH_OPTIONS_FD, &fd);  // the session now owns the socket

    ssh_set_blocking(session.get(), 0);
    for (;;) {
        const int rc = ssh_connect(session.get());
        if (rc == SSH_OK) break;
        if (rc == SSH_ERROR) return fail(ssh_get_error(session.get()));
        const int wait = remaining_ms(deadline);
        if (wait == 0) return fail(timeout_text);
        const bool write_pending = ssh_get_poll_flags(session.get()) & SSH_WRITE_PENDING;
        wait_for_socket(fd, write_pending, std::chrono::milliseconds(std::min(wait, 100)));
    }

    auto key_blob = server_key_blob(session.get());
    if (!key_blob) return std::move(key_blob).take_error();
    if (auto verified = verify_host_key(options.home, server.host, server.port, *key_blob); !verified) {
        return std::move(verified).take_error();
    }

    // Every blocking authentication call waits at most this long for the server.
    auto auth_timeout = std::chrono::duration_cast<std::chrono::microseconds>(options.auth_timeout());
    bool auth_limited = false;
    if (options.give_up_at) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(*options.give_up_at - Clock::now());
        if (left <= std::chrono::microseconds::zero()) return fail(options.give_up_text);
        auth_limited = left < auth_timeout;
        auth_timeout = std::min(auth_timeout, left);
    }
    const long timeout_seconds = static_cast<long>(auth_timeout.count() / 1'000'000);
    const long timeout_micros = static_cast<long>(auth_timeout.count() % 1'000'000);
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout_seconds);
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT_USEC, &timeout_micros);
    ssh_set_blocking(session.get(), 1);
    if (auto authenticated =
            authenticate(session.get(), server, password, options.home, options.agent_socket);
        !authenticated) {
        if (auth_limited && authenticated.error() == auth_timed_out) return fail(options.give_up_text);
        return std::move(authenticated).take_error();
    }

    std::shared_ptr<Connection> connection(new Connection(session.release(), fd, options));
    connection->start();
    return connection;
}

Connection::Connection(ssh_session session, socket_t socket_fd, const ConnectOptions& options)
    : session_(session),
      socket_fd_(socket_fd),
      local_port_(socket_local_port(socket_fd)),
      options_(options) {}

Connection::~Connection() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    ssh_free(session_);
}

void Connection::start() {
    auto waker = Waker::create();
    if (!waker) {
        end("cannot create the connection's wake-up pipe: " + waker.error());
        return;
    }
    waker_ = std::move(*waker);
    ssh_set_blocking(session_, 0);
    thread_ =
        std::thread([this] { run_guarded([this] { run(); }, [this](const std::string& e) { end(e); }); });
}

void Connection::wake() {
    if (!waker_ || wake_pending_.exchange(true)) return;
    waker_.wake();
}

bool Connection::post(std::function<bool(ssh_session)> op) {
    {
        MutexLock lock(mutex_);
        if (ended_ || stopping_) return false;
        incoming_.push_back(std::move(op));
    }
    wake();
    return true;
}

std::string Connection::ended_reason() const {
    MutexLock lock(mutex_);
    return end_reason_.empty() ? "connection closed" : end_reason_;
}

bool Connection::alive() const {
    MutexLock lock(mutex_);
    return !ended_;
}

void Connection::end(const std::string& reason) {
    std::deque<std::function<bool(ssh_session)>> dropped;
    {
        MutexLock lock(mutex_);
        if (ended_) return;
        ended_ = true;
        end_reason_ = reason;
        dropped.swap(incoming_);
    }
    for (auto& op : dropped) op(nullptr);  // a null session tells an operation to fail
    for (auto& weak : channels_) {
        if (auto state = weak.lock()) {
            state->fail_writes(reason);
            state->mark_closed(reason);
        }
    }
}

void Connection::disconnect() {
    std::promise<void> done;
    auto sent = done.get_future();
    const bool posted = post([this, &done](ssh_session session) {
        if (session) {
            // What is already queued goes out first, for a moment at most; then the disconnect
            // message. libssh leaves a socket that it was handed open, so we close it: that
            // ends the server's side even when the message could not be sent.
            ssh_blocking_flush(session, 500);
            ssh_disconnect(session);
            // ssh_disconnect frees every channel of the session. Operations queued behind this
            // one (a channel's close or free, its writes) run before the loop sees the end:
            // they must find no channel to touch.
            for (auto& weak : channels_) {
                if (auto state = weak.lock()) state->channel = nullptr;
            }
            shutdown_socket(socket_fd_);
            close_socket(socket_fd_);
            end("disconnected");
        }
        done.set_value();
        return true;
    });
    if (posted) sent.wait();
}

namespace {

int drain_wakes(socket_t, int, void* waker) {
    static_cast<const Waker*>(waker)->drain();
    return 0;
}

}  // namespace

void Connection::run() {
    // One poll serves both the socket and the wake-up pipe: libssh reads at most 4 KiB per
    // readiness, so every extra system call per read shows in throughput.
    EventHandle event(ssh_event_new());
    ssh_event_add_session(event.get(), session_);
    const auto wake_fd = static_cast<socket_t>(waker_.read_end());
    ssh_event_add_fd(event.get(), wake_fd, Waker::poll_events(), drain_wakes, &waker_);
    // What ssh_event_add_fd allocates only ssh_event_remove_fd frees (ssh_event_free does not),
    // so the pipe is taken out again however the loop ends.
    struct WakeFdRemoval {
        ssh_event event;
        socket_t fd;
        ~WakeFdRemoval() { ssh_event_remove_fd(event, fd); }
    } remove_wake_fd{event.get(), wake_fd};
    ssh_counter_struct socket_counter{};
    ssh_set_counters(session_, &socket_counter, nullptr);
    std::uint64_t counted_bytes = 0;
    std::vector<std::function<bool(ssh_session)>> pending;
    std::unique_ptr<std::uint8_t[]> window_scratch;  // touched only when libssh held data back
    auto last_traffic = Clock::now();
    int missed = 0;

    for (;;) {
        wake_pending_.store(false);
        bool ended;
        {
            MutexLock lock(mutex_);
            if (stopping_) break;
            for (auto& op : incoming_) pending.push_back(std::move(op));
            incoming_.clear();
            ended = ended_;
        }
        if (ended) {
            for (auto& op : pending) op(nullptr);
            pending.clear();
            waker_.wait();
            continue;
        }

        // Run what can run now; an operation that must wait for the server stays pending.
        std::erase_if(pending, [&](auto& op) { return op(session_); });
        bool writes_waiting = false;
        for (auto& weak : channels_) {
            if (auto state = weak.lock(); state && state->channel && !state->flush_writes(session_)) {
                writes_waiting = true;
            }
        }

        const auto keepalive_due = last_traffic + options_.keepalive_interval * (missed + 1);
        int timeout = remaining_ms(keepalive_due);
        if (!pending.empty() || writes_waiting) timeout = std::min(timeout, 50);

        ssh_event_dopoll(event.get(), timeout);
        // libssh also reads outside the poll (keepalives, window updates): count all of it.
        const bool received = socket_counter.in_bytes != counted_bytes;
        counted_bytes = socket_counter.in_bytes;
        if (received) {
            last_traffic = Clock::now();
            missed = 0;
        }
        if (!ssh_is_connected(session_) || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
            const char* why = ssh_get_error(session_);
            end(why && *why ? why : "connection closed by the server");
            continue;
        }
        if (received) {
            for (auto& weak : channels_) {
                if (auto state = weak.lock(); state && wants_wider_window(*state)) {
                    widen_window(*state, window_scratch);
                }
            }
        }

        if (Clock::now() >= keepalive_due) {
            if (missed >= options_.keepalive_max_missed) {
                end("the server stopped answering keepalives");
                continue;
            }
            ++missed;
            // A keepalive whose reply never came leaves libssh's request pending; the first call
            // settles it, the second sends when the first did not.
            ssh_send_keepalive(session_);
            ssh_send_keepalive(session_);
        }
    }
    ssh_set_counters(session_, nullptr, nullptr);
    // The connection is being destroyed: whoever still waits gets an error.
    end("connection closed");
    for (auto& op : pending) op(nullptr);
}

Result<std::unique_ptr<RemoteChannel>> Connection::open_channel() {
    auto state = std::make_shared<ChannelState>();
    state->connection = this;
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto future = promise->get_future();
    const bool posted = post([this, state, promise](ssh_session session) {
        if (!session) {
            promise->set_value(fail(ended_reason()));
            return true;
        }
        if (!state->channel) {
            state->channel = ssh_channel_new(session);
            if (!state->channel) {
                promise->set_value(fail(ssh_get_error(session)));
                return true;
            }
            state->callbacks.userdata = state.get();
            state->callbacks.channel_data_function = on_data;
            state->callbacks.channel_eof_function = on_eof;
            state->callbacks.channel_close_function = on_close;
            state->callbacks.channel_exit_status_function = on_exit_status;
            state->callbacks.channel_exit_signal_function = on_exit_signal;
            ssh_callbacks_init(&state->callbacks);
            ssh_set_channel_callbacks(state->channel, &state->callbacks);
        }
        const int rc = ssh_channel_open_session(state->channel);
        if (rc == SSH_AGAIN) return false;
        if (rc != SSH_OK) {
            promise->set_value(fail(ssh_get_error(session)));
            ssh_channel_free(state->channel);
            state->channel = nullptr;
            return true;
        }
        channels_.push_back(state);
        std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
        promise->set_value(Result<void>{});
        return true;
    });
    if (!posted) return fail(ended_reason());
    auto opened = future.get();
    if (!opened) return std::move(opened).take_error();
    return std::make_unique<RemoteChannel>(shared_from_this(), state);
}

RemoteChannel::RemoteChannel(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state)
    : connection_(std::move(connection)), state_(std::move(state)) {}

RemoteChannel::~RemoteChannel() {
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

Result<void> RemoteChannel::run_request(std::function<int(ssh_channel)> request, const char* what) {
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto future = promise->get_future();
    auto state = state_;
    Connection* connection = connection_.get();
    const bool posted = connection_->post([state, promise, request, what, connection](ssh_session session) {
        if (!session || !state->channel) {
            promise->set_value(fail(connection->ended_reason()));
            return true;
        }
        const int rc = request(state->channel);
        if (rc == SSH_AGAIN) return false;
        if (rc == SSH_OK) {
            promise->set_value(Result<void>{});
        } else {
            const char* error = ssh_get_error(session);
            promise->set_value(
                fail(error && *error ? std::string(error) : std::string(what) + " was refused"));
        }
        return true;
    });
    if (!posted) return fail("connection closed");
    return future.get();
}

Result<void> RemoteChannel::request_exec(const std::string& command) {
    // The request carries a C string: everything after a NUL would silently be dropped.
    if (command.find('\0') != std::string::npos) return fail("the command line contains a NUL byte");
    return run_request([command](ssh_channel c) { return ssh_channel_request_exec(c, command.c_str()); },
                       "the exec request");
}

Result<void> RemoteChannel::request_pty(const std::string& term, std::uint32_t cols, std::uint32_t rows) {
    return run_request(
        [term, cols, rows](ssh_channel c) {
            return ssh_channel_request_pty_size(c, term.c_str(), static_cast<int>(cols),
                                                static_cast<int>(rows));
        },
        "the PTY request");
}

Result<void> RemoteChannel::request_shell() {
    return run_request([](ssh_channel c) { return ssh_channel_request_shell(c); }, "the shell request");
}

Result<void> RemoteChannel::request_subsystem(const std::string& name) {
    return run_request([name](ssh_channel c) { return ssh_channel_request_subsystem(c, name.c_str()); },
                       "the subsystem request");
}

Result<void> RemoteChannel::change_window(std::uint32_t cols, std::uint32_t rows) {
    return run_request(
        [cols, rows](ssh_channel c) {
            return ssh_channel_change_pty_size(c, static_cast<int>(cols), static_cast<int>(rows));
        },
        "the window change");
}

Result<void> RemoteChannel::write(const std::uint8_t* bytes, std::size_t size) {
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto written = done->get_future();
    if (!queue_write({}, bytes, size, done)) return fail("connection closed");
    return written.get();
}

bool RemoteChannel::post_write(std::vector<std::uint8_t> bytes) {
    return queue_write(std::move(bytes), nullptr, 0, nullptr);
}

bool RemoteChannel::queue_write(std::vector<std::uint8_t> owned, const std::uint8_t* data, std::size_t size,
                                std::shared_ptr<std::promise<Result<void>>> done) {
    auto state = state_;
    Connection* connection = connection_.get();
    auto queued = std::make_shared<ChannelState::PendingWrite>();
    queued->owned = std::move(owned);
    queued->data = data;
    queued->size = size;
    queued->done = std::move(done);
    return connection_->post([state, queued, connection](ssh_session session) {
        if (!session || !state->channel) {
            if (queued->done) queued->done->set_value(fail(connection->ended_reason()));
            return true;
        }
        ChannelState::PendingWrite& added = state->writes.emplace_back(std::move(*queued));
        if (!added.data) {
            added.data = added.owned.data();
            added.size = added.owned.size();
        }
        state->flush_writes(session);
        return true;
    });
}

Result<void> RemoteChannel::send_eof() {
    return run_request([](ssh_channel c) { return ssh_channel_send_eof(c); }, "sending end of file");
}

void RemoteChannel::close() {
    auto state = state_;
    connection_->post([state](ssh_session session) {
        if (session && state->channel && !ssh_channel_is_closed(state->channel))
            ssh_channel_close(state->channel);
        return true;
    });
}

Result<void> RemoteChannel::set_sink(std::shared_ptr<ChannelSink> sink) {
    auto done = std::make_shared<std::promise<void>>();
    auto switched = done->get_future();
    auto state = state_;
    const bool posted = connection_->post([state, sink, done](ssh_session session) {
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
        if (closed) {
            sink->on_event(ChannelClosed{close_error});
        } else if (session && state->channel) {
            resume_reading(*state);  // data libssh held back while the inbox was full
        }
        done->set_value();
        return true;
    });
    if (!posted) return fail(connection_->ended_reason());
    switched.wait();
    return {};
}

std::optional<ChannelEvent> RemoteChannel::next_event_for(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    UniqueLock lock(state_->mutex);
    while (state_->inbox.empty() && !state_->closed) {
        if (lock.wait_until(state_->changed, deadline) != std::cv_status::timeout) continue;
        if (state_->inbox.empty() && !state_->closed) return std::nullopt;
    }
    if (state_->inbox.empty()) return ChannelClosed{state_->close_error};
    ChannelEvent event = std::move(state_->inbox.front());
    state_->inbox.pop_front();
    if (auto* data = std::get_if<ChannelData>(&event)) state_->inbox_bytes -= data->bytes.size();
    if (state_->paused && state_->inbox_bytes < inbox_limit / 2) {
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

ChannelEvent RemoteChannel::next_event() {
    for (;;) {
        if (auto event = next_event_for(std::chrono::hours(24))) return std::move(*event);
    }
}

}  // namespace quillon
