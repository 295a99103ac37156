/*
 * Fills one table from each command group; since add replaces a same-named command, a later
 * group's command wins.
 */
#include "commands/command_table.h"
#include "commands/compare_commands.h"
#include "commands/fs_commands.h"
#include "commands/host_key_commands.h"
#include "commands/server_commands.h"
#include "commands/ssh_commands.h"

namespace quillon {

CommandTable make_command_table() {
    CommandTable table;
    register_fs_commands(table);
    register_compare_commands(table);
    register_server_commands(table);
    register_ssh_commands(table);
    register_host_key_commands(table);
    return table;
}

}  // namespace quillon
