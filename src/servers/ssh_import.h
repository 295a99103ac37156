#pragma once

#include "core/json.h"
#include "core/result.h"
#include "platform/paths.h"
#include "servers/server.h"
#include "servers/ssh_config.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quillon {

// ~/.ssh/config of the given home folder, and the local facts its tokens stand for.
std::filesystem::path ssh_config_path(const Paths& paths);
SshConfigEnvironment local_ssh_config_environment(const Paths& paths);

// {hosts: [{alias, host, port, user, identityFile?, proxyJump?}], problems: [text]}: the hosts
// that can be imported; one that cannot be connected as configured (a ProxyCommand or
// HostKeyAlias of its own or of a hop it goes through) is left out and named in a problem.
Json ssh_config_to_json(const SshConfig& config);

struct SshImport {
    std::vector<Server> added;  // in the order they were appended to the catalogue
    std::size_t skipped = 0;    // ticked hosts whose host, port and user a server already has
    std::vector<std::string> problems;
};

// Adds the named hosts of the config to `catalogue` (appending): auth "key" with the identity
// file, else "agent"; the alias as the name. A host whose host, port and user equal a server's
// is skipped. A ProxyJump becomes `jumpHost`: each hop that is a Host of the config (imported
// too when the catalogue lacks it) or equals a catalogue server maps to that server; for a chain
// "a,b" the target goes through b and a newly added b through a. What cannot be mapped (an
// unknown hop, a loop, an existing server that would have to change) is a problem, not a guess.
// A hop takes its user and port from the ProxyJump before its IdentityFile's tokens are
// expanded, as `ssh -l user -p port hop` does. A host that cannot be connected as configured is
// not imported but named in a problem (see ssh_config_to_json).
SshImport plan_ssh_import(const SshConfig& config, const std::vector<std::string>& aliases,
                          std::vector<Server>& catalogue, const std::function<std::string()>& make_id);

// plan_ssh_import on servers.json, under the catalogue lock, with one write when anything was
// added. Blocks on the disk.
Result<SshImport> import_ssh_hosts(const Paths& paths, const SshConfig& config,
                                   const std::vector<std::string>& aliases);

Json ssh_import_to_json(const SshImport& import);

}  // namespace quillon
