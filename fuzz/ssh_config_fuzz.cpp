// Feeds arbitrary bytes to the OpenSSH config reader as a small tree of files: the input is cut
// at each byte 0x01 into ~/.ssh/config and up to three more files, and every Include (any
// pattern) names all of them, so nesting, recursion and missing files all occur. Besides
// crashes and undefined behaviour it checks what the import relies on: every host is a concrete
// name with a port, every text is UTF-8 and writable as JSON, and ProxyJump values parse.

#include "core/json.h"
#include "core/text.h"
#include "servers/ssh_config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "ssh_config_fuzz: %s\n", what);
    std::abort();
}

void check_text(const std::string& text, const char* what) { require(is_valid_utf8(text), what); }

// `listed`: a host of the file's list, which must be a concrete name.
void check_host(const SshConfigHost& host, bool listed) {
    require(!host.alias.empty(), "empty alias");
    if (listed) require(host.alias.find_first_of("*?!") == std::string::npos, "a pattern listed as a host");
    require(host.port >= 1, "port 0");
    check_text(host.alias, "alias not UTF-8");
    check_text(host.host, "host not UTF-8");
    check_text(host.user, "user not UTF-8");
    if (host.identity_file) check_text(*host.identity_file, "identity file not UTF-8");
    if (host.proxy_jump) {
        check_text(*host.proxy_jump, "proxy jump not UTF-8");
        require(parse_proxy_jump(*host.proxy_jump).ok(), "a ProxyJump kept that does not parse");
    }
    for (const auto& value : {host.proxy_command, host.host_key_alias}) {
        if (!value) continue;
        check_text(value->value, "setting not UTF-8");
        check_text(value->at, "setting's place not UTF-8");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path ssh_dir = "/home/fuzz/.ssh";
    std::map<fs::path, std::string> files;
    const char* names[] = {"config", "a.conf", "b.conf", "c.conf"};
    std::size_t start = 0;
    for (const char* name : names) {
        if (start > bytes.size()) break;
        const std::size_t cut = std::min(bytes.find('\x01', start), bytes.size());
        files[ssh_dir / name] = std::string(bytes.substr(start, cut - start));
        start = cut + 1;
    }

    SshConfigEnvironment env;
    env.home = "/home/fuzz";
    env.local_user = "fuzz";
    env.local_host = "box.example";
    env.local_uid = "1000";
    env.read_file = [&](const fs::path& path) -> Result<std::string> {
        auto it = files.find(path);
        if (it == files.end()) return fail("no such file");
        return it->second;
    };
    env.glob = [&](const fs::path&) {
        std::vector<fs::path> all;
        for (const auto& [path, text] : files) all.push_back(path);
        return all;
    };

    const auto config = SshConfig::read(ssh_dir / "config", env);
    Json out = Json::array();
    for (const SshConfigHost& host : config.hosts()) {
        check_host(host, true);
        require(config.find(host.alias) != nullptr, "a listed host cannot be found");
        // A hop of a jump is resolved by name like any host.
        if (host.proxy_jump) {
            const auto hops = parse_proxy_jump(*host.proxy_jump);
            for (const JumpHop& hop : *hops) check_host(config.resolve_hop(hop), false);
        }
        out.push_back({host.alias, host.host, host.port, host.user, host.identity_file.value_or("")});
    }
    for (const std::string& problem : config.problems()) {
        check_text(problem, "problem not UTF-8");
        out.push_back(problem);
    }
    try {
        (void)out.dump();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ssh_config_fuzz: JSON writer threw: %s\n", error.what());
        std::abort();
    }
    return 0;
}
