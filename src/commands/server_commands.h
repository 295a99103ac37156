#pragma once

namespace quillon {

class CommandTable;

// servers_list, servers_save, servers_delete and server_status.
void register_server_commands(CommandTable& table);

}  // namespace quillon
