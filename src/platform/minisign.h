#pragma once

#include "core/result.h"

#include <array>
#include <cstdint>
#include <memory>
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

// The BLAKE2b-512 hash that a pre-hashed signature signs.
using MinisignDigest = std::array<std::uint8_t, 64>;

// That hash, fed piece by piece as the signed bytes arrive, so that they are never held whole.
class MinisignHash {
public:
    MinisignHash();
    ~MinisignHash();
    MinisignHash(const MinisignHash&) = delete;
    MinisignHash& operator=(const MinisignHash&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // The hash of all bytes fed; nothing may be fed afterwards.
    MinisignDigest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What can be checked before the signed bytes arrive: the signature is pre-hashed (the legacy
// form signs the bytes themselves, which would have to be held whole to be checked), it is
// `key`'s, and its trusted comment is the one signed.
Result<void> verify_minisign_ahead(const MinisignKey& key, const MinisignSignature& signature);

// Checks that `signature` is `key`'s over the bytes whose hash is `digest`, its trusted comment
// included.
Result<void> verify_minisign_hash(const MinisignKey& key, const MinisignSignature& signature,
                                  const MinisignDigest& digest);

}  // namespace quillon
