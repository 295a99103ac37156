#pragma once

#include <filesystem>

namespace quillon {

// The local folders the backend works in. Computed once at start-up and passed to commands,
// so tests can point them at a sandbox.
struct Paths {
    std::filesystem::path config_dir;  // the application's configuration folder (servers.json)
    std::filesystem::path home;        // the user's profile folder (.ssh/known_hosts, "~/" in key paths)
    std::filesystem::path temp;        // the temporary folder (copies of opened and edited files)
};

// The platform's folders for the current user.
Paths default_paths();

// A UTF-8 text as a local path, and back.
std::filesystem::path local_path(const std::string& utf8);
std::string path_text(const std::filesystem::path& path);

}  // namespace quillon
