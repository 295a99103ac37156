#include "ssh/authentication.h"

#include "core/os_error.h"
#include "platform/paths.h"
#include "ssh/agent.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quillon {

std::string expand_home(const std::string& path, const std::filesystem::path& home) {
    if (path.starts_with("~/") && !home.empty()) return path_text(home / local_path(path.substr(2)));
    return path;
}

namespace {

// The path comes from a server record: every way it can be wrong (too long a name, a loop of
// links, a folder we may not enter) is an error text, never an exception.
Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error_with_code(ec.value()));
    if (std::filesystem::is_directory(status)) return fail(os_error_with_code(EISDIR));
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(os_error_with_code(errno));
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Without a passphrase of ours OpenSSL would ask for one on the terminal, if there is one, and
// wait for ever; this answer refuses instead.
int refuse_passphrase_prompt(const char*, char*, std::size_t, int, int, void*) { return -1; }

}  // namespace

Result<KeyHandle> decode_private_key(const std::string& text, const std::optional<std::string>& passphrase) {
    ssh_key raw = nullptr;
    const char* given = passphrase ? passphrase->c_str() : nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), given, refuse_passphrase_prompt, nullptr, &raw) ==
        SSH_OK) {
        return KeyHandle(raw);
    }
    const bool encrypted = text.find("ENCRYPTED") != std::string::npos ||
                           text.find("BEGIN OPENSSH PRIVATE KEY") != std::string::npos;
    if (!given && encrypted) return fail("the key could not be decoded; it may need a passphrase");
    if (given) return fail("the key could not be decoded or the passphrase is wrong");
    return fail("the file is not a private key");
}

namespace {

// The outcome of one blocking authentication request. libssh answers "again" in blocking
// mode only when its time-out passed without a reply.
Result<void> auth_outcome(ssh_session session, int rc) {
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_AGAIN) return fail(auth_timed_out);
    if (rc == SSH_AUTH_ERROR) return fail(ssh_get_error(session));
    return fail("authentication failed");
}

Result<void> authenticate_with_key(ssh_session session, const ConnectTarget& server,
                                   const std::optional<std::string>& password,
                                   const std::filesystem::path& home) {
    if (!server.key_path || server.key_path->empty()) return fail("key path is empty");
    const std::string& key_path = *server.key_path;
    auto text = read_text_file(local_path(expand_home(key_path, home)));
    if (!text) return fail("cannot load key " + key_path + ": " + text.error());
    auto key = decode_private_key(*text, password);
    if (!key) return fail("cannot load key " + key_path + ": " + key.error());
    return auth_outcome(session, ssh_userauth_publickey(session, nullptr, key->get()));
}

}  // namespace

Result<void> authenticate(ssh_session session, const ConnectTarget& server,
                          const std::optional<std::string>& password, const std::filesystem::path& home,
                          const std::string& agent_socket) {
    switch (server.auth) {
        case AuthMethod::Password: {
            if (!password) return fail("no password saved for this server");
            return auth_outcome(session, ssh_userauth_password(session, nullptr, password->c_str()));
        }
        case AuthMethod::Key:
            return authenticate_with_key(session, server, password, home);
        case AuthMethod::Agent: {
            auto accepted = authenticate_with_agent(session, server.user, agent_socket);
            if (!accepted) return std::move(accepted).take_error();
            if (!*accepted) return fail("authentication failed");
            return {};
        }
    }
    return fail("authentication failed");
}

}  // namespace quillon
