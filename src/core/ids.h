#pragma once

#include <string>

namespace quillon {

// A fresh random version-4 UUID in lower-case text (8-4-4-4-12), from the OS's
// cryptographic random source. Used for every session and shell id.
std::string new_id();

}  // namespace quillon
