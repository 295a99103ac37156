/*
 * Builds the single command table by letting each command group register its commands into it, one
 * group after another in the order listed, and returns the filled table by value.
 */
#include "core/commands.h"
#include "files/file_commands.h"
#include "files/local_files.h"
#include "files/open_edit.h"
#include "files/transfer.h"
#include "servers/status.h"
#include "ssh/remote_command.h"
#include "ssh/shell.h"
#include "ssh/ssh_commands.h"
#include "servers/catalogue.h"

namespace quillon {

CommandTable make_command_table() {
    CommandTable table;
    register_local_file_commands(table);
    register_file_commands(table);
    register_open_edit_commands(table);
    register_transfer_commands(table);
    register_server_commands(table);
    register_ssh_commands(table);
    register_exec_commands(table);
    register_shell_commands(table);
    register_status_commands(table);
    return table;
}

}  // namespace quillon
