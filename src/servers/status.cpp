#include "servers/status.h"

#include "core/task_pool.h"
#include "core/thread_guard.h"
#include "core/text.h"
#include "platform/net.h"
#include "servers/catalogue.h"
#include "ssh/connection.h"
#include "ssh/remote_command.h"
#include "servers/connect.h"

#include <future>
#include <thread>

namespace quillon {

Json status_to_json(const ServerStatus& status) {
    Json out = Json::object();
    out["online"] = status.online;
    out["oomCount"] = status.oom_count ? Json(*status.oom_count) : Json(nullptr);
    out["oomLast"] = status.oom_last ? Json(*status.oom_last) : Json(nullptr);
    if (status.error) out["error"] = *status.error;
    return out;
}

namespace {

bool reachable(TaskPool& pool, const Server& server, std::chrono::milliseconds timeout) {
    // The socket closes again as it goes out of scope.
    return open_tcp_connection(server.host, server.port, std::chrono::steady_clock::now() + timeout, &pool)
        .ok();
}

// The SSH half of a probe, on a thread of its own so the caller can walk away at the limit.
struct ProbeRun {
    std::mutex mutex;
    std::shared_ptr<Connection> connection;
    bool abandoned = false;
    std::promise<ServerStatus> done;
};

constexpr const char* probe_timed_out = "status check timed out";

// The script prints four short lines; anything beyond this is not worth waiting for.
constexpr std::size_t probe_output_limit = 64 * 1024;

ServerStatus probe_over_ssh(ProbeRun& run, const Server& server, const std::optional<std::string>& password,
                            const ConnectOptions& options, const std::string& script,
                            const std::vector<Server>& hops, const PasswordSource& hop_password) {
    ServerStatus status;
    status.online = true;
    const PasswordSource password_of = [&](const std::string& id) {
        return id == server.id ? password : (hop_password ? hop_password(id) : std::nullopt);
    };
    auto routed = connect_through(server, hops, password_of, options);
    if (!routed) {
        status.error = routed.error();
        return status;
    }
    const std::shared_ptr<Connection>& connection = routed->connection;
    // The jump connections, if any, close after the target's.
    auto close = [&] {
        connection->disconnect();
        if (routed->route) routed->route->close();
    };
    {
        std::lock_guard lock(run.mutex);
        if (run.abandoned) {
            close();
            return status;
        }
        run.connection = connection;
    }
    auto outcome = run_remote_command(*connection, script, probe_output_limit);
    // The connection is closed before anyone hears the answer: probes must not pile up.
    close();
    if (!outcome) {
        status.error = outcome.error();
    } else {
        const OomSummary summary = parse_oom_output(utf8_lossy(outcome->stdout_bytes));
        status.oom_count = summary.count;
        status.oom_last = summary.last;
    }
    return status;
}

void run_probe(std::shared_ptr<ProbeRun> run, Server server, std::optional<std::string> password,
               ConnectOptions options, std::string script, std::vector<Server> hops,
               PasswordSource hop_password) {
    ServerStatus status;
    run_guarded([&] { status = probe_over_ssh(*run, server, password, options, script, hops, hop_password); },
                [&](const std::string& e) {
                    status.online = true;
                    status.error = e;
                });
    run->done.set_value(std::move(status));
}

}  // namespace

ServerStatus probe_server(TaskPool& pool, const Server& server, const std::optional<std::string>& password,
                          const ConnectOptions& options, const std::string& script, const ProbeLimits& limits,
                          const std::vector<Server>& hops, const PasswordSource& hop_password) {
    ServerStatus status;
    status.online = reachable(pool, hops.empty() ? server : hops.front(), limits.tcp_timeout);
    if (!status.online || (server.auth == AuthMethod::Password && !password)) return status;

    // Connecting and authenticating end by the limit by themselves, so nothing outlives it.
    const auto limit = std::chrono::steady_clock::now() + limits.ssh_timeout;
    ConnectOptions bounded = options;
    bounded.give_up_at = bounded.give_up_at ? std::min(*bounded.give_up_at, limit) : limit;
    bounded.give_up_text = probe_timed_out;
    bounded.pool = &pool;

    auto run = std::make_shared<ProbeRun>();
    auto result = run->done.get_future();
    pool.spawn([run, server, password, bounded, script, hops, hop_password] {
        run_probe(run, server, password, bounded, script, hops, hop_password);
    });
    if (result.wait_until(limit) == std::future_status::ready) return result.get();

    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(run->mutex);
        run->abandoned = true;
        connection = run->connection;
    }
    if (connection) connection->disconnect();  // ends the running command
    // The probe's thread is at its end now; let it close what it opened before answering.
    (void)result.wait_for(std::chrono::seconds(2));
    status.error = probe_timed_out;
    return status;
}

}  // namespace quillon
