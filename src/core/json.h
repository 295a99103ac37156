#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace quillon {

// Key order matters in several of our JSON texts (servers.json, listings, progress), so the
// whole backend uses the insertion-ordered variant.
using Json = nlohmann::ordered_json;

// The compact JSON text of `value` for the page. Strings may hold bytes from a peer (a server's
// banner or error message folded into a text), so invalid UTF-8 becomes U+FFFD instead of
// failing: serialising never throws.
std::string json_text(const Json& value);

}  // namespace quillon
