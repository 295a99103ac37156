#pragma once

// Comparing two folder trees: what a walk of one tree yields, the filters applied while
// walking, the shell-mode walk's command line and its output, and the classification of the
// two walks' entries into the differences a user is shown. Pure: no network, no files.

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

enum class EntryKind {
    File,
    Folder,
    Link,        // a symbolic link, compared by the path it holds, never followed unless asked
    Unreadable,  // a folder whose entries could not be read; what is below it is not compared
    Loop,        // a followed link to a folder that holds it: not walked again
};

// One entry of a walked tree.
struct TreeEntry {
    std::string path;  // relative to the walked folder, "/"-separated; names are the server's bytes
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;  // files only
    std::int64_t mtime = 0;  // whole seconds since 1970; files only
    std::string target;      // links only: the path the link holds
    bool operator==(const TreeEntry&) const = default;
};

// What a walk leaves out and how it treats links.
struct WalkOptions {
    bool hidden = true;                 // names starting with "." are walked
    std::vector<std::string> excludes;  // name_match patterns ("*.[oa]") matched against each name
    bool follow_links = false;          // a link to a folder is walked as that folder
};

// True when the entry named `name` (no "/") is left out of the walk, and everything below it.
// Every walk, here or on a server, decides by this.
bool walk_excludes(std::string_view name, const WalkOptions& options);

// Removes the entries that walk_excludes leaves out, by any name along their path: for a
// listing that was not filtered while it was made, or not by exactly those rules.
void drop_excluded(std::vector<TreeEntry>& entries, const WalkOptions& options);

// A pattern written so that `find -name` takes exactly the names name_match takes; nothing
// when no such text is sure (a set holding "\" or "[") or the pattern takes no name. The
// shell walk prunes with these and filters the rest with drop_excluded.
std::optional<std::string> find_name_pattern(std::string_view pattern);

// Why a walk's entries cannot be used ("unsafe path in listing: ../x"); nothing when they can.
// Each path must be relative, without an empty, "." or ".." part or a NUL byte, listed once,
// and below a folder listed as a folder (never below a link or a file). A server whose
// listing breaks this is faulty or hostile: acting on it could write or delete outside the
// compared folder.
std::optional<std::string> listing_problem(const std::vector<TreeEntry>& entries);

// Sorts entries so that a folder comes right before what is in it ("a", "a/b", "a-c").
void sort_tree(std::vector<TreeEntry>& entries);

// The shell-mode walk: one `find` below `root` printing NUL-separated records, unreadable
// folders marked and not entered, excluded names pruned where find_name_pattern can say them.
std::string find_command_line(const std::string& root, const WalkOptions& options);

// The entries of that command's output, sorted; records of other file types (devices, pipes,
// sockets) are left out, as are malformed ones. A cut-off last record is an error.
Result<std::vector<TreeEntry>> parse_find_output(std::string_view output);

// How one path differs between the two trees ("here" and "there").
enum class Difference {
    Same,
    OnlyHere,
    OnlyThere,
    NewerHere,  // files: here's modified time is later beyond the tolerance
    NewerThere,
    SizeDiffers,     // files: times within the tolerance, sizes not
    ContentDiffers,  // files: same size, different SHA-256 (content mode)
    KindDiffers,     // a file here, a folder there, and the like
    LinkDiffers,     // links holding different paths
    Unreadable,      // a folder that one side could not read
};

std::string_view difference_name(Difference difference);  // "only-here", "newer-there", ...

struct CompareOptions {
    std::int64_t tolerance = 2;  // seconds by which two modified times may differ and count as equal
    bool content = false;        // files of equal size are compared by content, not by time
};

// One path of the comparison.
struct CompareRow {
    std::string path;
    Difference difference = Difference::Same;
    std::optional<TreeEntry> here;
    std::optional<TreeEntry> there;
};

// Every path of either tree with its difference, in tree order; nothing below an unreadable
// folder or a loop of either side. In content mode, pairs of files of equal size are Same here
// and listed by `needs_hash`; `apply_hashes` then decides them.
std::vector<CompareRow> compare_trees(const std::vector<TreeEntry>& here, const std::vector<TreeEntry>& there,
                                      const CompareOptions& options);

// The rows whose content has to be hashed on both sides (content mode).
std::vector<std::size_t> needs_hash(const std::vector<CompareRow>& rows, const CompareOptions& options);

// Marks the row ContentDiffers when the two digests differ, or when one is missing (the file
// could not be read).
void apply_hash(CompareRow& row, const std::optional<std::string>& here_digest,
                const std::optional<std::string>& there_digest);

// `sha256sum -z` over the named files below `root`, which the command enters first.
std::string sha256_command_line(const std::string& root, const std::vector<std::string>& paths);
// Digests by path from that command's output ("<64 hex>  <path>\0" records).
std::vector<std::pair<std::string, std::string>> parse_sha256_output(std::string_view output);

// Which way a synchronisation copies.
enum class SyncDirection { HereToThere, ThereToHere };

// What a synchronisation does to one row's target.
enum class SyncAction { None, Copy, Replace, Delete };

// Copy for what the target lacks, Replace for a differing target (a file or link over one
// of another kind or content), Delete for what only the target has; None for Same, Unreadable
// and loops.
SyncAction sync_action(const CompareRow& row, SyncDirection direction);

}  // namespace quillon
