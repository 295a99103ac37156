#pragma once

#include "core/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A portable folder is the portable archive unpacked: the program and the files the archive
// ships beside it, among them a marker file at the top that lists them all, one path a line,
// relative to the folder with '/' between folders ('#' starts a comment line). That list is
// what an update may replace or remove; any other file in the folder is the user's.

// The paths a marker's text lists. Refuses a line that is no plain path inside the folder
// (absolute, with "." or ".." parts, empty parts or backslashes).
Result<std::vector<std::string>> parse_portable_marker(std::string_view text);

// Installs the portable archive `archive` (one top folder, see unpack_archive) over the
// portable folder `folder`, whose program is `program_name` and whose marker is `marker_name`:
// - a folder without that marker, or whose marker does not list the program, is refused before
//   anything is unpacked or moved: it is not provably the package's;
// - the archive is unpacked into a scratch folder inside `folder` and must hold the program and
//   a marker listing exactly the files it holds;
// - a file of the user's where the package puts one refuses the update;
// - the files the old marker lists are moved aside and the package's moved in (making folders
//   as needed); folders of the old package left empty go. A failure puts the old files back.
// Files the old marker does not list stay where they are: the folder itself is never removed.
// Runs on any thread; blocks on the disk.
Result<void> install_portable_package(const std::filesystem::path& archive,
                                      const std::filesystem::path& folder, std::string_view program_name,
                                      std::string_view marker_name);

}  // namespace quillon
