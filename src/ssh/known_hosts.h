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
};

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
// texts the user sees.
Result<void> verify_host_key(const std::filesystem::path& home, const std::string& host, std::uint16_t port,
                             const std::vector<std::uint8_t>& key_blob);

// Base64 helpers shared by the key code.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace quillon
