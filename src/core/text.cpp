#include "core/text.h"

namespace quillon {

namespace {

// Length of the valid sequence starting at `i`, or 0 when it is invalid (WHATWG / Unicode
// "maximal subpart" rules: overlongs, surrogates and values above U+10FFFF are invalid).
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char b = byte(i + k);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return need + 1;
}

// How many bytes of an invalid sequence at `i` one U+FFFD replaces (the maximal subpart).
std::size_t invalid_length(std::string_view s, std::size_t i) {
    const unsigned char b0 = static_cast<unsigned char>(s[i]);
    std::size_t need = b0 >= 0xC2 && b0 <= 0xDF   ? 1
                       : b0 >= 0xE0 && b0 <= 0xEF ? 2
                       : b0 >= 0xF0 && b0 <= 0xF4 ? 3
                                                  : 0;
    std::size_t n = 1;
    for (std::size_t k = 1; k <= need && i + k < s.size(); ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1) {
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        }
        if (b < lo || b > hi) break;
        ++n;
    }
    return n;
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

}  // namespace quillon
