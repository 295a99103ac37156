#pragma once

#include "core/result.h"

#include <filesystem>
#include <string>

namespace quillon {

// The local folders the backend works in. Computed once at start-up and passed to commands,
// so tests can point them at a sandbox.
struct Paths {
    std::filesystem::path config_dir;  // the application's configuration folder (servers.json)
    std::filesystem::path home;        // the user's profile folder (.ssh/known_hosts, "~/" in key paths)
    // The user's private folder for temporary copies (opened, edited and dragged-out files):
    // no other user may enter it, so none can read a copy or swap one for a file of their
    // own. It may not exist yet; make_private_folder makes or checks it before each use.
    std::filesystem::path temp;
};

// The platform's folders for the current user. On Linux the folder for copies is "quillon" in
// $XDG_RUNTIME_DIR when that is this user's own, else "quillon-<uid>" in the temporary folder;
// on Windows "quillon" in the user's own temporary folder.
Paths default_paths();

// Makes `folder` (its parent must exist) for this user alone, or checks the one found there:
// a real folder, not a link, owned by this user, that no other user may enter. Anything else
// is refused with a text that says what is wrong, and nothing is changed. Blocks on the disk.
Result<void> make_private_folder(const std::filesystem::path& folder);

// A UTF-8 text as a local path, and back.
std::filesystem::path local_path(const std::string& utf8);
std::string path_text(const std::filesystem::path& path);

}  // namespace quillon
