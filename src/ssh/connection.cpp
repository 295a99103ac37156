#include "ssh/connection.h"

#include "core/os_error.h"
#include "core/thread_guard.h"
#include "platform/agent_socket.h"
#include "platform/cpu_features.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/thread_name.h"
#include "ssh/channel_state.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_handles.h"

#include <libssh/server.h>  // ssh_send_keepalive is declared here but serves clients too

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string_view>
#include <utility>

namespace quillon {

using Clock = std::chrono::steady_clock;

namespace {

// libssh's default ciphers, the AES-GCM ones first.
constexpr const char* aes_first_ciphers =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,"
    "aes128-ctr";

// libssh 0.10's default host-key algorithms, in its order (the certificate types it lists
// are never offered: it has no host certificates).
constexpr std::string_view default_host_key_algorithms =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,"
    "sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256";

// The key type a host-key algorithm signs with, as known_hosts records it.
std::string_view host_key_type(std::string_view algorithm) {
    return algorithm.starts_with("rsa-sha2-") ? "ssh-rsa" : algorithm;
}

// The default host-key algorithms with those of the `recorded` key types first, as OpenSSH
// orders them: a server that has a recorded key is always checked against it, not learned
// anew under another type.
std::string host_key_algorithms_preferring(const std::vector<std::string>& recorded) {
    std::string first, rest;
    std::string_view remaining = default_host_key_algorithms;
    while (!remaining.empty()) {
        const std::size_t comma = remaining.find(',');
        const std::string_view algorithm = remaining.substr(0, comma);
        remaining.remove_prefix(comma == std::string_view::npos ? remaining.size() : comma + 1);
        const bool is_recorded =
            std::find(recorded.begin(), recorded.end(), host_key_type(algorithm)) != recorded.end();
        std::string& list = is_recorded ? first : rest;
        if (!list.empty()) list += ',';
        list += algorithm;
    }
    if (first.empty() || rest.empty()) return first + rest;
    return first + "," + rest;
}

// When a connect gives up, and what it then reports.
struct ConnectDeadline {
    Clock::time_point at;
    std::string timeout_text;
};

ConnectDeadline connect_deadline(const ConnectTarget& server, const ConnectOptions& options) {
    const auto own = Clock::now() + options.connect_timeout;
    // The caller's overall limit, when it comes first, is what a time-out reports.
    if (options.give_up_at && *options.give_up_at < own) return {*options.give_up_at, options.give_up_text};
    return {own, "connection to " + server.host + ":" + std::to_string(server.port) + " timed out"};
}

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

namespace {

// A positive whole number from the environment, or nothing.
std::optional<long> env_count(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

ConnectOptions default_connect_options(const Paths& paths) {
    ConnectOptions options;
    options.home = paths.home;
    options.agent_socket = default_agent_address();
    if (auto interval = env_count("QL_KEEPALIVE_INTERVAL_MS"))
        options.keepalive_interval = std::chrono::milliseconds(*interval);
    if (auto missed = env_count("QL_KEEPALIVE_MAX_MISSED"); missed && *missed < 1000)
        options.keepalive_max_missed = static_cast<int>(*missed);
    return options;
}

Result<std::shared_ptr<Connection>> Connection::connect(const ConnectTarget& server,
                                                        const std::optional<std::string>& password,
                                                        const ConnectOptions& options) {
    const ConnectDeadline deadline = connect_deadline(server, options);
    auto connected = open_tcp_connection(server.host, server.port, deadline.at, options.pool);
    if (connected.timed_out()) return fail(deadline.timeout_text);
    if (!connected) return fail(connected.error().text);
    return handshake(std::move(*connected), server, password, options, deadline.at, deadline.timeout_text);
}

Result<std::shared_ptr<Connection>> Connection::connect_over(OsHandle socket, const ConnectTarget& server,
                                                             const std::optional<std::string>& password,
                                                             const ConnectOptions& options) {
    const ConnectDeadline deadline = connect_deadline(server, options);
    // libssh waits for readiness itself and must never block in a read or a write.
    if (!make_non_blocking(socket.get())) return fail("cannot set up the tunnel's socket");
    return handshake(std::move(socket), server, password, options, deadline.at, deadline.timeout_text);
}

Result<std::shared_ptr<Connection>> Connection::handshake(OsHandle socket, const ConnectTarget& server,
                                                          const std::optional<std::string>& password,
                                                          const ConnectOptions& options,
                                                          Clock::time_point deadline,
                                                          const std::string& timeout_text) {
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
    if (has_aes_instructions()) {
        // The same ciphers libssh offers by default, AES-GCM first: with the processor's AES
        // instructions it costs both ends a fraction of what ChaCha20-Poly1305 does.
        ssh_options_set(session.get(), SSH_OPTIONS_CIPHERS_C_S, aes_first_ciphers);
        ssh_options_set(session.get(), SSH_OPTIONS_CIPHERS_S_C, aes_first_ciphers);
    }
    // We check host keys ourselves, against the file as OpenSSH reads it: libssh must not read
    // known_hosts files, and the key types the file records for the host are offered first.
    ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (const auto recorded = recorded_host_key_algorithms(options.home, server.host, server.port);
        !recorded.empty()) {
        const std::string algorithms = host_key_algorithms_preferring(recorded);
        if (ssh_options_set(session.get(), SSH_OPTIONS_HOSTKEYS, algorithms.c_str()) != SSH_OK)
            return fail(ssh_get_error(session.get()));
    }
    // The session now owns the socket: ssh_free closes it, whether or not the connect got far
    // (ssh_disconnect only lets go of it, see disconnect()).
    const socket_t fd = static_cast<socket_t>(socket.release());
    ssh_options_set(session.get(), SSH_OPTIONS_FD, &fd);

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
    HostKeyChange change;
    if (auto verified = verify_host_key(options.home, server.host, server.port, *key_blob, &change);
        !verified) {
        if (change.line > 0 && options.on_host_key_changed) options.on_host_key_changed(change);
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

    std::shared_ptr<Connection> connection(
        new Connection(std::move(session), fd, options, std::move(*key_blob)), &Connection::destroy);
    connection->start();
    return connection;
}

Connection::Connection(SessionHandle session, socket_t socket_fd, const ConnectOptions& options,
                       std::vector<std::uint8_t> host_key)
    : session_(std::move(session)),
      socket_fd_(socket_fd),
      local_port_(socket_local_port(socket_fd)),
      host_key_(std::move(host_key)),
      options_(options) {}

namespace {

// Destroys the connections whose last reference went on their own I/O thread, which cannot
// join itself: one thread for the process, started on first use. Each destruction joins that
// connection's I/O thread, which by then only winds down (nothing can reach the connection any
// more). At exit the destroyer finishes what it was given and is joined.
class Destroyer {
public:
    static Destroyer& instance() {
        static Destroyer destroyer;
        return destroyer;
    }

    void hand_over(Connection* connection) EXCLUDES(mutex_) {
        {
            MutexLock lock(mutex_);
            queue_.push_back(connection);
        }
        changed_.notify_one();
    }

    ~Destroyer() {
        {
            MutexLock lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }

private:
    Destroyer() : thread_([this] { run(); }) {}

    void run() EXCLUDES(mutex_) {
        set_current_thread_name("ssh-destroy");
        for (;;) {
            Connection* next = nullptr;
            {
                UniqueLock lock(mutex_);
                while (queue_.empty() && !stopping_) lock.wait(changed_);
                if (queue_.empty()) return;
                next = queue_.front();
                queue_.pop_front();
            }
            delete next;
        }
    }

    Mutex mutex_;
    std::condition_variable changed_;
    std::deque<Connection*> queue_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_;  // last: it starts once everything it uses is there
};

}  // namespace

void Connection::destroy(Connection* connection) {
    if (std::this_thread::get_id() == connection->thread_.get_id()) {
        Destroyer::instance().hand_over(connection);
    } else {
        delete connection;
    }
}

Connection::~Connection() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    session_.reset();  // only once the I/O thread, its only user, is gone
}

void Connection::start() {
    auto waker = Waker::create();
    if (!waker) {
        end("cannot create the connection's wake-up pipe: " + waker.error());
        return;
    }
    waker_ = std::move(*waker);
    ssh_set_blocking(session_.get(), 0);
    thread_ = std::thread([this] {
        set_current_thread_name("ssh-io");
        run_guarded([this] { run(); }, [this](const std::string& e) { end(e); });
    });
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

void Connection::on_lost(std::function<void(const std::string&)> hook) {
    std::string reason;
    {
        MutexLock lock(mutex_);
        if (!lost_) {
            if (!ended_) lost_hook_ = std::move(hook);
            return;
        }
        reason = end_reason_;
    }
    if (hook) hook(reason);
}

void Connection::end(const std::string& reason, bool lost) {
    std::deque<std::function<bool(ssh_session)>> dropped;
    std::function<void(const std::string&)> hook;
    {
        MutexLock lock(mutex_);
        if (ended_) return;
        ended_ = true;
        lost_ = lost;
        end_reason_ = reason;
        dropped.swap(incoming_);
        if (lost) hook = std::move(lost_hook_);
        lost_hook_ = nullptr;
    }
    // First, so that whoever owns the connection knows it is gone before its waiting
    // operations and channels hear of it.
    if (hook) hook(reason);
    for (auto& op : dropped) op(nullptr);  // a null session tells an operation to fail
    for (auto& weak : channels_) {
        if (auto state = weak.lock()) {
            state->fail_writes(reason);
            state->mark_closed(reason);
        }
    }
    end_promise_.set_value();
}

void Connection::disconnect() {
    // A connection that is gone already is disconnected: there is nothing to report.
    (void)call<void>([this](ssh_session session) -> std::optional<Result<void>> {
        // What is already queued goes out first, for a moment at most; then the disconnect
        // message. libssh leaves a socket that it was handed open, so we close it: that ends
        // the server's side even when the message could not be sent.
        ssh_blocking_flush(session, 500);
        ssh_disconnect(session);
        // ssh_disconnect frees every channel of the session. Operations queued behind this one
        // (a channel's close or free, its writes) run before the loop sees the end: they must
        // find no channel to touch.
        for (auto& weak : channels_) {
            if (auto state = weak.lock()) state->channel = nullptr;
        }
        shutdown_socket(socket_fd_);
        close_socket(socket_fd_);
        end("disconnected", false);
        return Result<void>{};
    });
}

namespace {

int drain_wakes(socket_t, int, void* waker) {
    static_cast<const Waker*>(waker)->drain();
    return 0;
}

}  // namespace

void Connection::run() {
    ssh_session session = session_.get();
    // One poll serves both the socket and the wake-up pipe: libssh reads at most 4 KiB per
    // readiness, so every extra system call per read shows in throughput.
    EventHandle event(ssh_event_new());
    ssh_event_add_session(event.get(), session);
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
    ssh_set_counters(session, &socket_counter, nullptr);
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
        std::erase_if(pending, [&](auto& op) { return op(session); });
        bool writes_waiting = false;
        for (auto& weak : channels_) {
            if (auto state = weak.lock(); state && state->channel && !state->flush_writes(session)) {
                writes_waiting = true;
            }
        }

        const auto keepalive_due = last_traffic + options_.keepalive_interval * (missed + 1);
        int timeout = remaining_ms(keepalive_due);
        if (!pending.empty() || writes_waiting) timeout = std::min(timeout, 50);
        // libssh polls this same event inside its own calls (every operation above may), and
        // that poll drains the wake-up pipe too: a request posted meanwhile would then sleep
        // until the next timer. So wake-ups count afresh from here, and a request already
        // queued is taken up without sleeping.
        wake_pending_.store(false);
        {
            MutexLock lock(mutex_);
            if (!incoming_.empty() || stopping_) timeout = 0;
        }

        ssh_event_dopoll(event.get(), timeout);
        // libssh also reads outside the poll (keepalives, window updates): count all of it.
        const bool received = socket_counter.in_bytes != counted_bytes;
        counted_bytes = socket_counter.in_bytes;
        if (received) {
            last_traffic = Clock::now();
            missed = 0;
        }
        if (!ssh_is_connected(session) || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
            const char* why = ssh_get_error(session);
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
            ssh_send_keepalive(session);
            ssh_send_keepalive(session);
        }
    }
    ssh_set_counters(session, nullptr, nullptr);
    // The connection is being destroyed: whoever still waits gets an error.
    end("connection closed", false);
    for (auto& op : pending) op(nullptr);
}

Result<std::unique_ptr<SshChannel>> Connection::open_channel() {
    return open_with([](ssh_channel channel) { return ssh_channel_open_session(channel); }, {});
}

Result<std::unique_ptr<SshChannel>> Connection::open_direct_tcpip(const std::string& host, std::uint16_t port,
                                                                  std::stop_token stop) {
    // The originator is only informative to the server; ours is this end of the connection.
    return open_with(
        [host, port](ssh_channel channel) {
            return ssh_channel_open_forward(channel, host.c_str(), port, "127.0.0.1", 0);
        },
        std::move(stop));
}

Result<std::unique_ptr<SshChannel>> Connection::open_with(std::function<int(ssh_channel)> open,
                                                          std::stop_token stop) {
    // Whoever settles first gives the answer: the I/O thread with the server's, or a stop with
    // "cancelled". A channel that opens after its caller went is closed again at once.
    enum : int { pending, delivered, abandoned };
    struct Opening {
        std::atomic<int> outcome{pending};
        std::promise<Result<void>> answer;
        bool settle(int as, Result<void> value) {
            int expected = pending;
            if (!outcome.compare_exchange_strong(expected, as)) return false;
            answer.set_value(std::move(value));
            return true;
        }
    };
    auto opening = std::make_shared<Opening>();
    auto answered = opening->answer.get_future();
    auto state = std::make_shared<ChannelState>();
    state->connection = this;
    const bool posted = post([this, state, opening, open = std::move(open)](ssh_session session) {
        if (!session) {
            opening->settle(delivered, fail(ended_reason()));
            return true;
        }
        if (!state->channel) {
            if (opening->outcome.load() == abandoned) return true;  // not even asked for yet
            state->channel = ssh_channel_new(session);
            if (!state->channel) {
                opening->settle(delivered, fail(ssh_get_error(session)));
                return true;
            }
            state->attach_callbacks();
        }
        // Polled to the end even when abandoned: the server's answer must be taken either way.
        const int rc = open(state->channel);
        if (rc == SSH_AGAIN) return false;
        if (rc != SSH_OK) {
            opening->settle(delivered, fail(ssh_get_error(session)));  // the text before the free
            ssh_channel_free(state->channel);
            state->channel = nullptr;
            return true;
        }
        if (!opening->settle(delivered, Result<void>{})) {
            ssh_remove_channel_callbacks(state->channel, &state->callbacks);
            ssh_channel_free(state->channel);  // sends the close
            state->channel = nullptr;
            return true;
        }
        channels_.push_back(state);
        std::erase_if(channels_, [](const auto& weak) { return weak.expired(); });
        return true;
    });
    if (!posted) return fail(ended_reason());
    std::stop_callback cancel(stop,
                              [&opening] { opening->settle(abandoned, fail("channel open cancelled")); });
    Result<void> opened = answered.get();
    if (!opened) return std::move(opened).take_error();
    return std::make_unique<SshChannel>(shared_from_this(), state);
}

}  // namespace quillon
