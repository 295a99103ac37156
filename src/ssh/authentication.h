#pragma once

#include "core/result.h"
#include "ssh/connect_target.h"
#include "ssh/ssh_handles.h"

#include <libssh/libssh.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillon {

// A leading "~/" replaced by the home folder; any other path unchanged.
std::string expand_home(const std::string& path, const std::filesystem::path& home);

// Decodes a private key text (OpenSSH or PEM), decrypting it with `passphrase` when given.
// Never asks for a passphrase anywhere; a key that needs one and has none fails.
Result<KeyHandle> decode_private_key(const std::string& text, const std::optional<std::string>& passphrase);

// Authenticates `server.user` on a connected session in blocking mode, by the target's method
// alone: the password, the key file (read from `home` for "~/" paths, decrypted with the
// password when there is one) or the agent at `agent_socket`. Each request waits as long as the
// session's time-out; one that passes is "authentication timed out".
Result<void> authenticate(ssh_session session, const ConnectTarget& server,
                          const std::optional<std::string>& password, const std::filesystem::path& home,
                          const std::string& agent_socket);

}  // namespace quillon
