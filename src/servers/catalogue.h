#pragma once

#include "core/result.h"
#include "platform/paths.h"
#include "servers/server.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

// The credential store's service name for server passwords; the account is the server's id.
inline constexpr const char* credential_service = "quillon";

// servers.json in the application's configuration folder. Computed on every use.
Result<std::filesystem::path> servers_path(const Paths& paths);

// The saved servers in file order; an empty list when the file does not exist. Other read
// failures and unreadable content fail with "{path}: {error}". Takes no lock: the file is only
// ever replaced whole, so a reader sees the old or the new list.
Result<std::vector<Server>> load_servers(const std::filesystem::path& path);

// Creates the folder, writes servers.json.tmp beside the file and renames it over servers.json.
// Errors are the operating system's text alone; on failure servers.json is as it was.
Result<void> save_servers(const std::filesystem::path& path, const std::vector<Server>& servers);

// A copy of the first record with this exact id, else "unknown server {id}". Reads the file
// without the lock.
Result<Server> find_server(const Paths& paths, const std::string& id);
// The jump hosts a saved server is reached through, from the saved catalogue, first hop first
// (see jump_chain); none when it names no jump host.
Result<std::vector<Server>> saved_jump_chain(const Paths& paths, const Server& server);

// The saved password of this server; none when there is none or the store cannot be reached.
// Blocks on the credential store: call it from a task thread.
std::optional<std::string> read_password(const std::string& id);

// Held by every load-modify-write of servers.json in this process, so that no write is lost.
std::mutex& catalogue_lock();

// The bodies of the commands servers_save and servers_delete. Both block on the disk and the
// credential store.
Result<Server> save_server(const Paths& paths, Server server, const std::optional<std::string>& password);
Result<void> delete_server(const Paths& paths, const std::string& id);

// servers_list, servers_save and servers_delete.

}  // namespace quillon
