#pragma once

#include <nlohmann/json.hpp>

namespace quillon {

// Key order matters in several of our JSON texts (servers.json, listings, progress), so the
// whole backend uses the insertion-ordered variant.
using Json = nlohmann::ordered_json;

}  // namespace quillon
