/*
 * Parses minisign public keys and signature files using libsodium's Base64 decoder, hashes the
 * signed bytes piece by piece with BLAKE2b-512, and checks Ed25519 signatures. The caller parses
 * the key and the signature and may call verify_minisign_ahead before any data arrives. It then
 * feeds the data through MinisignHash and passes finish()'s digest to verify_minisign_hash, which
 * repeats the early checks before checking the signature over the digest. Legacy signatures, which
 * sign the bytes themselves, are refused with a message that names how to sign instead.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace quillon {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
// The prefix includes its space; the substr after it leaves exactly the text that the global
// signature covers.
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready() {
    // sodium_init runs once per process, because initialising a function-local static is
    // thread-safe; the result is then cached.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Nothing decodes to nothing; libsodium's buffers must not be null, as an empty one's are.
    if (text.empty()) return std::vector<std::uint8_t>();
    // A buffer as long as the text is always enough, since Base64 decodes to about three quarters
    // of its length.
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The file's lines without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // For example, "a\r\n\nb\n" gives "a", "" and "b": empty lines inside the text stay, and a
    // final newline adds no empty line.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

Result<MinisignKey> key_from_line(std::string_view line) {
    const auto bytes = base64_decode(trimmed(line));
    // The 2-byte algorithm tag, the 8-byte key id and the 32-byte key make 42 bytes, which is 56
    // Base64 characters.
    if (!bytes || bytes->size() != 2 + 8 + 32) return fail("the update public key is malformed");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("the update public key is not an Ed25519 key");
    MinisignKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

constexpr std::string_view legacy_refused =
    "the update's signature is of minisign's legacy form, which the updater does not accept: packages are "
    "signed pre-hashed (minisign -S without -l)";

}  // namespace

Result<MinisignKey> parse_minisign_public_key(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return fail("no update public key is set");
    std::string file(text);
    // A key line is 56 characters, so longer text that is not the file's own text is taken as the
    // Base64 of the whole key file.
    if (!text.starts_with(untrusted_prefix) && text.size() > 56) {
        // The Base64 text of the whole key file.
        const auto decoded = base64_decode(text);
        if (!decoded) return fail("the update public key is malformed");
        file.assign(decoded->begin(), decoded->end());
    }
    const auto lines = lines_of(file);
    // In the file form, the key is the line after the untrusted comment.
    if (lines.size() >= 2 && lines[0].starts_with(untrusted_prefix)) return key_from_line(lines[1]);
    // A single line is taken as the key line itself.
    if (lines.size() == 1) return key_from_line(lines[0]);
    return fail("the update public key is malformed");
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    if (trimmed(text).empty()) return fail("the update's signature is missing");
    const auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return fail("the update's signature is malformed");
    }
    const auto bytes = base64_decode(trimmed(lines[1]));
    // The tag, the 8-byte key id and the 64-byte signature make 74 bytes.
    if (!bytes || bytes->size() != 2 + 8 + 64) return fail("the update's signature is malformed");
    MinisignSignature signature;
    // The two-byte tag picks the form; any other tag is refused.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
        signature.prehashed = false;
    } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
        signature.prehashed = true;
    } else {
        return fail("the update's signature uses an unknown algorithm");
    }
    std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    const auto global = base64_decode(trimmed(lines[3]));
    // The global signature is exactly 64 bytes, with nothing extra.
    if (!global || global->size() != 64) return fail("the update's signature is malformed");
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

struct MinisignHash::State {
    crypto_generichash_state hash;
};

MinisignHash::MinisignHash() : state_(std::make_unique<State>()) {
    (void)sodium_ready();
    // No key is used and the output is 64 bytes, which is the BLAKE2b-512 that pre-hashed
    // signatures sign.
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

MinisignHash::~MinisignHash() = default;

void MinisignHash::update(std::span<const std::uint8_t> bytes) {
    // Skipping an empty span keeps its possibly null data pointer away from libsodium.
    if (bytes.empty()) return;
    crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

MinisignDigest MinisignHash::finish() {
    // The digest type must be exactly libsodium's largest output, 64 bytes, or the build fails.
    static_assert(std::tuple_size_v<MinisignDigest> == crypto_generichash_BYTES_MAX);
    MinisignDigest digest{};
    crypto_generichash_final(&state_->hash, digest.data(), digest.size());
    return digest;
}

Result<void> verify_minisign_ahead(const MinisignKey& key, const MinisignSignature& signature) {
    if (!sodium_ready()) return fail("the signature library could not start");
    // The cheap checks on the key id and the form come before any signature arithmetic.
    if (signature.key_id != key.key_id) return fail("the update is signed with another key");
    if (!signature.prehashed) return fail(std::string(legacy_refused));
    // The global signature covers the 64 signature bytes followed by the trusted comment's bytes.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        // Also what a key that claims the signer's key id gets.
        return fail("the update signature's trusted comment has been altered or was signed with another key");
    }
    return {};
}

Result<void> verify_minisign_hash(const MinisignKey& key, const MinisignSignature& signature,
                                  const MinisignDigest& digest) {
    // The early checks run again, so that this call alone is a complete verification.
    if (auto ahead = verify_minisign_ahead(key, signature); !ahead) return ahead;
    // The signature is checked over the 64-byte digest, not over the package bytes.
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                    key.key.data()) != 0) {
        return fail("the update's signature does not match the package");
    }
    return {};
}

}  // namespace quillon
