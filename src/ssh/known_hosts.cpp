/*
 * Decides whether a server's host key is trusted by reading, matching and appending to an OpenSSH
 * known_hosts file. matching_known_hosts splits the text into lines, parses each with
 * known_hosts_fields, and keeps those whose host field applies and whose key libssh can read.
 * lookup_known_host then classifies the server key against those lines, checking revoked lines
 * first. verify_host_key reads the file and acts on that outcome, appending a new line only for a
 * host with nothing recorded. blob_algorithm is the shared gate: a key counts only when libssh
 * knows its leading name and can import the whole blob.
 */
#include "ssh/known_hosts.h"

#include "core/byte_order.h"
#include "core/os_error.h"
#include "core/text.h"
#include "ssh/ssh_handles.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quillon {

namespace {

// Empty fields are kept, so splitting "a,,b" on ',' gives "a", "", "b". An empty text gives one
// empty part, so callers always get at least one element.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(sep, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The wire blob starts with a 4-byte big-endian length and then the algorithm name. The name is
// returned only when libssh knows it and imports the whole blob re-encoded as base64, so a
// truncated body or one that does not fit its name yields empty.
std::string blob_algorithm(const std::vector<std::uint8_t>& blob) {
    if (blob.size() < 4) return {};
    const std::size_t n = load_be32(blob.data());
    // The name must fit in the bytes after the length prefix; for example, a 10-byte blob allows a
    // name of at most 6 bytes.
    if (n > blob.size() - 4) return {};
    std::string name(reinterpret_cast<const char*>(blob.data()) + 4, n);
    const ssh_keytypes_e type = ssh_key_type_from_name(name.c_str());
    if (type == SSH_KEYTYPE_UNKNOWN) return {};
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_base64(base64_encode(blob).c_str(), type, &raw) != SSH_OK) return {};
    KeyHandle key(raw);
    return name;
}

// The caller has already checked the "|1|" prefix that substr(3) skips. The rest must be exactly
// salt|hash, and the HMAC-SHA1 of the host text, keyed with the decoded salt, must equal the
// stored hash.
bool hashed_pattern_matches(std::string_view pattern, const std::string& host_text) {
    // |1|salt|hash
    const auto parts = split(pattern.substr(3), '|');
    if (parts.size() != 2) return false;
    const auto salt = base64_decode(parts[0]);
    const auto hash = base64_decode(parts[1]);
    // A SHA-1 HMAC is 20 bytes, so a stored hash of any other length can never match.
    if (!salt || !hash || hash->size() != 20) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
              reinterpret_cast<const unsigned char*>(host_text.data()), host_text.size(), digest,
              &digest_len)) {
        return false;
    }
    return digest_len == hash->size() && std::memcmp(digest, hash->data(), digest_len) == 0;
}

// The host field of a line against the host text (and its lower-case form). A hashed field
// stands for one name; a plain one is a comma-separated list of patterns, any negated one that
// matches excluding the line.
bool hosts_apply(std::string_view hosts, const std::string& host_text, const std::string& lower) {
    // A field starting with '|' is a hashed entry; only the "|1|" form is understood, and any
    // other form never applies.
    if (hosts.starts_with('|')) {
        if (!hosts.starts_with("|1|")) return false;
        // The lower-case text is tried first. The text as given is tried only when it differs,
        // which covers entries written with the host's own letter case.
        return hashed_pattern_matches(hosts, lower) ||
               (lower != host_text && hashed_pattern_matches(hosts, host_text));
    }
    // A line applies only when some non-negated pattern matches and no negated one does. For
    // example, "*.example.org,!bad.example.org" leaves out bad.example.org even though the
    // wildcard matches it. Patterns are lowered before matching.
    bool positive = false;
    for (std::string_view pattern : split(hosts, ',')) {
        const bool negated = pattern.starts_with('!');
        if (negated) pattern.remove_prefix(1);
        if (!glob_match(ascii_lower(pattern), lower)) continue;
        // A matching negation ends the scan at once, wherever it stands among the patterns.
        if (negated) return false;
        positive = true;
    }
    return positive;
}

// An unknown '@' marker gives nullopt, and the caller then skips the line.
std::optional<KnownHostMarker> marker_of(std::string_view marker) {
    if (marker.empty()) return KnownHostMarker::None;
    if (marker == "@cert-authority") return KnownHostMarker::CertAuthority;
    if (marker == "@revoked") return KnownHostMarker::Revoked;
    return std::nullopt;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The algorithms of the host's own keys among `lines`, each once, in file order.
std::vector<std::string> own_key_algorithms(const std::vector<KnownHostLine>& lines) {
    std::vector<std::string> algorithms;
    for (const KnownHostLine& line : lines) {
        if (line.marker != KnownHostMarker::None) continue;
        std::string algorithm = blob_algorithm(line.key);
        if (std::find(algorithms.begin(), algorithms.end(), algorithm) == algorithms.end())
            algorithms.push_back(std::move(algorithm));
    }
    return algorithms;
}

}  // namespace

std::string key_algorithm(const std::vector<std::uint8_t>& key_blob) { return blob_algorithm(key_blob); }

std::string key_type_name(const std::vector<std::uint8_t>& key_blob) {
    std::string algorithm = blob_algorithm(key_blob);
    if (algorithm.empty()) return {};
    std::string suffix;
    if (algorithm.ends_with("-cert-v01@openssh.com")) {
        algorithm.resize(algorithm.size() - std::strlen("-cert-v01@openssh.com"));
        suffix = "-CERT";
    }
    if (algorithm == "ssh-ed25519") return "ED25519" + suffix;
    if (algorithm == "sk-ssh-ed25519@openssh.com") return "ED25519-SK" + suffix;
    if (algorithm == "ssh-rsa") return "RSA" + suffix;
    if (algorithm == "ssh-dss") return "DSA" + suffix;
    if (algorithm.starts_with("ecdsa-sha2-")) return "ECDSA" + suffix;
    if (algorithm.starts_with("sk-ecdsa-sha2-")) return "ECDSA-SK" + suffix;
    return algorithm;
}

// The hash covers the raw blob, not its base64 text, and the trailing '=' padding is stripped from
// the result.
std::string key_fingerprint(const std::vector<std::uint8_t>& key_blob) {
    std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
    SHA256(key_blob.data(), key_blob.size(), digest.data());
    std::string text = base64_encode(digest);
    while (text.ends_with('=')) text.pop_back();
    return "SHA256:" + text;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    // Base64 needs 4 characters per started 3-byte group, so 32 bytes give 44 characters. The
    // string is trimmed to the count EVP_EncodeBlock returns.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // EVP_DecodeBlock works only on whole 4-character groups, so other lengths and the empty text
    // are refused here.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts 3 bytes per group, padded positions included. The '=' count is taken
    // off, so "QQ==" decodes to 3 bytes and is cut to 1.
    std::size_t padding = 0;
    if (text.ends_with("==")) {
        padding = 2;
    } else if (text.ends_with("=")) {
        padding = 1;
    }
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

std::string known_hosts_host_text(const std::string& host, std::uint16_t port) {
    // A host on port 22 is written bare; any other port gives "[host]:port", so host a on 2222
    // becomes "[a]:2222".
    if (port == 22) return host;
    return "[" + host + "]:" + std::to_string(port);
}

// At most four fields are taken, so trailing comment words are never looked at. Each field ends at
// the first blank or tab.
std::optional<KnownHostsFields> known_hosts_fields(std::string_view line) {
    std::string_view fields[4];
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < 4) {
        while (at < line.size() && is_blank(line[at])) ++at;
        if (at == line.size()) break;
        const std::size_t begin = at;
        while (at < line.size() && !is_blank(line[at])) ++at;
        fields[count++] = line.substr(begin, at - begin);
    }
    // Comments start with '#' in the first field, and a line of only blanks has zero fields.
    if (count == 0 || fields[0].starts_with('#')) return std::nullopt;
    // A marker shifts the hosts, type and key fields by one, so three fields are still needed
    // after it.
    const std::size_t first = fields[0].starts_with('@') ? 1 : 0;
    if (count < first + 3) return std::nullopt;
    return KnownHostsFields{first ? fields[0] : std::string_view(), fields[first], fields[first + 1],
                            fields[first + 2]};
}

Result<std::vector<KnownHostLine>> matching_known_hosts(std::string_view file_text,
                                                        const std::string& host_text) {
    std::vector<KnownHostLine> lines;
    const std::string lower = ascii_lower(host_text);
    // Every line counts, comments and blank ones included, starting from 1.
    int line_number = 0;
    for (std::string_view line : split(file_text, '\n')) {
        ++line_number;
        // The UTF-8 check runs before parsing, so an invalid line anywhere fails the whole lookup,
        // even one naming another host.
        if (!is_valid_utf8(line)) {
            return fail("stream did not contain valid UTF-8 (line " + std::to_string(line_number) + ")");
        }
        // Splitting on '\n' leaves the '\r' of CRLF line ends; removing it keeps the '\r' out of
        // the key field.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto fields = known_hosts_fields(line);
        if (!fields) continue;
        const auto marker = marker_of(fields->marker);
        if (!marker || !hosts_apply(fields->hosts, host_text, lower)) continue;
        auto blob = base64_decode(fields->key);
        // Lines whose key does not decode, or is not a readable public key, are dropped without an
        // error.
        if (!blob || blob_algorithm(*blob).empty()) continue;
        // The written type field is not compared with the blob; later steps use only the blob's
        // own algorithm.
        lines.push_back({line_number, *marker, std::move(*blob), std::string(line)});
    }
    return lines;
}

Result<HostKeyLookup> lookup_known_host(std::string_view file_text, const std::string& host_text,
                                        const std::vector<std::uint8_t>& key_blob) {
    auto lines = matching_known_hosts(file_text, host_text);
    if (!lines) return std::move(lines).take_error();
    const std::string algorithm = blob_algorithm(key_blob);
    // This first pass is separate, so a revoked key is refused even when an own-key line also
    // holds it.
    for (KnownHostLine& line : *lines) {
        if (line.marker == KnownHostMarker::Revoked && line.key == key_blob) {
            return HostKeyLookup{
                HostKeyOutcome::Revoked, line.line, std::move(line.key), std::move(line.text), {}};
        }
    }
    bool matched = false;
    const KnownHostLine* first_own = nullptr;
    // Any own line of the server key's algorithm whose key differs yields Changed, even when
    // another line holds the exact key. Match needs every such line to equal the server key.
    for (KnownHostLine& line : *lines) {
        if (line.marker != KnownHostMarker::None) continue;
        if (!first_own) first_own = &line;
        if (blob_algorithm(line.key) != algorithm) continue;
        if (line.key != key_blob) {
            return HostKeyLookup{
                HostKeyOutcome::Changed, line.line, std::move(line.key), std::move(line.text), {}};
        }
        matched = true;
    }
    if (matched) return HostKeyLookup{HostKeyOutcome::Match, 0, {}, {}, {}};
    if (!first_own) return HostKeyLookup{};
    return HostKeyLookup{HostKeyOutcome::OtherType, first_own->line, first_own->key, first_own->text,
                         own_key_algorithms(*lines)};
}

// A line feed is prepended when the file is empty or its last byte is not one, so the entry never
// joins an unterminated last line. For example, a tail of "x" gives "\nHOST ALG KEY\n".
std::string known_hosts_entry(std::string_view existing_tail, bool file_empty, const std::string& host_text,
                              const std::vector<std::uint8_t>& key_blob) {
    std::string entry;
    if (file_empty || !existing_tail.ends_with('\n')) entry += '\n';
    entry += host_text + " " + blob_algorithm(key_blob) + " " + base64_encode(key_blob) + "\n";
    return entry;
}

std::filesystem::path known_hosts_path(const std::filesystem::path& home) {
    return home / ".ssh" / "known_hosts";
}

namespace {

// The file's text; empty when it does not exist or cannot be opened. `exists` tells which.
Result<std::string> read_known_hosts_text(const std::filesystem::path& path, bool& exists) {
    exists = false;
    std::error_code status_error;
    if (std::filesystem::is_directory(path, status_error)) return fail(os_error_with_code(EISDIR));
    std::ifstream in{path, std::ios::binary};
    if (!in) return std::string();
    exists = true;
    std::ostringstream content;
    content << in.rdbuf();
    // Only badbit on the input stream is treated as a read failure.
    if (in.bad()) return fail(os_error(errno));
    return content.str();
}

// For example, {"ssh-rsa", "ssh-ed25519"} gives "ssh-rsa, ssh-ed25519".
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

std::vector<std::string> recorded_host_key_algorithms(const std::filesystem::path& home,
                                                      const std::string& host, std::uint16_t port) {
    // Every failure (unknown home, unreadable file, invalid UTF-8) gives the same empty list as
    // having no keys.
    if (home.empty()) return {};
    bool exists = false;
    auto text = read_known_hosts_text(known_hosts_path(home), exists);
    if (!text) return {};
    auto lines = matching_known_hosts(*text, known_hosts_host_text(host, port));
    if (!lines) return {};
    return own_key_algorithms(*lines);
}

Result<void> verify_host_key(const std::filesystem::path& home, const std::string& host, std::uint16_t port,
                             const std::vector<std::uint8_t>& key_blob, HostKeyChange* change) {
    // A key we cannot decode can be neither matched nor recorded: refuse, and write nothing.
    const std::string algorithm = blob_algorithm(key_blob);
    if (algorithm.empty()) return fail("cannot read the server's host key");
    if (home.empty()) return fail("known_hosts error: the home folder is unknown");
    const std::filesystem::path path = known_hosts_path(home);
    const std::string host_text = known_hosts_host_text(host, port);

    bool exists = false;
    auto text = read_known_hosts_text(path, exists);
    if (!text) return fail("known_hosts error: " + text.error());
    auto lookup = lookup_known_host(*text, host_text, key_blob);
    if (!lookup) return fail("known_hosts error: " + lookup.error());
    // The line is 0 for Match and Unknown; the text is used only in refusals, where the lookup has
    // set it.
    const std::string where = host + ":" + std::to_string(port) + " (see ~/.ssh/known_hosts line " +
                              std::to_string(lookup->line) + ")";
    switch (lookup->outcome) {
        case HostKeyOutcome::Match:
            return {};
        case HostKeyOutcome::Revoked:
            return fail("HOST KEY REVOKED for " + where + ": the server's " + algorithm +
                        " key is marked @revoked there and is never accepted.");
        case HostKeyOutcome::Changed:
        case HostKeyOutcome::OtherType: {
            // A server that offers none of the recorded key types is refused like a changed key:
            // its key cannot be checked, and accepting it would let anyone stand in for the host.
            const std::string detail = lookup->outcome == HostKeyOutcome::Changed
                                           ? ""
                                           : ": known_hosts has " + joined(lookup->recorded_algorithms) +
                                                 " for it, the server offers " + algorithm + " instead";
            std::string refusal =
                "HOST KEY CHANGED for " + where + detail +
                ". Possible man-in-the-middle attack; remove the old entry if the change is "
                "expected.";
            if (change) {
                *change = HostKeyChange{
                    host,   port, key_blob, std::move(lookup->recorded_key), lookup->line, lookup->line_text,
                    refusal};
            }
            return fail(std::move(refusal));
        }
        // Unknown leaves the switch and goes on to learn the key.
        case HostKeyOutcome::Unknown:
            break;
    }

    std::error_code ec;
    // The folder is created when missing before the first append.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("could not write known_hosts: " + ec.message());
    // Read the last byte again just before appending, in case the file changed meanwhile.
    std::string tail;
    // empty stays true when the file did not exist or has zero bytes, and known_hosts_entry then
    // prepends a line feed.
    bool empty = true;
    if (exists) {
        if (std::ifstream in{path, std::ios::binary | std::ios::ate}; in && in.tellg() > 0) {
            empty = false;
            in.seekg(-1, std::ios::end);
            tail.assign(1, static_cast<char>(in.get()));
        }
    }
    // Append mode writes at the current end, even if the file grew after the tail was read.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return fail("could not write known_hosts: " + os_error(errno));
    const std::string entry = known_hosts_entry(tail, empty, host_text, key_blob);
    out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    // Closing flushes the stream, so a write error shows up in the state checked next.
    out.close();
    if (!out) return fail("could not write known_hosts: " + os_error(errno));
    return {};
}

}  // namespace quillon
