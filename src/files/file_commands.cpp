/*
 * Carries out a session's file commands on the remote host, over SFTP when the session has a
 * client and otherwise by running shell command lines on its connection. Each command answers with
 * JSON: null for a bare success, a text for the home folder, or a listing already written as text.
 * SFTP errors get the path they concern put in front. Shell lines are built here, with every path
 * passed through shell_quote. Deletion first normalises the path and refuses the root and the
 * starting folder.
 */
#include "files/file_commands.h"

#include "ssh/session.h"
#include "core/text.h"
#include "files/ls_parse.h"
#include "files/shell_quote.h"
#include "ssh/remote_command.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_ops.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace quillon {

namespace {

// Decided by the file-type bits of the mode (0170000 masked against the directory type 0040000).
// An entry without permissions counts as no directory, so it is removed as a file.
bool is_directory(const SftpAttributes& attributes) {
    return attributes.has(sftp_attr_permissions) && (attributes.permissions & 0170000) == 0040000;
}

// Strips every trailing "/": "/a//" gives "/a", and "/" gives the empty string, which remove_tree
// then joins as "/name".
std::string without_trailing_slashes(const std::string& path) {
    const auto last = path.find_last_not_of('/');
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

Error with_path(const std::string& path, const std::string& error) { return fail(path + ": " + error); }

// Runs a shell-mode command line; check_output decides.
Result<std::string> run_checked(const Session& session, const std::string& command) {
    return command_output(*session.connection, command);
}

}  // namespace

// With SFTP, the home folder is the server's real path of ".". Its bytes need not be UTF-8, so
// invalid sequences become U+FFFD.
Result<Json> fs_home(const Session& session) {
    if (session.sftp) {
        auto home = sftp_realpath(*session.sftp, ".");
        if (!home) return std::move(home).take_error();
        return Json(utf8_lossy(*home));
    }
    auto home = run_checked(session, home_command_line());
    if (!home) return std::move(home).take_error();
    return Json(std::move(*home));
}

Result<Json> fs_list(const Session& session, const std::string& path) {
    // Taken once, before anything is listed, so every entry is read against the same moment.
    const std::int64_t now = unix_now();
    // The last field records how the listing was made: "sftp" or "shell".
    Listing listing{path, {}, session.sftp ? "sftp" : "shell"};
    if (session.sftp) {
        auto names = sftp_read_dir(*session.sftp, path);
        if (!names) return with_path(path, names.error());
        for (const SftpName& name : *names) {
            // Names for which entry_from_sftp yields nothing are left out.
            if (auto entry = entry_from_sftp(name.filename, name.attrs))
                listing.entries.push_back(std::move(*entry));
        }
        // Written straight to JSON text and handed on opaque, so no tree of one value per field is
        // built.
        return json_written(listing_json_text(listing));
    }
    auto outcome = run_remote_command(*session.connection, list_command_line(path), max_command_output);
    if (!outcome) return std::move(outcome).take_error();
    if (outcome->cut_short) return with_path(path, "the listing is longer than 32 MiB");
    // `ls` exits 1 when some entry could not be read but still lists the others.
    const bool listed = outcome->exit_status == 0u || !outcome->stdout_bytes.empty();
    // Only a failing status with empty output goes to check_output. If it finds no error there,
    // the listing is simply empty.
    if (!listed) {
        auto checked = check_output(*outcome);
        if (!checked) return std::move(checked).take_error();
    }
    // File names in the output may not be UTF-8; bad bytes become U+FFFD before parsing.
    listing.entries = parse_ls_output(utf8_lossy(outcome->stdout_bytes), now);
    return json_written(listing_json_text(listing));
}

Result<Json> fs_mkdir(const Session& session, const std::string& path) {
    if (session.sftp) {
        auto made = sftp_mkdir(*session.sftp, path);
        if (!made) return with_path(path, made.error());
        return Json(nullptr);
    }
    return null_or(run_checked(session, mkdir_command_line(path)));
}

Result<Json> fs_rename(const Session& session, const std::string& from, const std::string& to) {
    if (session.sftp) {
        auto renamed = sftp_rename(*session.sftp, from, to);
        if (!renamed) return with_path(from, renamed.error());
        return Json(nullptr);
    }
    return null_or(run_checked(session, rename_command_line(from, to)));
}

namespace {

// lstat rather than stat, so a link to a folder is removed as a link and its target stays.
Result<void> delete_one(SftpClient& client, const std::string& path) {
    auto attributes = sftp_lstat(client, path);
    if (!attributes) return with_path(path, attributes.error());
    auto removed = is_directory(*attributes) ? sftp_rmdir(client, path) : sftp_remove(client, path);
    if (!removed) return with_path(path, removed.error());
    return {};
}

}  // namespace

Result<Json> fs_delete(const Session& session, const std::string& given, bool recursive) {
    // Decided on the normal form, so that neither "/." nor "x/.." can stand for the root or the
    // home folder, and a trailing "/" cannot make the server resolve a link to a folder.
    const std::string path = normalize_remote_path(given);
    // "/a/.." and "//" both normalise to "/" and stop here.
    if (path.empty() || path == "/") return fail("refusing to delete /");
    // "", "./" and "x/.." normalise to "." and are refused too.
    if (path == ".") return fail("refusing to delete .");
    if (session.sftp) {
        // Without recursion, a folder that is not empty is left to sftp_rmdir, and the server's
        // error is returned.
        return null_or(recursive ? remove_tree(*session.sftp, path) : delete_one(*session.sftp, path));
    }
    return null_or(run_checked(session, delete_command_line(path, recursive)));
}

// Drops empty and "." parts and lets ".." cancel the part before it. "/a/./b/../c/" gives "/a/c".
// "/../a" gives "/a", since the root has nothing above it. "../x/../y" gives "../y", since a
// relative path keeps a leading "..".
std::string normalize_remote_path(std::string_view path) {
    if (path.empty()) return {};
    const bool absolute = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    // The `<=` reads the part after the last slash too. find returns npos there, which is clamped
    // to the size, and `at` then passes the end.
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." cannot cancel a kept "..", so "../.." stays two levels up.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);  // above the starting folder: kept, since it names another folder
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    // An empty relative result, as from "a/..", reads ".".
    if (out.empty()) out = ".";
    return out;
}

// Removes `path` and everything below it, each child before the folder that holds it. A folder's
// names are read once, when it is opened. The first failure stops the walk and is returned, and
// what was not yet removed stays.
Result<void> remove_tree(SftpClient& client, const std::string& path) {
    // Depth first with an explicit stack: a server's tree, however deep, cannot exhaust ours.
    struct Folder {
        std::string path;
        std::vector<SftpName> names;
        std::size_t next = 0;
    };
    // The open folders from `path` down to the one being emptied, with the deepest at the back.
    std::vector<Folder> folders;

    // Removes a file or link at once; opens a folder for its children to go first.
    auto visit = [&](const std::string& target) -> Result<void> {
        auto attributes = sftp_lstat(client, target);
        if (!attributes) return with_path(target, attributes.error());
        if (!is_directory(*attributes)) {
            auto removed = sftp_remove(client, target);
            if (!removed) return with_path(target, removed.error());
            return {};
        }
        auto names = sftp_read_dir(client, target);
        if (!names) return std::move(names).take_error();
        folders.push_back(Folder{target, std::move(*names)});
        return {};
    };

    if (auto done = visit(path); !done) return done;
    while (!folders.empty()) {
        // `folder` and `name` point into the vector, so both are used up before visit pushes a
        // folder and may move it.
        Folder& folder = folders.back();
        if (folder.next < folder.names.size()) {
            const std::string& name = folder.names[folder.next++].filename;
            // A name with a "/" is no entry of this folder; with none at all the child would be
            // the folder itself again.
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
            const std::string child = without_trailing_slashes(folder.path) + "/" + name;
            if (auto done = visit(child); !done) return done;
            continue;
        }
        // With every child gone, the folder itself is removed and popped, and its parent resumes
        // at its next name.
        auto removed = sftp_rmdir(client, folder.path);
        if (!removed) return with_path(folder.path, removed.error());
        folders.pop_back();
    }
    return {};
}

// %s prints $HOME without a trailing newline, and the double quotes keep its spaces.
std::string home_command_line() { return "printf %s \"$HOME\""; }

std::string list_command_line(const std::string& path) {
    // The trailing "/" makes ls list a linked folder's contents instead of the link. "--" keeps a
    // path starting with "-" from being read as an option.
    const std::string folder = path.ends_with('/') ? path : path + "/";
    return "LC_ALL=C ls -lanp -- " + shell_quote(folder);
}

// -p makes an existing folder or a missing parent no error.
std::string mkdir_command_line(const std::string& path) { return "mkdir -p -- " + shell_quote(path); }

std::string rename_command_line(const std::string& from, const std::string& to) {
    // -f replaces an existing target without asking.
    return "mv -f -- " + shell_quote(from) + " " + shell_quote(to);
}

std::string delete_command_line(const std::string& path, bool recursive) {
    const std::string q = shell_quote(path);
    if (recursive) return "rm -rf -- " + q;
    // Without recursion, a real folder goes to rmdir, which fails unless it is empty. A link to a
    // folder, like any other entry, goes to rm -f.
    return "if [ -d " + q + " ] && [ ! -L " + q + " ]; then rmdir -- " + q + "; else rm -f -- " + q + "; fi";
}

}  // namespace quillon
