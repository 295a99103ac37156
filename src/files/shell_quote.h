#pragma once

#include <string>
#include <string_view>

namespace quillon {

// `text` as one single-quoted POSIX shell word that the shell passes on unchanged: every "'"
// becomes "'\''" and every other byte stands as it is. Always quoted, so "" gives "''".
std::string shell_quote(std::string_view text);

}  // namespace quillon
