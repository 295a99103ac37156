#include "core/text.h"

#include <cstring>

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

std::string trim_unicode_space(const std::string& text) {
    auto space_at = [&](std::size_t i, bool backwards) -> std::size_t {
        static const char* const spaces[] = {
            "\t",           "\n",           "\v",           "\f",           "\r",           " ",
            "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
            "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
            "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
            "\xe3\x80\x80"};
        for (const char* s : spaces) {
            const std::size_t n = std::strlen(s);
            if (backwards) {
                if (i >= n && text.compare(i - n, n, s) == 0) return n;
            } else if (text.compare(i, n, s) == 0) {
                return n;
            }
        }
        return 0;
    };
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        const std::size_t n = space_at(begin, false);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        const std::size_t n = space_at(end, true);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

}  // namespace quillon
