#pragma once

// The standard output of a shell command line, for tests that ask OpenSSH's tools or the
// system what they make of something.

#include <cstdio>
#include <string>

namespace quillon::testing {

// Runs `command` with /bin/sh; what it printed on standard output, all bytes kept.
inline std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

}  // namespace quillon::testing
