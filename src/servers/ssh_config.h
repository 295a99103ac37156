#pragma once

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A value of the config and the line it was written on.
struct SshConfigValue {
    std::string value;
    std::string at;  // "{file} line {n}"

    bool operator==(const SshConfigValue&) const = default;
};

// One concrete `Host` name of an OpenSSH client configuration with what `ssh -G name` resolves
// it to: every matching `Host` block applied in file order, the first value of each keyword
// winning.
struct SshConfigHost {
    std::string alias;                             // the name as written after `Host`
    std::string host;                              // HostName with its tokens expanded, else the alias
    std::uint16_t port = 22;                       // Port, else 22
    std::string user;                              // User, else the local user
    std::optional<std::string> identity_file;      // the first IdentityFile, `~` and tokens expanded
    std::optional<std::string> proxy_jump;         // ProxyJump as written; absent for "none"
    std::optional<SshConfigValue> proxy_command;   // ProxyCommand as written; absent for "none"
    std::optional<SshConfigValue> host_key_alias;  // HostKeyAlias as written

    bool operator==(const SshConfigHost&) const = default;
};

// What the reader needs of its surroundings: the files and the local facts that `~` and the
// `%` tokens stand for. Tests and the fuzz target give it files of their own.
struct SshConfigEnvironment {
    std::filesystem::path home;  // "~", %d, and the folder .ssh that relative includes start from
    std::string local_user;      // %u, and the user of a host that names none
    std::string local_host;      // %l; its first label is %L
    std::string local_uid;       // %i
    // The whole content of a file, or why it cannot be read.
    std::function<Result<std::string>(const std::filesystem::path&)> read_file;
    // The existing paths a pattern with glob(7) wildcards names, in lexical order.
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)> glob;
};

// Files from the local disk, through std::filesystem.
Result<std::string> read_local_file(const std::filesystem::path& path);
std::vector<std::filesystem::path> glob_local_files(const std::filesystem::path& pattern);

// One hop of a ProxyJump list: "[user@]host[:port]" or "ssh://[user@]host[:port]".
struct JumpHop {
    std::optional<std::string> user;
    std::string host;
    std::optional<std::uint16_t> port;
};

// An OpenSSH client configuration file and the files it includes, read once and only read.
// Reading never fails: unknown keywords, missing or recursive includes, `Match` blocks (not
// applied), bad values, over-long lines and binary junk become problems, each naming its file
// and line, and the hosts that can be read are listed. A missing top file is a problem too.
class SshConfig {
public:
    // Blocks only on the files.
    static SshConfig read(const std::filesystem::path& file, SshConfigEnvironment env);

    // The concrete `Host` names (not patterns), in the order first written, resolved.
    const std::vector<SshConfigHost>& hosts() const { return hosts_; }
    // Texts such as "{file} line {n}: unknown keyword \"foo\"; ignored".
    const std::vector<std::string>& problems() const { return problems_; }
    const SshConfigHost* find(std::string_view alias) const;

    // What `ssh name` would use for any name, a `Host` of the file or not. Problems found while
    // expanding its values are added to `problems` when given.
    SshConfigHost resolve(const std::string& name, std::vector<std::string>* problems = nullptr) const;
    // What `ssh -l user -p port host` would use for a hop of a ProxyJump: the hop's own user and
    // port win over the config's, also in the tokens of its IdentityFile.
    SshConfigHost resolve_hop(const JumpHop& hop, std::vector<std::string>* problems = nullptr) const;

private:
    struct Files;
    std::shared_ptr<const Files> files_;
    SshConfigEnvironment env_;
    std::vector<SshConfigHost> hosts_;
    std::vector<std::string> problems_;
};

// The hops of a ProxyJump value, first hop first; an error when one cannot be read.
Result<std::vector<JumpHop>> parse_proxy_jump(const std::string& value);

}  // namespace quillon
