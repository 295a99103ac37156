#pragma once

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// Where an archive entry named `name` goes below the archive's one top folder: its path
// inside that folder ("" for the folder itself), the top folder's name in `top`. Refuses
// absolute names, any ".." part and names outside the top folder `top` when it is already set.
Result<std::string> entry_path_inside(std::string_view name, std::string& top);

// True when a symbolic link at `link_path` (a path inside the folder, as above) pointing at
// `target` stays inside the folder.
bool link_stays_inside(std::string_view link_path, std::string_view target);

// Unpacks `archive` (a .tar.gz or another format libarchive reads), whose entries all lie in
// one top folder, into `destination` (which must not exist yet), dropping that top folder.
// Each entry is checked before anything of it is written: names that climb out, absolute
// names, links pointing out and special files are refused. On failure nothing is left at
// `destination`.
Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace quillon
