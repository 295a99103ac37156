#pragma once

// Big-endian (network order) integers, as SSH, SFTP and the agent protocol write them.

#include <cstdint>
#include <vector>

namespace quillon {

// The big-endian value of the 4 (8) bytes at `p`; the caller has checked that they are there.
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

inline std::uint64_t load_be64(const std::uint8_t* p) {
    return (std::uint64_t(load_be32(p)) << 32) | load_be32(p + 4);
}

// Appends `value` in 4 (8) big-endian bytes to a vector of bytes.
template <class Bytes>
void append_be32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

template <class Bytes>
void append_be64(Bytes& out, std::uint64_t value) {
    append_be32(out, static_cast<std::uint32_t>(value >> 32));
    append_be32(out, static_cast<std::uint32_t>(value));
}

// Writes `value` in 4 big-endian bytes at `p`.
inline void store_be32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace quillon
