#pragma once

namespace quillon {

class CommandTable;

// ssh_connect, ssh_disconnect, ssh_exec, shell_open, shell_write, shell_resize, shell_close.
void register_ssh_commands(CommandTable& table);

}  // namespace quillon
