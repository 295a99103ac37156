#include "servers/oom_output.h"

#include "core/text.h"

#include <charconv>
#include <vector>

namespace quillon {

namespace {

// Splits on '\n'; a trailing newline adds no empty final line, and '\r' is dropped only before a
// newline, so "5\r\n" gives ["5"].
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.ends_with('\r') && end < text.size()) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Accepts an optional leading '+' and digits only. A '-' sign, stray text or a value above the
// uint32 range makes from_chars fail, and the line then counts as unreadable.
std::optional<std::uint32_t> read_count(const std::string& line) {
    std::string digits = trim_unicode_space(line);
    if (digits.starts_with('+')) digits.erase(0, 1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Requires the whole text to be consumed, so "12 kB" is rejected rather than read as 12.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

OomSummary parse_oom_output(const std::string& text) {
    const auto lines = split_lines(text);
    OomSummary summary;
    if (!lines.empty()) summary.count = read_count(lines[0]);
    // Used only when the first line is not a count, e.g. "\n\n3" gives lines ["", "", "3"] and a
    // count of 3.
    if (!summary.count && lines.size() >= 3) summary.count = read_count(lines[2]);
    std::string last;
    if (lines.size() >= 2) last = trim_unicode_space(lines[1]);
    if (last.empty() && lines.size() >= 4) last = trim_unicode_space(lines[3]);
    if (!last.empty()) summary.last = std::move(last);
    return summary;
}

}  // namespace quillon
