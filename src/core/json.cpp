#include "core/json.h"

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

Json json_written(const std::string& text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), written_subtype);
}

}  // namespace quillon
