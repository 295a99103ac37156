#pragma once

#include <string>

namespace quillon {

// The system's text for an errno value: "No such file or directory". Thread-safe.
std::string os_error(int err);

// The same with the number after it, as file errors read: "No such file or directory (os error 2)".
std::string os_error_with_code(int err);

}  // namespace quillon
