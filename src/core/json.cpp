#include "core/json.h"

#include <string>

namespace quillon {

namespace {
constexpr std::uint64_t written_subtype = 0x6a736f6e;  // "json"
}

std::string json_text(const Json& value) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        if (bytes.has_subtype() && bytes.subtype() == written_subtype)
            return std::string(bytes.begin(), bytes.end());
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse_json(std::string_view text, int max_depth) {
    bool too_deep = false;
    // The callback sees each array and object as it starts, at its depth (0 for the top);
    // refusing one keeps its contents from being built. The parser itself keeps its own stack
    // on the heap, so the rest of a refused text costs no recursion.
    auto limit = [&](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start) &&
            depth >= max_depth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    Json value = Json::parse(text, limit, false);
    if (too_deep) return fail("nested deeper than " + std::to_string(max_depth) + " levels");
    if (value.is_discarded()) return fail("not JSON");
    return value;
}

Json json_written(const std::string& text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), written_subtype);
}

}  // namespace quillon
