#pragma once

#include <string>
#include <vector>

namespace quillon {

class CommandTable;

// For each local path: true when it is a folder (links followed); false when it is not,
// does not exist or cannot be read. Never fails.
std::vector<bool> local_is_dir(const std::vector<std::string>& paths);

void register_local_file_commands(CommandTable& table);

}  // namespace quillon
