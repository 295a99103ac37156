#include "core/text.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace quillon {

namespace {

// What a UTF-8 lead byte asks of the bytes after it (Unicode table 3-7): how many continuation
// bytes follow, and the range the first of them must lie in, which rules out overlongs,
// surrogates and values above U+10FFFF. `continuation` is 0 for an ASCII byte and for a byte
// that starts no sequence at all.
struct Utf8Lead {
    std::size_t continuation = 0;
    unsigned char lo = 0x80, hi = 0xBF;
};

Utf8Lead utf8_lead(unsigned char b0) {
    if (b0 >= 0xC2 && b0 <= 0xDF) return {1};
    if (b0 == 0xE0) return {2, 0xA0, 0xBF};
    if (b0 == 0xED) return {2, 0x80, 0x9F};
    if (b0 >= 0xE1 && b0 <= 0xEF) return {2};
    if (b0 == 0xF0) return {3, 0x90, 0xBF};
    if (b0 == 0xF4) return {3, 0x80, 0x8F};
    if (b0 >= 0xF1 && b0 <= 0xF3) return {3};
    return {};
}

bool fits(const Utf8Lead& lead, std::size_t k, unsigned char b) {
    return k == 1 ? b >= lead.lo && b <= lead.hi : b >= 0x80 && b <= 0xBF;
}

// How many bytes from `i` on belong to the sequence that starts there: the lead byte and the
// continuation bytes that fit it, up to what the lead asks for (the "maximal subpart").
std::size_t subpart_length(std::string_view s, std::size_t i, const Utf8Lead& lead) {
    std::size_t n = 1;
    while (n <= lead.continuation && i + n < s.size() && fits(lead, n, static_cast<unsigned char>(s[i + n])))
        ++n;
    return n;
}

// Length of the valid sequence starting at `i`, or 0 when it is invalid (WHATWG / Unicode
// "maximal subpart" rules).
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    const Utf8Lead lead = utf8_lead(b0);
    if (lead.continuation == 0) return 0;
    const std::size_t n = subpart_length(s, i, lead);
    return n == lead.continuation + 1 ? n : 0;
}

// How many bytes of an invalid sequence at `i` one U+FFFD replaces (the maximal subpart).
std::size_t invalid_length(std::string_view s, std::size_t i) {
    return subpart_length(s, i, utf8_lead(static_cast<unsigned char>(s[i])));
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = sequence_length(text, i);
        if (n == 0) return i;
        i += n;
    }
    return i;
}

bool is_cut_utf8_character(std::string_view tail) {
    if (tail.empty()) return false;
    const Utf8Lead lead = utf8_lead(static_cast<unsigned char>(tail[0]));
    return lead.continuation > 0 && tail.size() <= lead.continuation &&
           subpart_length(tail, 0, lead) == tail.size();
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t n = sequence_length(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_length(bytes, i);
        }
    }
    return out;
}

// Byte length of the Unicode White_Space character at `s[i]`, or 0. Matching UTF-8 bytes is
// enough: every pattern starts with a byte that never occurs inside another character.
std::size_t unicode_space_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    const unsigned char b0 = byte(0);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (b0 == 0xC2) return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;  // U+0085, U+00A0
    if (b0 == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;  // U+1680
    if (b0 == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;  // U+3000
    if (b0 != 0xE2) return 0;
    const unsigned char b1 = byte(1), b2 = byte(2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
        return 3;  // U+2000 to U+200A, U+2028, U+2029, U+202F
    }
    return b1 == 0x81 && b2 == 0x9F ? 3 : 0;  // U+205F
}

std::string trim_unicode_space(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const std::size_t n = unicode_space_length(text, begin);
        if (n == 0) break;
        begin += n;
    }
    // Each pattern is self-delimiting, so a space ending at `end` is found by its start.
    auto space_ending_at = [&](std::size_t at) -> std::size_t {
        for (std::size_t n = 1; n <= 3 && n <= at - begin; ++n) {
            if (unicode_space_length(text, at - n) == n) return n;
        }
        return 0;
    };
    while (end > begin) {
        const std::size_t n = space_ending_at(end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

namespace {

bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(int c) { return c >= 'a' && c <= 'z'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_alpha(int c) { return is_upper(c) || is_lower(c); }
bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
bool is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_space(int c) { return (c >= 9 && c <= 13) || c == ' '; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_cntrl(int c) { return c < 0x20 || c == 0x7F; }
bool is_print(int c) { return c >= 0x20 && c < 0x7F; }
bool is_graph(int c) { return c > 0x20 && c < 0x7F; }
bool is_punct(int c) { return is_graph(c) && !is_alnum(c); }

// The character classes of the C locale, where every member is ASCII.
struct CharacterClass {
    std::string_view name;
    bool (*has)(int);
};
constexpr CharacterClass character_classes[] = {
    {"upper", is_upper}, {"lower", is_lower},   {"alpha", is_alpha}, {"digit", is_digit},
    {"alnum", is_alnum}, {"xdigit", is_xdigit}, {"space", is_space}, {"blank", is_blank},
    {"cntrl", is_cntrl}, {"print", is_print},   {"graph", is_graph}, {"punct", is_punct},
};

// An element that takes no byte: the pattern matches nothing.
NamePatternElement takes_nothing(std::string_view pattern) { return {{}, pattern.size()}; }

NamePatternElement one_byte(char c, std::size_t next) {
    NamePatternElement element;
    element.bytes.set(static_cast<unsigned char>(c));
    element.next = next;
    return element;
}

// The set that starts at the "[" at `at`; a "[" without its "]" stands for itself.
NamePatternElement bracket_element(std::string_view pattern, std::size_t at) {
    std::size_t q = at + 1;
    const bool negated = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
    if (negated) ++q;
    std::bitset<256> bytes;
    bool known_classes = true;
    for (bool first = true;; first = false) {
        if (q >= pattern.size()) return one_byte('[', at + 1);
        if (pattern[q] == ']' && !first) break;
        if (pattern[q] == '[' && q + 1 < pattern.size() && pattern[q + 1] == ':') {
            // A class name is lowercase letters; anything else makes "[" an ordinary member.
            std::size_t end = q + 2;
            while (end < pattern.size() && pattern[end] >= 'a' && pattern[end] <= 'z') ++end;
            if (pattern.substr(end, 2) == ":]") {
                const std::string_view name = pattern.substr(q + 2, end - q - 2);
                const auto* found = std::find_if(std::begin(character_classes), std::end(character_classes),
                                                 [&](const CharacterClass& c) { return c.name == name; });
                if (found == std::end(character_classes)) {
                    known_classes = false;
                } else {
                    for (int c = 0; c < 128; ++c) {
                        if (found->has(c)) bytes.set(static_cast<std::size_t>(c));
                    }
                }
                q = end + 2;
                continue;
            }
        }
        // A member: a byte, or "\" and the byte it makes stand for itself.
        const auto member = [&](std::size_t& i) -> std::optional<unsigned char> {
            if (pattern[i] == '\\') {
                if (i + 1 >= pattern.size()) return std::nullopt;
                i += 2;
                return static_cast<unsigned char>(pattern[i - 1]);
            }
            return static_cast<unsigned char>(pattern[i++]);
        };
        const auto low = member(q);
        if (!low) return takes_nothing(pattern);
        if (q + 1 < pattern.size() && pattern[q] == '-' && pattern[q + 1] != ']') {
            ++q;
            const auto high = member(q);
            if (!high) return takes_nothing(pattern);
            for (unsigned c = *low; c <= *high; ++c) bytes.set(c);
        } else {
            bytes.set(*low);
        }
    }
    if (negated) bytes.flip();
    if (!known_classes) bytes.reset();
    return {bytes, q + 1};
}

}  // namespace

NamePatternElement name_pattern_element(std::string_view pattern, std::size_t at) {
    switch (pattern[at]) {
        case '?': {
            NamePatternElement any;
            any.bytes.set();
            any.next = at + 1;
            return any;
        }
        case '\\':
            if (at + 1 >= pattern.size()) return takes_nothing(pattern);
            return one_byte(pattern[at + 1], at + 2);
        case '[':
            return bracket_element(pattern, at);
        default:
            return one_byte(pattern[at], at + 1);
    }
}

bool name_match(std::string_view pattern, std::string_view name) {
    return glob_walk(pattern, name, [&pattern](std::size_t& p, char c) {
        const NamePatternElement element = name_pattern_element(pattern, p);
        if (!element.bytes.test(static_cast<unsigned char>(c))) return false;
        p = element.next;
        return true;
    });
}

bool glob_match(std::string_view pattern, std::string_view text) {
    return glob_walk(pattern, text, [&pattern](std::size_t& p, char c) {
        if (pattern[p] != '?' && pattern[p] != c) return false;
        ++p;
        return true;
    });
}

}  // namespace quillon
