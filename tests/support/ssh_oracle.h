#pragma once

// OpenSSH's own client as the oracle of the config reader and the import: what `ssh -G` resolves
// a host to and which identity file `ssh -v` loads for it, with a config file of the test's.

#include "servers/ssh_config.h"
#include "support/command_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <pwd.h>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillon::testing {

// Single-quoted for the shell.
inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs ssh with HOME at `home`; its standard output and error together.
inline std::string run_ssh(const std::filesystem::path& home, const std::vector<std::string>& args) {
    std::string command = "HOME=" + shell_quoted(home.string()) + " ssh";
    for (const std::string& arg : args) command += " " + shell_quoted(arg);
    command += " </dev/null 2>&1";
    return command_output(command);
}

// `ssh -G`'s values for `host`, keyword to values in order. `options` come first, as in
// {"-l", "jumper", "-p", "2222"} for a hop of a ProxyJump.
inline std::multimap<std::string, std::string> ssh_g(const std::filesystem::path& home,
                                                     const std::filesystem::path& file,
                                                     const std::string& host,
                                                     const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"-G", "-F", file.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(host);
    const std::string out = run_ssh(home, args);
    std::multimap<std::string, std::string> values;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const auto blank = line.find(' ');
        if (blank != std::string::npos) values.emplace(line.substr(0, blank), line.substr(blank + 1));
    }
    return values;
}

inline std::string first(const std::multimap<std::string, std::string>& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// The first identity file ssh loads for this host (`ssh -G` prints them unexpanded). The proxy
// command fails at once, after ssh has loaded its identities, so no server is needed.
inline std::string ssh_identity(const std::filesystem::path& home, const std::filesystem::path& file,
                                const std::string& host, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{
        "-v", "-F", file.string(), "-o", "BatchMode=yes", "-o", "ProxyCommand=false"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(host);
    const std::string out = run_ssh(home, args);
    const std::string marker = "debug1: identity file ";
    const auto at = out.find(marker);
    if (at == std::string::npos) return "(none in: " + out + ")";
    const auto end = out.find(" type ", at);
    return out.substr(at + marker.size(), end - at - marker.size());
}

// The options ssh runs a hop of a ProxyJump with: `ssh -l user -p port host`.
inline std::vector<std::string> hop_options(const JumpHop& hop) {
    std::vector<std::string> options;
    if (hop.user) options.insert(options.end(), {"-l", *hop.user});
    if (hop.port) options.insert(options.end(), {"-p", std::to_string(*hop.port)});
    return options;
}

// The account's passwd entry: OpenSSH takes `~`, %d and relative includes from it, not $HOME.
inline const passwd& account() {
    static const passwd* entry = getpwuid(getuid());
    return *entry;
}

// The reader's surroundings as ssh sees them for this account, with `home` as the home folder.
inline SshConfigEnvironment oracle_environment(const std::filesystem::path& home) {
    SshConfigEnvironment env;
    env.home = home;
    env.local_user = account().pw_name;
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    env.local_host = name;
    env.local_uid = std::to_string(getuid());
    env.read_file = read_local_file;
    env.glob = glob_local_files;
    return env;
}

}  // namespace quillon::testing
