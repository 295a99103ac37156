/*
 * Reads and checks the marker lists of a portable folder, then replaces the package's files in
 * that folder with those of an unpacked archive. install_portable_package first proves the folder
 * is the package's, using read_marker and parse_portable_marker on the old marker. It then unpacks
 * into a QTemporaryDir inside the folder and checks that the new marker lists exactly the unpacked
 * files. folder_in_the_way checks each target so that nothing of the user's is touched. Old files
 * are moved into the scratch folder's "old" part and new ones from "new" into place, and each
 * rename is recorded so that undo can reverse them in reverse order.
 */
#include "platform/portable_folder.h"

#include "core/identity.h"
#include "platform/safe_unpack.h"

#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>

namespace quillon {

namespace {

namespace fs = std::filesystem;

// A marker lists a handful of files; anything far larger is not one.
constexpr std::uintmax_t max_marker_bytes = 1 << 20;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Splits at every '/' and keeps empty parts: "a//b/" gives "a", "", "b", "". A path without a
// slash gives one part, and an empty path gives one empty part.
std::vector<std::string_view> parts_of(std::string_view path) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return parts;
        path.remove_prefix(slash + 1);
    }
}

// The text of the marker at `file`, or nothing when there is no plain file there.
Result<std::optional<std::string>> read_marker(const fs::path& file) {
    std::error_code ec;
    // symlink_status does not follow links, so a link named like the marker counts as no marker. A
    // status error also yields nothing rather than a failure.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::optional<std::string>();
    const auto size = fs::file_size(file, ec);
    if (ec) return fail("cannot read " + file.string() + ": " + ec.message());
    // The size is checked before reading, so a huge file is never read into memory.
    if (size > max_marker_bytes) return fail(file.string() + " is too large to be a list of files");
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream is checked only after reading: a file that failed to open reads as empty text,
    // and only is_open tells the two apart.
    if (in.bad() || !in.is_open()) return fail("cannot read " + file.string());
    return std::optional<std::string>(std::move(text));
}

// The first folder on the way to `file` below `folder` that exists and is no real folder (a
// file, or a link that could lead elsewhere), as a path below `folder`; nothing when all are
// real folders or missing.
std::optional<std::string> folder_in_the_way(const fs::path& folder, std::string_view file) {
    const auto parts = parts_of(file);
    fs::path at = folder;
    std::string below;
    // Only the parts before the last are folders: for "a/b/c" the loop checks a and a/b, never c.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= std::string(parts[i]);
        below += (i ? "/" : "") + std::string(parts[i]);
        std::error_code ec;
        const auto status = fs::symlink_status(at, ec);
        // A missing folder means every deeper one is missing too, so the walk stops with nothing
        // in the way.
        if (!fs::exists(status)) return std::nullopt;
        // symlink_status makes a link to a folder count as in the way, so nothing is ever moved
        // through a link.
        if (!fs::is_directory(status)) return below;
    }
    return std::nullopt;
}

}  // namespace

Result<std::vector<std::string>> parse_portable_marker(std::string_view text) {
    std::vector<std::string> files;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Drops the line and its '\n'; the last line may lack one.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // One trailing '\r' is stripped, so CRLF markers read the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only a '#' at the start makes a comment; a '#' further in is part of the path.
        if (line.empty() || line.front() == '#') continue;
        const auto parts = parts_of(line);
        // A ':' is refused along with backslashes, which also rules out drive paths. An absolute
        // "/a" splits into "" and "a" and is refused by the empty-part rule.
        const bool plain = line.find_first_of("\\:") == std::string_view::npos &&
                           std::none_of(parts.begin(), parts.end(), [](std::string_view part) {
                               return part.empty() || part == "." || part == "..";
                           });
        if (!plain) {
            return fail("the portable folder's list of files names " + in_quotes(line) +
                        ", which is no path inside the folder");
        }
        files.emplace_back(line);
    }
    // Sorted and without duplicates, so a file listed twice counts once.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

Result<void> install_portable_package(const fs::path& archive, const fs::path& wanted,
                                      std::string_view program_name, std::string_view marker_name) {
    std::error_code ec;
    // canonical needs the folder to exist and resolves links; every later path is built on the
    // resolved folder.
    const fs::path folder = fs::canonical(wanted, ec);
    if (ec) return fail("the program's folder cannot be found: " + ec.message());
    const std::string marker(marker_name);
    const std::string product = identity::product_name;

    // Nothing is unpacked or moved in a folder that is not provably the unpacked archive.
    auto old_marker = read_marker(folder / marker);
    if (!old_marker) return std::move(old_marker).take_error();
    std::set<std::string> old_files;
    if (*old_marker) {
        auto listed = parse_portable_marker(**old_marker);
        if (!listed) return std::move(listed).take_error();
        old_files.insert(listed->begin(), listed->end());
    }
    // With no marker, old_files is empty and this also fails, so both cases refuse before anything
    // is written.
    if (!old_files.contains(std::string(program_name))) {
        return fail("the update does not replace anything in " + folder.string() +
                    ", which was not unpacked from " + product + "'s portable archive: update " + product +
                    " with the package manager that installed it, or unpack the new portable archive");
    }
    old_files.insert(marker);  // the marker is the package's own, listed or not

    // Inside the folder: every move below stays on one file system.
    QTemporaryDir scratch(
        QString::fromStdString((folder / ("." + std::string(program_name) + "-update-XXXXXX")).string()));
    // QTemporaryDir replaces the trailing XXXXXX with unique characters and removes the folder
    // with everything in it when `scratch` is destroyed, on every return below.
    if (!scratch.isValid()) {
        return fail("cannot write in the program's folder: " + scratch.errorString().toStdString());
    }
    const fs::path staged = fs::path(scratch.path().toStdString()) / "new";
    const fs::path aside = fs::path(scratch.path().toStdString()) / "old";
    // unpack_archive's failure is passed on as it is.
    if (auto unpacked = unpack_archive(archive, staged); !unpacked) return unpacked;
    const QFileInfo program(QString::fromStdString((staged / program_name).string()));
    // The program must be an executable plain file at the archive's top, under the name the old
    // marker listed.
    if (!program.isFile() || !program.isExecutable()) {
        return fail("the update package holds no " + std::string(program_name) + " program");
    }
    auto new_marker = read_marker(staged / marker);
    if (!new_marker) return std::move(new_marker).take_error();
    if (!*new_marker) return fail("the update package holds no " + marker + ", so it is no portable archive");
    auto new_listed = parse_portable_marker(**new_marker);
    if (!new_listed) return std::move(new_listed).take_error();
    std::set<std::string> new_files(new_listed->begin(), new_listed->end());
    // The marker counts as listed whether or not it lists itself, since `held` will contain it.
    new_files.insert(marker);
    std::set<std::string> held;
    // symlink_status keeps links unfollowed: a link to a folder is held as a file, and the walk
    // does not enter it.
    for (auto it = fs::recursive_directory_iterator(staged, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!fs::is_directory(it->symlink_status()))
            held.insert(fs::relative(it->path(), staged).generic_string());
    }
    if (ec) return fail("cannot read the unpacked update: " + ec.message());
    // Any extra or missing file refuses the package: a marker listing a and b, with a, b and c
    // unpacked, fails on c.
    if (held != new_files)
        return fail("the update package's " + marker + " does not list exactly the files it holds");

    // The old package's files that are still there, and whatever of the user's lies where the
    // new package puts a file or a folder.
    std::set<std::string> present;
    for (const std::string& file : old_files) {
        std::error_code missing;
        const auto status = fs::symlink_status(folder / file, missing);
        // An old file counts only if it is no folder and is reached through real folders; an old
        // file that is missing is simply not moved.
        if (fs::exists(status) && !fs::is_directory(status) && !folder_in_the_way(folder, file)) {
            present.insert(file);
        }
    }
    for (const std::string& file : new_files) {
        std::optional<std::string> obstacle = folder_in_the_way(folder, file);
        std::error_code missing;
        // A new path is refused when a folder on its way is no real folder, or when something at
        // the path is not an old file about to be moved aside. A real folder at the path is
        // refused too, since `present` holds no folders.
        if (!obstacle && fs::exists(fs::symlink_status(folder / file, missing)) && !present.contains(file)) {
            obstacle = file;
        }
        if (obstacle) {
            return fail("the update would replace " + in_quotes(*obstacle) + " in " + folder.string() +
                        ", which the portable archive did not put there: move it away and try again");
        }
    }

    // The old files aside, the new ones in; on a failure everything goes back.
    struct Moved {
        fs::path from, to;
    };
    std::vector<Moved> moved;
    std::vector<fs::path> made;
    // Renames are undone newest first, so new files leave before old ones return to the same
    // paths. Made folders go deepest first, and each removal fails harmlessly if the folder is not
    // empty. Errors are ignored so that every step is tried.
    const auto undo = [&] {
        std::error_code ignored;
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) fs::rename(it->to, it->from, ignored);
        for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ignored);
    };
    // Old files go first, so their paths are free for the new ones.
    for (const std::string& file : present) {
        const fs::path to = aside / file;
        // The same folders are built under `aside`; since `aside` is inside `folder`, the rename
        // stays on one file system.
        fs::create_directories(to.parent_path(), ec);
        if (!ec) fs::rename(folder / file, to, ec);
        if (ec) {
            undo();
            return fail("cannot move the old " + in_quotes(file) + " aside: " + ec.message());
        }
        moved.push_back({folder / file, to});
    }
    for (const std::string& file : new_files) {
        const auto parts = parts_of(file);
        fs::path at = folder;
        // Only missing folders are made and recorded, so undo never removes a folder that was
        // there before.
        for (std::size_t i = 0; !ec && i + 1 < parts.size(); ++i) {
            at /= std::string(parts[i]);
            std::error_code missing;
            if (fs::exists(fs::symlink_status(at, missing))) continue;
            if (fs::create_directory(at, ec)) made.push_back(at);
        }
        // The rename runs only when every folder on the way exists; an error from create_directory
        // reaches the failure below.
        if (!ec) fs::rename(staged / file, folder / file, ec);
        if (ec) {
            undo();
            return fail("cannot put the new " + in_quotes(file) + " in place: " + ec.message());
        }
        moved.push_back({staged / file, folder / file});
    }
    // Folders of the old package left empty go; the program's folder itself stays.
    for (const std::string& file : present) {
        // Walks up from the old file's folder and removes each folder left empty. It stops at the
        // first folder that is not empty, cannot be read or cannot be removed, and always stops
        // before `folder` itself.
        for (fs::path at = (folder / file).parent_path(); at != folder; at = at.parent_path()) {
            std::error_code ignored;
            if (!fs::is_empty(at, ignored) || ignored || !fs::remove(at, ignored)) break;
        }
    }
    return {};  // `scratch`, with the old files in it, goes now
}

}  // namespace quillon
