#pragma once

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Match: a recorded key of the server key's algorithm equals it. Changed: one differs.
// OtherType: the host has recorded keys, none of the server key's algorithm. Revoked: a
// "@revoked" line for the host holds the server key. Unknown: nothing is recorded for the host.
enum class HostKeyOutcome { Match, Changed, Unknown, OtherType, Revoked };

struct HostKeyLookup {
    HostKeyOutcome outcome = HostKeyOutcome::Unknown;
    // Changed: the first line whose key of the same algorithm differs; OtherType: the host's
    // first recorded line; Revoked: the "@revoked" line.
    int line = 0;
    std::vector<std::uint8_t> recorded_key;  // that line's key
    std::string line_text;                   // that line, without its line end
    // OtherType: the algorithms of the host's recorded keys, each once, in file order.
    std::vector<std::string> recorded_algorithms;
};

// What a known_hosts line marks its key as: the host's own key, a certificate authority for
// the host's certificates, or a key never to be accepted for it.
enum class KnownHostMarker { None, CertAuthority, Revoked };

// The fields of one known_hosts line as OpenSSH reads them: separated by runs of blanks and
// tabs, with an optional marker ("@..." as written) before the host patterns. Nothing for
// comments, empty lines and lines with fewer fields. The views point into `line`.
struct KnownHostsFields {
    std::string_view marker;
    std::string_view hosts;
    std::string_view type;
    std::string_view key;
};
std::optional<KnownHostsFields> known_hosts_fields(std::string_view line);

// A line of known_hosts that applies to a host, with a key that can be read.
struct KnownHostLine {
    int line = 0;  // from 1, counting every line
    KnownHostMarker marker = KnownHostMarker::None;
    std::vector<std::uint8_t> key;
    std::string text;  // the line without its line end
};

// The lines of a known_hosts text that apply to `host_text`, in file order, as OpenSSH finds
// them: host names compared without regard to letter case; "*" and "?" match within a
// pattern; a "!pattern" that matches takes the line away from the host; a hashed field
// ("|1|salt|hash", HMAC-SHA1) matches the lower-case host text (or the text as given, as this
// program writes it). Lines with an unknown marker or a key that cannot be read do not apply.
// Fails on a line that is not valid UTF-8.
Result<std::vector<KnownHostLine>> matching_known_hosts(std::string_view file_text,
                                                        const std::string& host_text);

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

// Looks a server key (its wire blob) up in the text of a known_hosts file, over the lines
// matching_known_hosts finds: a revoked key first, then the host's own keys ("@cert-authority"
// lines are not). Fails on a line that is not valid UTF-8.
Result<HostKeyLookup> lookup_known_host(std::string_view file_text, const std::string& host_text,
                                        const std::vector<std::uint8_t>& key_blob);

// The algorithms of the keys known_hosts (under `home`) records as the host's own, each once,
// in file order; empty when there are none or the file cannot be read (the check after the
// key exchange reports that).
std::vector<std::string> recorded_host_key_algorithms(const std::filesystem::path& home,
                                                      const std::string& host, std::uint16_t port);

// The learned entry for an unknown server, with the leading line feed the file needs.
std::string known_hosts_entry(std::string_view existing_tail, bool file_empty, const std::string& host_text,
                              const std::vector<std::uint8_t>& key_blob);

std::filesystem::path known_hosts_path(const std::filesystem::path& home);

// Accepts a match, learns the key of a host with nothing recorded, refuses a changed key, a key
// of a type the host has no record of while it has others, a revoked key or an unusable file,
// with the texts the user sees. A refusal of a changed key (or type) also fills `change` when
// one is given.
Result<void> verify_host_key(const std::filesystem::path& home, const std::string& host, std::uint16_t port,
                             const std::vector<std::uint8_t>& key_blob, HostKeyChange* change = nullptr);

// Base64 helpers shared by the key code.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace quillon
