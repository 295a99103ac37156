#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

// Length of the valid UTF-8 prefix of `text` (all of it when valid).
std::size_t valid_utf8_prefix(std::string_view text);

inline bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

// True when `tail` is the start of a well-formed multi-byte character with its end cut off
// (as the end of a sample read from a longer text may be).
bool is_cut_utf8_character(std::string_view tail);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Byte length of the Unicode White_Space character starting at `s[i]`, or 0.
std::size_t unicode_space_length(std::string_view s, std::size_t i);

// `text` without the Unicode white space (White_Space property) at either end.
std::string trim_unicode_space(const std::string& text);

// `text` with A-Z as a-z and every other byte as it was: host names, keywords and file
// extensions compared without regard to letter case, as OpenSSH and Windows compare them.
std::string ascii_lower(std::string_view text);

// "*" matches any run of bytes, "?" any one byte; everything else stands for itself (the
// patterns of OpenSSH's configuration: Host and IgnoreUnknown).
bool glob_match(std::string_view pattern, std::string_view text);

// A file-name pattern as `find -name` reads one (fnmatch(3) in the C locale, no flags): "*"
// matches any run of bytes, a leading "." included; "?" any one byte; "[...]" one byte of a
// set: single bytes, ranges ("a-z"), classes ("[:digit:]"), "!" or "^" first for the bytes
// not in it, "]" first and "-" last standing for themselves; "\" makes the next byte stand
// for itself, also inside a set. A "[" without its "]" stands for itself; a pattern ending
// in a lone "\", or naming an unknown class, matches nothing.
bool name_match(std::string_view pattern, std::string_view name);

// One element of such a pattern other than "*": the bytes it takes (none for an element that
// can take nothing) and where the next element starts. `at` is not at a "*".
struct NamePatternElement {
    std::bitset<256> bytes;
    std::size_t next = 0;
};
NamePatternElement name_pattern_element(std::string_view pattern, std::size_t at);

// The matching behind glob_match, with one backtrack point (the last "*" seen), for patterns
// whose other elements `step(p, c)` reads: true when the element at `p` takes the byte `c`,
// with `p` moved past the element.
template <class Step>
bool glob_walk(std::string_view pattern, std::string_view text, Step step) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        std::size_t next = p;
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && step(next, text[t])) {
            p = next;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace quillon
