#pragma once

#include "core/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quillon {

// Key order matters in several of our JSON texts (servers.json, listings, progress), so the
// whole backend uses the insertion-ordered variant.
using Json = nlohmann::ordered_json;

// The compact JSON text of `value` for the page. Strings may hold bytes from a peer (a server's
// banner or error message folded into a text), so invalid UTF-8 becomes U+FFFD instead of
// failing: serialising never throws.
std::string json_text(const Json& value);

// How deeply arrays and objects from outside (the page's arguments, a manifest) may nest. Far
// beyond what any of our texts uses; deeper values are refused before they are built, because
// copying, writing and dropping a value recurse once per level.
inline constexpr int json_max_depth = 64;

// The value of JSON `text`, or "not JSON" / "nested deeper than 64 levels".
Result<Json> parse_json(std::string_view text, int max_depth = json_max_depth);

// A value already written as JSON text (a listing of many entries), handed on as it is: a tree
// of values costs an allocation per field to build and as many frees to drop. json_text gives
// the text back; the value itself is opaque (a binary value of its own subtype).
Json json_written(const std::string& text);

// JSON null for a success whose value the page does not need; the error otherwise.
template <class T>
Result<Json> null_or(Result<T> outcome) {
    if (!outcome) return std::move(outcome).take_error();
    return Json(nullptr);
}

}  // namespace quillon
