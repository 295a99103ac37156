#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillon {

// What the out-of-memory script printed: the journal's count, else the ring buffer's, and the
// last matching line of the same preference. Pure, so that it can be fuzzed on its own.
struct OomSummary {
    std::optional<std::uint32_t> count;
    std::optional<std::string> last;
};

OomSummary parse_oom_output(const std::string& text);

}  // namespace quillon
