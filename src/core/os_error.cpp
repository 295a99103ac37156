#include "core/os_error.h"

#include <system_error>

namespace quillon {

// std::strerror may share one buffer between threads; the generic category's text does not.
std::string os_error(int err) { return std::generic_category().message(err); }

std::string os_error_with_code(int err) { return os_error(err) + " (os error " + std::to_string(err) + ")"; }

}  // namespace quillon
