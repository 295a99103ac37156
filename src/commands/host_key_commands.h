#pragma once

namespace quillon {

class CommandTable;

// session_host_key, host_key_review, host_key_trust, known_hosts_list, known_hosts_remove.
void register_host_key_commands(CommandTable& table);

}  // namespace quillon
