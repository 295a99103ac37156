/*
 * Turns a read OpenSSH client config into servers of the catalogue. ssh_config_to_json lists the
 * hosts that can be imported and reports the others as problems. plan_ssh_import runs a Planner
 * over the ticked aliases: it appends new servers and links ProxyJump chains through jump_host
 * ids. import_ssh_hosts loads the catalogue under catalogue_lock, plans, and saves only when
 * something was added. A host is blocked by a ProxyCommand or HostKeyAlias on itself or on any hop
 * it goes through, and servers already in the catalogue are reused, never changed.
 */
#include "servers/ssh_import.h"

#include "core/ids.h"
#include "core/text.h"
#include "servers/catalogue.h"

#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

namespace quillon {

namespace fs = std::filesystem;

namespace {

// Gives an empty string when the variable is unset, so the caller can fall through to the next
// name.
std::string environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Host, port and user together decide that a server is the same place; name, id, key and jump host
// are not compared.
bool same_place(const Server& server, const SshConfigHost& host) {
    return server.host == host.host && server.port == host.port && server.user == host.user;
}

// Why `host` cannot be imported as configured, naming the file, line and keyword: a ProxyCommand
// or HostKeyAlias (which servers of the catalogue cannot follow yet), of the host itself or of a
// hop of its ProxyJump, since a server that goes through a hop depends on it. Nothing when it
// can be imported. `visiting` holds the hops already on the way, so a loop ends.
std::optional<std::string> blocker_of(const SshConfig& config, const SshConfigHost& host,
                                      const std::string& alias, std::set<std::string>& visiting) {
    // When the host being checked is a hop rather than the ticked one, the message names both, so
    // the reader learns which hop carries the blocker.
    const std::string whose = host.alias == alias ? alias : alias + " goes through " + host.alias + " and";
    if (host.proxy_command) {
        return host.proxy_command->at + ": ProxyCommand " + host.proxy_command->value +
               ": connecting through a command is not supported yet; " + whose + " is not imported";
    }
    if (host.host_key_alias) {
        return host.host_key_alias->at + ": HostKeyAlias " + host.host_key_alias->value +
               ": checking a host key under another name is not supported yet; " + whose + " is not imported";
    }
    // A ProxyJump that cannot be parsed does not block the import; map_jump reports it later and
    // imports the host without a jump.
    if (!host.proxy_jump) return std::nullopt;
    auto hops = parse_proxy_jump(*host.proxy_jump);
    if (!hops) return std::nullopt;  // reported when the jump is mapped
    for (const JumpHop& hop : *hops) {
        // Hops already on the way are skipped, so a chain that returns to the starting alias or to
        // an earlier hop ends instead of recursing forever.
        if (!visiting.insert(hop.host).second) continue;
        auto blocker = blocker_of(config, config.resolve_hop(hop), alias, visiting);
        if (blocker) return blocker;
    }
    return std::nullopt;
}

// Seeds `visiting` with the host's own alias, so a hop that names the host again is not checked
// twice.
std::optional<std::string> blocker_of(const SshConfig& config, const SshConfigHost& host) {
    std::set<std::string> visiting{host.alias};
    return blocker_of(config, host, host.alias, visiting);
}

// Imports ticked hosts into the catalogue it references. first_new_ is the catalogue size at
// construction, so every index at or above it is a server this import added. finish moves out_
// away, so it must be the last call and made once.
class Planner {
public:
    Planner(const SshConfig& config, std::vector<Server>& catalogue,
            const std::function<std::string()>& make_id)
        : config_(config), catalogue_(catalogue), make_id_(make_id), first_new_(catalogue.size()) {}

    void import_ticked(const std::string& alias) {
        const SshConfigHost* host = config_.find(alias);
        if (!host) {
            out_.problems.push_back(alias + ": not a Host of the config; not imported");
            return;
        }
        if (auto blocker = blocker_of(config_, *host)) {
            out_.problems.push_back(std::move(*blocker));
            return;
        }
        // A match that existed before this import counts as skipped. A match added earlier in this
        // import, such as a hop of a host ticked before, falls through to ensure, which returns it
        // without adding a duplicate.
        if (auto at = find_same(*host); at && *at < first_new_) {
            ++out_.skipped;
            return;
        }
        // Starts empty; ensure puts an alias in only while that alias's jump is being mapped.
        std::set<std::string> visiting;
        (void)ensure(*host, visiting);
    }

    SshImport finish() {
        // `added` copies every appended server, including hop servers created for jumps, not only
        // the ticked hosts.
        out_.added.assign(catalogue_.begin() + static_cast<std::ptrdiff_t>(first_new_), catalogue_.end());
        return std::move(out_);
    }

private:
    std::optional<std::size_t> find_same(const SshConfigHost& host) const {
        for (std::size_t i = 0; i < catalogue_.size(); ++i) {
            if (same_place(catalogue_[i], host)) return i;
        }
        return std::nullopt;
    }

    bool is_new(std::size_t index) const { return index >= first_new_; }

    // The catalogue index of a server for this host: the one already there, or a new one.
    std::size_t ensure(const SshConfigHost& host, std::set<std::string>& visiting) {
        if (auto at = find_same(host)) return *at;
        Server server;
        server.id = make_id_();
        server.name = host.alias;
        server.host = host.host;
        server.port = host.port;
        server.user = host.user;
        // An IdentityFile selects key authentication with that path; without one the server uses
        // the agent.
        server.auth = host.identity_file ? AuthMethod::Key : AuthMethod::Agent;
        server.key_path = host.identity_file;
        catalogue_.push_back(std::move(server));
        const std::size_t index = catalogue_.size() - 1;
        if (host.proxy_jump) {
            // The alias stays in `visiting` only while its own jump is mapped. A hop that leads
            // back to it is then caught, and sibling chains can still reach it afterwards.
            visiting.insert(host.alias);
            map_jump(index, host, visiting);
            visiting.erase(host.alias);
        }
        return index;
    }

    void map_jump(std::size_t target, const SshConfigHost& host, std::set<std::string>& visiting) {
        const std::string lead = host.alias + ": ProxyJump " + *host.proxy_jump + ": ";
        auto hops = parse_proxy_jump(*host.proxy_jump);
        if (!hops) {
            out_.problems.push_back(lead + hops.error() + "; imported without a jump host");
            return;
        }
        std::vector<std::size_t> servers;
        for (const JumpHop& hop : *hops) {
            const SshConfigHost resolved = config_.resolve_hop(hop);
            // Only hosts of the config can recurse through ensure, so only they need the loop
            // check.
            const bool in_config = config_.find(hop.host) != nullptr;
            if (in_config && visiting.contains(hop.host)) {
                out_.problems.push_back(lead + "loops back to " + hop.host +
                                        "; imported without a jump host");
                return;
            }
            std::optional<std::size_t> at = find_same(resolved);
            // A config host not yet in the catalogue is created here, and ensure may map that
            // hop's own ProxyJump in turn.
            if (!at && in_config) at = ensure(resolved, visiting);
            if (!at) {
                out_.problems.push_back(lead + hop.host +
                                        " is neither a Host of the config nor a server of the catalogue; "
                                        "imported without a jump host");
                return;
            }
            // A hop that resolves to the same host, port and user as the target would make the
            // server jump through itself.
            if (*at == target) {
                out_.problems.push_back(lead + "leads back to " + host.alias +
                                        "; imported without a jump host");
                return;
            }
            servers.push_back(*at);
        }
        // The target goes through the last hop. For example, `ProxyJump a,b` gives servers [A, B]:
        // the target jumps through B, and the loop below makes B go through A.
        catalogue_[target].jump_host = catalogue_[servers.back()].id;
        // Earlier hops of a chain: each hop goes through the one before it, set only on servers
        // this import adds, so no existing record changes.
        for (std::size_t k = servers.size() - 1; k > 0; --k) {
            Server& hop = catalogue_[servers[k]];
            const std::string& before = catalogue_[servers[k - 1]].id;
            // An existing jump is kept; it is reported only when it differs from the chain's
            // order.
            if (hop.jump_host) {
                if (*hop.jump_host != before)
                    out_.problems.push_back(lead + hop.name +
                                            " already goes through another jump host; kept");
            } else if (is_new(servers[k])) {
                hop.jump_host = before;
            } else {
                out_.problems.push_back(lead + hop.name +
                                        " is in the catalogue without a jump host and was not changed");
            }
        }
    }

    // Held by reference, so the Planner must not outlive the arguments of plan_ssh_import.
    const SshConfig& config_;
    std::vector<Server>& catalogue_;
    const std::function<std::string()>& make_id_;
    const std::size_t first_new_;
    SshImport out_;
};

}  // namespace

// The fixed location ~/.ssh/config under paths.home, which may not exist.
fs::path ssh_config_path(const Paths& paths) { return paths.home / ".ssh" / "config"; }

SshConfigEnvironment local_ssh_config_environment(const Paths& paths) {
    SshConfigEnvironment env;
    env.home = paths.home;
    // Tries USER, then USERNAME, then LOGNAME; local_uid is never set here and stays empty.
    env.local_user = environment_text("USER");
    if (env.local_user.empty()) env.local_user = environment_text("USERNAME");
    if (env.local_user.empty()) env.local_user = environment_text("LOGNAME");
    env.local_host = QSysInfo::machineHostName().toStdString();
    env.read_file = read_local_file;
    env.glob = glob_local_files;
    return env;
}

// Produces {"hosts": [...], "problems": [...]}. Blocked hosts are left out of "hosts" and their
// reasons go to "problems".
Json ssh_config_to_json(const SshConfig& config) {
    Json hosts = Json::array();
    std::vector<std::string> not_importable;
    for (const SshConfigHost& host : config.hosts()) {
        if (auto blocker = blocker_of(config, host)) {
            not_importable.push_back(std::move(*blocker));
            continue;
        }
        Json entry = Json::object();
        entry["alias"] = host.alias;
        entry["host"] = host.host;
        entry["port"] = host.port;
        entry["user"] = host.user;
        if (host.identity_file) entry["identityFile"] = *host.identity_file;
        if (host.proxy_jump) entry["proxyJump"] = *host.proxy_jump;
        hosts.push_back(std::move(entry));
    }
    Json problems = Json::array();
    for (const std::string& problem : config.problems()) problems.push_back(problem);
    // Blockers come after the config's own problems.
    for (std::string& problem : not_importable) problems.push_back(std::move(problem));
    Json out = Json::object();
    out["hosts"] = std::move(hosts);
    out["problems"] = std::move(problems);
    return out;
}

SshImport plan_ssh_import(const SshConfig& config, const std::vector<std::string>& aliases,
                          std::vector<Server>& catalogue, const std::function<std::string()>& make_id) {
    Planner planner(config, catalogue, make_id);
    for (const std::string& alias : aliases) planner.import_ticked(alias);
    return planner.finish();
}

Result<SshImport> import_ssh_hosts(const Paths& paths, const SshConfig& config,
                                   const std::vector<std::string>& aliases) {
    auto path = servers_path(paths);
    if (!path) return std::move(path).take_error();
    // The lock is held from load to save, so two imports cannot both plan from the same old
    // catalogue and overwrite each other.
    std::lock_guard lock(catalogue_lock());
    auto servers = load_servers(*path);
    if (!servers) return std::move(servers).take_error();
    SshImport import = plan_ssh_import(config, aliases, *servers, new_id);
    // Planning changes only servers it added, so with nothing added the file on disk is already
    // current.
    if (!import.added.empty()) {
        if (auto saved = save_servers(*path, *servers); !saved) return std::move(saved).take_error();
    }
    return import;
}

// Produces {"added": servers, "skipped": count, "problems": [...]}.
Json ssh_import_to_json(const SshImport& import) {
    Json out = Json::object();
    out["added"] = servers_to_json(import.added);
    out["skipped"] = import.skipped;
    Json problems = Json::array();
    for (const std::string& problem : import.problems) problems.push_back(problem);
    out["problems"] = std::move(problems);
    return out;
}

}  // namespace quillon
