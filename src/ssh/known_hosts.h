#pragma once

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

enum class HostKeyOutcome { Match, Changed, Unknown };

struct HostKeyLookup {
    HostKeyOutcome outcome = HostKeyOutcome::Unknown;
    int line = 0;  // for Changed: the first line whose key of the same algorithm differs
    std::vector<std::uint8_t> recorded_key;  // for Changed: that line's key
    std::string line_text;                   // for Changed: that line, without its line end
};

// A changed host key as it was refused: what the user needs to judge it, and what trusting
// the new key must find in the file again.
struct HostKeyChange {
    std::string host;
    std::uint16_t port = 22;
    std::vector<std::uint8_t> presented_key;  // the key the server showed
    std::vector<std::uint8_t> recorded_key;   // the key the known_hosts line holds
    int line = 0;                             // that line's number, from 1
    std::string line_text;                    // that line, without its line end
    std::string refusal;                      // the text the connection failed with
};

// The key's type as `ssh-keygen -l` shows it in parentheses ("ED25519", "RSA", "ECDSA",
// "ED25519-SK", ...); empty for a blob that is no public key.
std::string key_type_name(const std::vector<std::uint8_t>& key_blob);

// "SHA256:" and the unpadded base64 of the blob's SHA-256, as `ssh-keygen -l` prints it.
std::string key_fingerprint(const std::vector<std::uint8_t>& key_blob);

// The algorithm name a key blob starts with ("ssh-ed25519", ...), or empty when the blob is
// not a public key libssh can read.
std::string key_algorithm(const std::vector<std::uint8_t>& key_blob);

// "host" on port 22, "[host]:port" otherwise; the host exactly as stored.
std::string known_hosts_host_text(const std::string& host, std::uint16_t port);

// Looks a server key (its wire blob) up in the text of a known_hosts file. Patterns match
// byte for byte or as "|1|salt|hash" (HMAC-SHA1); wildcards and negations only match
// themselves. Fails on a line that is not valid UTF-8.
Result<HostKeyLookup> lookup_known_host(std::string_view file_text, const std::string& host_text,
                                        const std::vector<std::uint8_t>& key_blob);

// The learned entry for an unknown server, with the leading line feed the file needs.
std::string known_hosts_entry(std::string_view existing_tail, bool file_empty, const std::string& host_text,
                              const std::vector<std::uint8_t>& key_blob);

std::filesystem::path known_hosts_path(const std::filesystem::path& home);

// Accepts a match, learns an unknown key, refuses a changed key or an unusable file, with the
// texts the user sees. A refusal of a changed key also fills `change` when one is given.
Result<void> verify_host_key(const std::filesystem::path& home, const std::string& host, std::uint16_t port,
                             const std::vector<std::uint8_t>& key_blob, HostKeyChange* change = nullptr);

// Base64 helpers shared by the key code.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace quillon
