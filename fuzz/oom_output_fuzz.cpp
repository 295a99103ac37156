// Feeds arbitrary bytes, after the lossy UTF-8 decoding the status probe applies, to the
// parser of the out-of-memory script's output. Besides crashes and undefined behaviour it
// checks what the status JSON relies on: the last line is trimmed, one line of valid UTF-8,
// and a count is a number the output printed.

#include "core/text.h"
#include "servers/oom_output.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quillon;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "oom_output_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    const OomSummary summary = parse_oom_output(text);
    if (summary.last) {
        const std::string& last = *summary.last;
        require(!last.empty() && is_valid_utf8(last), "last line empty or not UTF-8");
        require(last.find('\n') == std::string::npos, "last line spans lines");
        require(trim_unicode_space(last) == last, "last line not trimmed");
        require(text.find(last) != std::string::npos, "last line not in the output");
    }
    if (summary.count) {
        // The count's digits appear in the output (leading zeros and a "+" aside).
        require(text.find(std::to_string(*summary.count)) != std::string::npos, "count not in the output");
    }
    return 0;
}
