/*
 * Registers two task-mode commands that open and close SSH sessions, with helpers for client
 * settings and home-relative paths. ssh_connect looks up the server by id, reads the password
 * stored for that id, connects through Connection::connect with the user's home folder and agent
 * address, opens an SFTP client on the new connection and stores connection, SFTP client and
 * server id as one session in the app state, answering with what insert_session returns.
 * ssh_disconnect removes a session by its id and disconnects its connection inside the removal
 * callback.
 */
#include "ssh/ssh_commands.h"

#include "core/app_state.h"
#include "core/commands.h"
#include "platform/agent_socket.h"
#include "platform/paths.h"
#include "servers/catalogue.h"
#include "ssh/sftp_client.h"

namespace quillon {

ConnectOptions default_connect_options(const Paths& paths) {
    ConnectOptions options;
    options.home = paths.home;
    options.agent_socket = default_agent_address();
    return options;
}

Result<std::shared_ptr<Connection>> connect_and_authenticate(const Server& server,
                                                             const std::optional<std::string>& password,
                                                             const ConnectOptions& options) {
    return Connection::connect(server, password, options);
}

std::string expand_home(const std::string& path, const std::filesystem::path& home) {
    // Only a "~/" prefix is expanded, and only when a home folder is known: "~/keys/id" with home
    // /home/a gives /home/a/keys/id, while "~" alone or "~user/x" comes back unchanged.
    if (path.starts_with("~/") && !home.empty()) return path_text(home / local_path(path.substr(2)));
    return path;
}

namespace {

Result<Json> ssh_connect(const Args& args, CommandContext& context) {
    const std::string id = args.string("id");
    auto server = find_server(context.paths, id);
    // A server id missing from the catalogue ends the command with the lookup's error before any
    // password is read.
    if (!server) return std::move(server).take_error();
    const std::optional<std::string> password = read_password(id);
    auto connection = connect_and_authenticate(*server, password, default_connect_options(context.paths));
    if (!connection) return std::move(connection).take_error();
    auto sftp = SftpClient::open(**connection);
    auto session = std::make_shared<const Session>(Session{*connection, std::move(sftp), id});
    return context.state.insert_session(std::move(session));
}

Result<Json> ssh_disconnect(const Args& args, CommandContext& context) {
    // The disconnect runs in the callback given to remove_session; the command answers null
    // whatever remove_session found.
    context.state.remove_session(args.string("sessionId"),
                                 [](const Session& session) { session.connection->disconnect(); });
    return Json(nullptr);
}

}  // namespace

void register_ssh_commands(CommandTable& table) {
    table.add({"ssh_connect", {{"id", ArgKind::String}}, RunMode::Task, ssh_connect});
    table.add({"ssh_disconnect", {{"sessionId", ArgKind::String}}, RunMode::Task, ssh_disconnect});
}

}  // namespace quillon
