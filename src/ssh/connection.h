#pragma once

#include "core/mutex.h"
#include "core/result.h"
#include "platform/net.h"
#include "ssh/connect_target.h"
#include "ssh/agent.h"
#include "ssh/authentication.h"
#include "ssh/ssh_handles.h"

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quillon {

class TaskPool;

struct ConnectOptions {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds keepalive_interval{30'000};
    int keepalive_max_missed = 3;
    std::filesystem::path home;  // known_hosts and "~/" in key paths
    std::string agent_socket;    // the agent's socket path (SSH_AUTH_SOCK); empty: none
    TaskPool* pool = nullptr;    // resolves host names, so a connect can give up at its limit
    // When set, connecting and authenticating both end by then, whatever their own limits,
    // and fail with `give_up_text` when it is this limit that ends them.
    std::optional<std::chrono::steady_clock::time_point> give_up_at;
    std::string give_up_text = "timed out";

    // How long one authentication request may wait for the server: as long as a silent
    // connection lives by the keepalive rule (a hardware key may wait for a touch meanwhile).
    std::chrono::milliseconds auth_timeout() const { return keepalive_interval * (keepalive_max_missed + 1); }
};

struct Paths;

// The client settings every connection uses, for the current user.
ConnectOptions default_connect_options(const Paths& paths);

// What arrives on a channel, in the order the server sent it.
struct ChannelData {
    bool is_stderr;
    std::vector<std::uint8_t> bytes;
};
struct ChannelEof {};
struct ChannelExitStatus {
    int status;
};
struct ChannelExitSignal {
    std::string signal;
};
struct ChannelClosed {
    std::string error;  // empty for an orderly close
};
using ChannelEvent =
    std::variant<ChannelData, ChannelEof, ChannelExitStatus, ChannelExitSignal, ChannelClosed>;

class Connection;
struct ChannelState;

// Takes a channel's events on the connection's I/O thread as they arrive, in place of the
// channel's inbox. Both calls must be quick and must not wait for the connection.
class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    // False closes the channel (the stream can no longer be trusted).
    virtual bool on_data(std::span<const std::uint8_t> bytes, bool is_stderr) = 0;
    // End of file, exit status or signal, and the close (which comes last).
    virtual void on_event(const ChannelEvent& event) = 0;
};

// One session channel of a connection. Thread-safe; every request blocks its caller (a task
// thread) until the connection's I/O thread has done it. Data is pulled with next_event; a
// consumer that does not pull holds back only this channel (its SSH window stops growing).
class RemoteChannel {
public:
    RemoteChannel(std::shared_ptr<Connection> connection, std::shared_ptr<ChannelState> state);
    ~RemoteChannel();
    RemoteChannel(const RemoteChannel&) = delete;
    RemoteChannel& operator=(const RemoteChannel&) = delete;

    Result<void> request_exec(const std::string& command);
    Result<void> request_pty(const std::string& term, std::uint32_t cols, std::uint32_t rows);
    Result<void> request_shell();
    Result<void> request_subsystem(const std::string& name);
    Result<void> change_window(std::uint32_t cols, std::uint32_t rows);
    // Sends all of `bytes`, waiting for the server's window as needed. Writes of one channel
    // go out in the order they were made and never interleave.
    Result<void> write(const std::uint8_t* bytes, std::size_t size);
    // Queues `bytes` behind earlier writes and returns at once; false when the connection is
    // gone. A failure shows up as the channel's end.
    bool post_write(std::vector<std::uint8_t> bytes);
    Result<void> send_eof();
    void close();

    // From now on every event goes to `sink` instead of the inbox; what the inbox holds goes
    // to it first. Returns once the switch is made.
    Result<void> set_sink(std::shared_ptr<ChannelSink> sink);

    // Waits for the next event; after ChannelClosed every call returns ChannelClosed again.
    ChannelEvent next_event();
    // Like next_event, but gives up after `timeout` (nullopt).
    std::optional<ChannelEvent> next_event_for(std::chrono::milliseconds timeout);

private:
    Result<void> run_request(std::function<int(ssh_channel)> request, const char* what);
    bool queue_write(std::vector<std::uint8_t> owned, const std::uint8_t* data, std::size_t size,
                     std::shared_ptr<std::promise<Result<void>>> done);

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<ChannelState> state_;
};

// One authenticated SSH connection. Its I/O thread is the only thread that calls libssh for
// it; other threads hand it requests. Keepalives: after `keepalive_interval` of silence from
// the server a keepalive is sent; when more than `keepalive_max_missed` go unanswered in a row
// the connection is ended.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    ~Connection();

    // Connects within the time limit, checks the host key, authenticates by the target's method.
    static Result<std::shared_ptr<Connection>> connect(const ConnectTarget& server,
                                                       const std::optional<std::string>& password,
                                                       const ConnectOptions& options);

    Result<std::unique_ptr<RemoteChannel>> open_channel();

    // Sends the disconnect message (by application) and ends the connection. Idempotent.
    void disconnect();
    bool alive() const EXCLUDES(mutex_);
    // The local TCP port of the connection (lets tests find the server side).
    std::uint16_t local_port() const { return local_port_; }

    // Runs `op` on the I/O thread until it reports done; returns false when the connection is
    // gone. Used by channels.
    bool post(std::function<bool(ssh_session)> op) EXCLUDES(mutex_);

private:
    friend class RemoteChannel;
    Connection(ssh_session session, socket_t socket_fd, const ConnectOptions& options);
    void start();
    void run();
    void wake();
    void end(const std::string& reason) EXCLUDES(mutex_);
    std::string ended_reason() const EXCLUDES(mutex_);

    ssh_session session_;
    socket_t socket_fd_;  // owned by the session
    std::uint16_t local_port_ = 0;
    ConnectOptions options_;
    Waker waker_;
    std::atomic<bool> wake_pending_{false};  // a wake-up byte is on its way; no need for another

    mutable Mutex mutex_;
    std::deque<std::function<bool(ssh_session)>> incoming_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool ended_ GUARDED_BY(mutex_) = false;
    std::string end_reason_ GUARDED_BY(mutex_);
    std::vector<std::weak_ptr<ChannelState>> channels_;  // I/O thread only
    std::thread thread_;
};

}  // namespace quillon
