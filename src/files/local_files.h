#pragma once

#include <string>
#include <vector>

namespace quillon {

// For each local path: true when it is a folder (links followed); false when it is not,
// does not exist or cannot be read. Never fails.
std::vector<bool> local_is_dir(const std::vector<std::string>& paths);

}  // namespace quillon
