#pragma once

// Walking a folder tree for a comparison, on this machine or on a server, and hashing its
// files' contents. Each function blocks its caller (a task thread).

#include "core/cancel.h"
#include "core/result.h"
#include "files/folder_compare.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon {

struct Session;

// One of the two folders of a comparison: a server's folder when `session` is set, otherwise
// a folder of this machine (`root` as UTF-8 text).
struct TreeSide {
    std::shared_ptr<const Session> session;
    std::string root;
};

// Every entry below the side's root, sorted (sort_tree). Excluded names are not entered;
// a folder that cannot be read is an Unreadable entry and the walk goes on; a followed link
// that leads back into a folder holding it is a Loop entry. Fails when the root itself cannot
// be read, when `cancel` is cancelled (`transfer_cancelled`), or when a server lists a path
// that listing_problem refuses.
// Over SFTP several folders are read at once; in shell mode one `find` walks the tree.
Result<std::vector<TreeEntry>> walk_tree(const TreeSide& side, const WalkOptions& options,
                                         const CancelToken* cancel = nullptr);

// The lowercase hexadecimal SHA-256 of each file below the root, by its relative path; a file
// that cannot be read has no digest. On a server by `sha256sum` in batches of many names.
std::map<std::string, std::string> hash_files(const TreeSide& side, const std::vector<std::string>& paths,
                                              const CancelToken* cancel = nullptr);

// The SHA-256 of a local file; nothing when it cannot be read.
std::optional<std::string> sha256_of_file(const std::filesystem::path& path);

// The path of a relative tree path on the side: joined with "/" on a server, as a local path
// otherwise.
std::string side_path(const TreeSide& side, const std::string& relative);

// The entry as it is now (lstat, or stat when links are followed), for re-checking a target
// before it is changed; nothing when it does not exist. Errors other than absence fail.
Result<std::optional<TreeEntry>> current_entry(const TreeSide& side, const std::string& relative);

}  // namespace quillon
