#pragma once

#include "core/mutex.h"
#include "core/result.h"
#include "platform/net.h"
#include "ssh/connect_target.h"
#include "ssh/known_hosts.h"
#include "ssh/agent.h"
#include "ssh/authentication.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_handles.h"

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>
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
    // Called, before the connect fails, when the server's host key differs from the one
    // known_hosts records for it.
    std::function<void(const HostKeyChange&)> on_host_key_changed;

    // How long one authentication request may wait for the server: as long as a silent
    // connection lives by the keepalive rule (a hardware key may wait for a touch meanwhile).
    std::chrono::milliseconds auth_timeout() const { return keepalive_interval * (keepalive_max_missed + 1); }
};

struct Paths;

// The client settings every connection uses, for the current user. QL_KEEPALIVE_INTERVAL_MS and
// QL_KEEPALIVE_MAX_MISSED in the environment shorten the keepalive rule, so tests of a dead
// server need not wait minutes for it.
ConnectOptions default_connect_options(const Paths& paths);

struct ChannelState;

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

    // Like connect, over `socket`, a stream already connected to the server by other means (a
    // tunnel through a jump host). The host key is checked under `server`'s own host and port.
    static Result<std::shared_ptr<Connection>> connect_over(OsHandle socket, const ConnectTarget& server,
                                                            const std::optional<std::string>& password,
                                                            const ConnectOptions& options);

    // Opens a session channel; blocks the caller until the server has answered.
    Result<std::unique_ptr<SshChannel>> open_channel();
    // Opens a direct-tcpip channel: the server connects to `host`:`port` as it sees them and
    // the channel carries that stream. Blocks the caller until the server has answered, or until
    // `stop` is requested: the server may take minutes (its connect to a host that never
    // answers), and whoever stops waiting must not wait for that. The caller then gets
    // "channel open cancelled"; the request stays with the connection, which closes the channel
    // if the server opens it after all.
    Result<std::unique_ptr<SshChannel>> open_direct_tcpip(const std::string& host, std::uint16_t port,
                                                          std::stop_token stop = {});

    // Sends the disconnect message (by application) and ends the connection. Idempotent.
    void disconnect();
    // `on_lost(reason)` runs once when the connection ends without disconnect() or destruction
    // asking for it (keepalive limit, network error, the server closed it): on the I/O thread,
    // before the operations and channels still waiting are failed, so it must not block on
    // this connection nor drop the last reference to it there. When the connection was lost
    // already, it runs at once on the calling thread. A null hook takes the hook away.
    void on_lost(std::function<void(const std::string& reason)> hook) EXCLUDES(mutex_);
    // Waits until the connection has ended and every operation and channel that waited on it
    // has been failed; after that nothing on the I/O thread lets go of a channel any more, so
    // the last reference may go. Never call it on the I/O thread.
    void wait_ended() const { end_done_.wait(); }
    bool alive() const EXCLUDES(mutex_);
    // The local TCP port of the connection (lets tests find the server side).
    std::uint16_t local_port() const { return local_port_; }
    // The server's host key (its wire blob), as it was checked when connecting.
    const std::vector<std::uint8_t>& host_key() const { return host_key_; }

    // Runs `op` on the I/O thread, again on every turn until it reports done, and returns at
    // once; false when the connection is gone. A null session tells `op` the connection ended.
    bool post(std::function<bool(ssh_session)> op) EXCLUDES(mutex_);

    // Runs `op(session)` on the I/O thread and waits for the result it gives. `op` returns
    // nullopt while it must wait for the server, and is run again on the next turn of the loop.
    // When the connection is gone before `op` is done, the result is the reason it ended.
    // Blocks the caller; never call it on the I/O thread.
    template <class T, class Op>
    Result<T> call(Op op) EXCLUDES(mutex_) {
        auto result = std::make_shared<std::promise<Result<T>>>();
        auto future = result->get_future();
        const bool posted = post([this, result, op = std::move(op)](ssh_session session) mutable {
            if (!session) {
                result->set_value(fail(ended_reason()));
                return true;
            }
            std::optional<Result<T>> done = op(session);
            if (!done) return false;
            result->set_value(std::move(*done));
            return true;
        });
        if (!posted) return fail(ended_reason());
        return future.get();
    }

private:
    friend class SshChannel;
    Connection(SessionHandle session, socket_t socket_fd, const ConnectOptions& options,
               std::vector<std::uint8_t> host_key);
    // The deleter of every connection. The last reference may go on the connection's own I/O
    // thread (a shell whose output ends lets go of its channel there), and the destructor joins
    // that thread: there, the destruction is handed to a thread of its own.
    static void destroy(Connection* connection);
    static Result<std::shared_ptr<Connection>> handshake(OsHandle socket, const ConnectTarget& server,
                                                         const std::optional<std::string>& password,
                                                         const ConnectOptions& options,
                                                         std::chrono::steady_clock::time_point deadline,
                                                         const std::string& timeout_text);
    Result<std::unique_ptr<SshChannel>> open_with(std::function<int(ssh_channel)> open, std::stop_token stop);
    void start();
    void run();
    void wake();
    // `lost`: the end was not asked for, so the lost hook hears of it.
    void end(const std::string& reason, bool lost = true) EXCLUDES(mutex_);
    std::string ended_reason() const EXCLUDES(mutex_);

    SessionHandle session_;
    socket_t socket_fd_;  // owned by the session
    std::uint16_t local_port_ = 0;
    std::vector<std::uint8_t> host_key_;
    ConnectOptions options_;
    Waker waker_;
    std::atomic<bool> wake_pending_{false};  // a wake-up byte is on its way; no need for another

    mutable Mutex mutex_;
    std::deque<std::function<bool(ssh_session)>> incoming_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool ended_ GUARDED_BY(mutex_) = false;
    std::string end_reason_ GUARDED_BY(mutex_);
    bool lost_ GUARDED_BY(mutex_) = false;
    std::function<void(const std::string&)> lost_hook_ GUARDED_BY(mutex_);
    std::promise<void> end_promise_;  // set once, by the end() that ends the connection
    std::shared_future<void> end_done_ = end_promise_.get_future().share();
    std::vector<std::weak_ptr<ChannelState>> channels_;  // I/O thread only
    std::thread thread_;
};

}  // namespace quillon
