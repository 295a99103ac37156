#pragma once

#include "core/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

// A minisign public key: its 8-byte key id and its Ed25519 key.
struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// A minisign signature file:
//   untrusted comment: <text>
//   <Base64 of "Ed" or "ED", the key id and the 64-byte signature>
//   trusted comment: <text>
//   <Base64 of the 64-byte signature over the signature bytes and the trusted comment>
// "Ed" signs the file's bytes (legacy); "ED" signs their BLAKE2b-512 hash (pre-hashed).
struct MinisignSignature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key given as the Base64 text of the key file (152 characters, how the build
// stores it), as the key file's text itself, or as its key line alone.
Result<MinisignKey> parse_minisign_public_key(std::string_view text);

// Reads the text of a signature file (the shape above; line ends may be CRLF).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks that `signature` is `key`'s over `message`, its trusted comment included.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> message);

// The same over a file's contents, read in pieces when the signature is pre-hashed.
Result<void> verify_minisign_file(const MinisignKey& key, const MinisignSignature& signature,
                                  const std::filesystem::path& file);

}  // namespace quillon
