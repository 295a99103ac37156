#include "commands/ssh_commands.h"

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "core/events.h"
#include "core/page_channel.h"
#include "core/task_pool.h"
#include "servers/catalogue.h"
#include "servers/connect.h"
#include "ssh/connection.h"
#include "ssh/remote_command.h"
#include "ssh/sftp_client.h"
#include "ssh/port_forward.h"
#include "ssh/shell.h"
#include "ssh/tunnel.h"

#include <mutex>

namespace quillon {

namespace {

Result<Json> ssh_connect(const Args& args, CommandContext& context) {
    const std::string id = args.string("id");
    auto server = find_server(context.paths, id);
    if (!server) return std::move(server).take_error();
    auto hops = saved_jump_chain(context.paths, *server);
    if (!hops) return std::move(hops).take_error();
    ConnectOptions options = default_connect_options(context.paths);
    options.pool = &context.pool;
    HostKeyReviews& reviews = context.state.host_key_reviews();
    // Only the target's own key is reviewed in its tab; a hop's refusal names the hop.
    options.on_host_key_changed = [&reviews, &id, host = server->host,
                                   port = server->port](const HostKeyChange& change) {
        if (change.host == host && change.port == port) reviews.remember(id, change);
    };
    auto connected = connect_through(*server, *hops, read_password, options);
    if (!connected) return std::move(connected).take_error();
    reviews.forget(id);
    auto sftp = SftpClient::open(*connected->connection);
    std::shared_ptr<LocalForwards> forwards;
    if (!server->forwards.empty()) {
        std::vector<ForwardRule> rules;
        for (const PortForward& f : server->forwards) rules.push_back({f.local_port, f.host, f.port});
        forwards = std::make_shared<LocalForwards>(connected->connection, rules);
    }
    auto session = std::make_shared<const Session>(
        Session{connected->connection, std::move(sftp), id, connected->route, std::move(forwards)});
    const std::string session_id = context.state.insert_session(std::move(session));
    // A connection that ends by itself leaves the registry at once, and the pages hear of it.
    // The session goes on a task thread, once nothing on the I/O thread needs it any more:
    // the last reference ends the I/O thread, which cannot end itself. Its forwards stop
    // listening and the jump hosts it ran through are closed with it.
    connected->connection->on_lost([&state = context.state, &events = context.events, &pool = context.pool,
                                    session_id](const std::string& reason) {
        std::shared_ptr<const Session> removed = state.take_session(session_id);
        if (!removed) return;
        events.emit_all("session-lost", Json{{"sessionId", session_id}, {"reason", reason}});
        pool.spawn([removed = std::move(removed)]() mutable {
            if (removed->forwards) removed->forwards->close();
            removed->connection->wait_ended();
            if (removed->route) removed->route->close();
            removed.reset();
        });
    });
    return session_id;
}

// The forwards first (their tunnels run over the connection), then the connection, then the
// jump hosts it ran through.
Result<Json> ssh_disconnect(const Args& args, CommandContext& context) {
    context.state.remove_session(args.string("sessionId"), [](const Session& session) {
        if (session.forwards) session.forwards->close();
        session.connection->disconnect();
        if (session.route) session.route->close();
    });
    return Json(nullptr);
}

// The session's local forwards and how each went: {localPort, host, port, error}, where error
// is null for a port that listens.
Result<Json> ssh_forwards(const Session& session, const Args&, CommandContext&) {
    Json out = Json::array();
    if (!session.forwards) return out;
    for (const ForwardState& state : session.forwards->states()) {
        Json entry = Json::object();
        entry["localPort"] = state.rule.local_port;
        entry["host"] = state.rule.host;
        entry["port"] = state.rule.port;
        entry["error"] = state.error.empty() ? Json(nullptr) : Json(state.error);
        out.push_back(std::move(entry));
    }
    return out;
}

Result<Json> ssh_exec(const Session& session, const Args& args, CommandContext&) {
    auto text = command_output(*session.connection, args.string("cmd"));
    if (!text) return std::move(text).take_error();
    return Json(std::move(*text));
}

// Where a shell's end meets its registration: the end may come before the id is known.
struct ShellEnd {
    std::mutex mutex;
    std::string id;
    bool ended = false;
};

// Every output chunk goes to the page as it arrives, then one empty message when the output
// ends, and the shell is unregistered.
Result<Json> shell_open(const Session& session, const Args& args, CommandContext& context) {
    std::shared_ptr<PageChannel> on_data = args.channel("onData");
    auto shells = context.state.shells();
    auto end = std::make_shared<ShellEnd>();
    auto writer = open_shell(
        *session.connection, args.u32("cols"), args.u32("rows"),
        [on_data](std::span<const std::uint8_t> bytes) { return on_data->send_bytes(bytes); },
        [on_data, shells, end] {
            on_data->send_bytes({});
            std::string id;
            {
                std::lock_guard lock(end->mutex);
                end->ended = true;
                id = end->id;
            }
            if (!id.empty()) shells->remove(id);
        });
    if (!writer) return std::move(writer).take_error();
    const std::string shell_id = shells->insert({args.string("sessionId"), *writer});
    bool ended;
    {
        std::lock_guard lock(end->mutex);
        end->id = shell_id;
        ended = end->ended;
    }
    if (ended) shells->remove(shell_id);
    return shell_id;
}

Result<Json> shell_write(const Args& args, CommandContext& context) {
    auto writer = context.state.lookup_shell(args.string("shellId"));
    if (!writer) return std::move(writer).take_error();
    return null_or((*writer)->write(args.bytes("data")));
}

Result<Json> shell_resize(const Args& args, CommandContext& context) {
    auto writer = context.state.lookup_shell(args.string("shellId"));
    if (!writer) return std::move(writer).take_error();
    return null_or((*writer)->resize(args.u32("cols"), args.u32("rows")));
}

Result<Json> shell_close(const Args& args, CommandContext& context) {
    context.state.shells()->remove(args.string("shellId"), [](ShellWriter& writer) { writer.close(); });
    return Json(nullptr);
}

}  // namespace

void register_ssh_commands(CommandTable& table) {
    table.add({"ssh_connect", {{"id", ArgKind::String}}, RunMode::Task, ssh_connect});
    table.add({"ssh_disconnect", {{"sessionId", ArgKind::String}}, RunMode::Task, ssh_disconnect});
    table.add({"ssh_forwards", {{"sessionId", ArgKind::String}}, RunMode::Task, on_session(ssh_forwards)});
    table.add({"ssh_exec",
               {{"sessionId", ArgKind::String}, {"cmd", ArgKind::String}},
               RunMode::Task,
               on_session(ssh_exec)});
    table.add({"shell_open",
               {{"sessionId", ArgKind::String},
                {"cols", ArgKind::U32},
                {"rows", ArgKind::U32},
                {"onData", ArgKind::Channel}},
               RunMode::Task,
               on_session(shell_open)});
    table.add({"shell_write",
               {{"shellId", ArgKind::String}, {"data", ArgKind::Bytes}},
               RunMode::Task,
               shell_write});
    table.add({"shell_resize",
               {{"shellId", ArgKind::String}, {"cols", ArgKind::U32}, {"rows", ArgKind::U32}},
               RunMode::Task,
               shell_resize});
    table.add({"shell_close", {{"shellId", ArgKind::String}}, RunMode::Task, shell_close});
}

}  // namespace quillon
