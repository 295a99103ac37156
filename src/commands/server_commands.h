#pragma once

namespace quillon {

class CommandTable;

// servers_list, servers_save, servers_delete, server_status, ssh_config_hosts and servers_import.
void register_server_commands(CommandTable& table);

}  // namespace quillon
