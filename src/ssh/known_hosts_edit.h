#pragma once

// Reviewing and editing the user's known_hosts file: its entries as a list, replacing the key
// of one line after the user trusted a changed key, removing one line. Every edit names the
// line and what it must still hold, so a file that changed meanwhile is refused, not damaged;
// every other byte of the file stays as it was (line ends, comments, markers, a missing final
// line feed).

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// One line of known_hosts that holds a public key.
struct KnownHostEntry {
    int line = 0;             // from 1, counting every line
    std::string marker;       // "@cert-authority", "@revoked" or empty
    std::string hosts;        // the host field as written (hashed entries stay hashed)
    std::string type;         // as `ssh-keygen -l` shows it ("ED25519", ...)
    std::string fingerprint;  // "SHA256:..."
};

// The entries of a known_hosts text in file order. Lines without a readable key (comments,
// empty or broken lines) are not listed.
std::vector<KnownHostEntry> list_known_hosts(std::string_view file_text);

// The text with line `line` holding `new_key` in place of `old_key`: the host field (hashed or
// plain) and any comment after the key stay, the key type follows the new key, the line keeps
// its line end. Fails, changing nothing, when that line no longer holds `old_key`.
Result<std::string> replace_known_host_key(std::string_view file_text, int line,
                                           const std::vector<std::uint8_t>& old_key,
                                           const std::vector<std::uint8_t>& new_key);

// The text without line `line` (and its line end). Fails, changing nothing, when that line no
// longer holds a key with this fingerprint.
Result<std::string> remove_known_host(std::string_view file_text, int line, const std::string& fingerprint);

// Reads the whole file; a missing file reads as empty.
Result<std::string> read_known_hosts(const std::filesystem::path& path);

// Applies `edit` to the file's text and replaces the file with the result at once: a temporary
// file in the same folder, with the old file's mode, renamed over it (a symbolic link is
// followed, so the link stays). When the file changes between the reading and the renaming,
// nothing is replaced and the edit fails.
Result<void> edit_known_hosts(const std::filesystem::path& path,
                              const std::function<Result<std::string>(std::string_view)>& edit);

}  // namespace quillon
