/*
 * Produces a random identifier in the textual form of a version 4 UUID: 36 characters, made of 32
 * lowercase hex digits and four dashes.
 */
#include "core/ids.h"

#include <QRandomGenerator>

#include <array>
#include <cstdint>

namespace quillon {

std::string new_id() {
    std::array<std::uint32_t, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte i is taken from word i/4, lowest byte first, so word 0 supplies bytes 0 to 3.
        bytes[i] = static_cast<std::uint8_t>(words[i / 4] >> ((i % 4) * 8));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10

    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace quillon
