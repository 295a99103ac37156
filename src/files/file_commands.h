#pragma once

#include "core/json.h"
#include "core/result.h"

#include <string>
#include <string_view>

namespace quillon {

class SftpClient;
struct Session;

// The commands of the same names. Each works through the session's SFTP client when it has
// one and otherwise by a POSIX shell command line on an exec channel, and blocks the caller.
Result<Json> fs_home(const Session& session);                           // the home folder's path
Result<Json> fs_list(const Session& session, const std::string& path);  // a Listing
Result<Json> fs_mkdir(const Session& session, const std::string& path);
Result<Json> fs_rename(const Session& session, const std::string& from, const std::string& to);
Result<Json> fs_delete(const Session& session, const std::string& path, bool recursive);

// The lexical normal form of a remote path: repeated "/" collapsed, "." components dropped,
// ".." taking away the component before it (at the root it stays at the root; a relative path
// keeps a leading ".."), no trailing "/". An empty path stays empty, a relative path that
// comes to nothing is ".". Links are not looked at: "link/.." is the folder holding the link.
std::string normalize_remote_path(std::string_view path);

// Deletes `path` and, when it is a folder, everything in it, depth first, one request at a
// time; symbolic links are removed as links and never followed. `path` should be in normal
// form: with a trailing "/" the server resolves a link to a folder, which is then emptied. Stops at the first
// failure (what was removed stays removed): "path: error" for the path's own lstat, rmdir or remove, the
// client's text alone when a folder cannot be read. Blocks the caller.
Result<void> remove_tree(SftpClient& client, const std::string& path);

// The shell-mode command lines, with every path quoted as one word.
std::string home_command_line();
std::string list_command_line(const std::string& path);  // "/" appended unless already there
std::string mkdir_command_line(const std::string& path);
std::string rename_command_line(const std::string& from, const std::string& to);
std::string delete_command_line(const std::string& path, bool recursive);

}  // namespace quillon
