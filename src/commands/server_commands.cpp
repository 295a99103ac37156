/*
 * Registers the commands for the server catalogue: listing, saving and deleting saved servers,
 * reading and importing hosts from the local SSH config, and probing one server's status. Each
 * handler resolves its files from the context's paths and calls the catalogue, import or status
 * code. A failed Result is moved out as the command's error, and a success becomes JSON through
 * the matching to_json helper.
 */
#include "commands/server_commands.h"

#include "commands/command_table.h"
#include "servers/catalogue.h"
#include "servers/connect.h"
#include "servers/ssh_import.h"
#include "servers/status.h"
#include "ssh/connection.h"

namespace quillon {

// Each entry gives a command name, its argument specs and its handler. The password is read with
// optional_string, so it may be absent, and the server argument carries a checker that runs before
// the handler.
void register_server_commands(CommandTable& table) {
    table.add({"servers_list", {}, RunMode::Task, [](const Args&, CommandContext& context) -> Result<Json> {
                   auto path = servers_path(context.paths);
                   // Without a servers path nothing is loaded, and the path's error becomes the
                   // reply.
                   if (!path) return std::move(path).take_error();
                   auto servers = load_servers(*path);
                   if (!servers) return std::move(servers).take_error();
                   return servers_to_json(*servers);
               }});
    table.add({"servers_save",
               {{"server", ArgKind::Object, false, check_server_arg}, {"password", ArgKind::String, true}},
               RunMode::Task,
               [](const Args& args, CommandContext& context) -> Result<Json> {
                   auto server = server_from_json(args.json("server"));
                   if (!server) return fail("expected " + server.error());  // the argument check ran already
                   auto saved =
                       save_server(context.paths, std::move(*server), args.optional_string("password"));
                   if (!saved) return std::move(saved).take_error();
                   return server_to_json(*saved);
               }});
    table.add({"servers_delete",
               {{"id", ArgKind::String}},
               RunMode::Task,
               [](const Args& args, CommandContext& context) -> Result<Json> {
                   return null_or(delete_server(context.paths, args.string("id")));
               }});
    // The hosts of ~/.ssh/config, only read, with what could not be read.
    table.add(
        {"ssh_config_hosts", {}, RunMode::Task, [](const Args&, CommandContext& context) -> Result<Json> {
             // This handler has no failure path: whatever could not be read travels inside the
             // returned config JSON.
             const auto config =
                 SshConfig::read(ssh_config_path(context.paths), local_ssh_config_environment(context.paths));
             return ssh_config_to_json(config);
         }});
    // Adds the named hosts of ~/.ssh/config to the catalogue; the config is read again, so what
    // is stored is what the file says now.
    table.add({"servers_import",
               {{"aliases", ArgKind::StringArray}},
               RunMode::Task,
               [](const Args& args, CommandContext& context) -> Result<Json> {
                   const auto config = SshConfig::read(ssh_config_path(context.paths),
                                                       local_ssh_config_environment(context.paths));
                   auto imported = import_ssh_hosts(context.paths, config, args.strings("aliases"));
                   if (!imported) return std::move(imported).take_error();
                   return ssh_import_to_json(*imported);
               }});
    table.add({"server_status",
               {{"id", ArgKind::String}},
               RunMode::Task,
               [](const Args& args, CommandContext& context) -> Result<Json> {
                   const std::string id = args.string("id");
                   // An unknown id fails the command, unlike a broken jump chain below.
                   auto server = find_server(context.paths, id);
                   if (!server) return std::move(server).take_error();
                   auto hops = saved_jump_chain(context.paths, *server);
                   // A jump chain that cannot be built is not a command failure. The page gets a
                   // status that carries the chain's error, with false and empty values for the
                   // rest.
                   if (!hops) return status_to_json(ServerStatus{false, {}, {}, hops.error()});
                   // The target's password is looked up by id here, and read_password itself is
                   // also passed to the probe as a callable.
                   const auto password = read_password(id);
                   return status_to_json(probe_server(context.pool, *server, password,
                                                      default_connect_options(context.paths), OOM_SCRIPT, {},
                                                      *hops, read_password));
               }});
}

}  // namespace quillon
