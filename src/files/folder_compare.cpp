/*
 * Compares two walked folder trees and turns each differing path into a sync action. A remote walk
 * is a `find` line from find_command_line, whose output parse_find_output turns into entries in
 * tree order, the same order sort_tree gives. drop_excluded and listing_problem filter and check a
 * walk. compare_trees merges the two ordered lists into rows, and classify picks each row's
 * difference. In content mode the rows needs_hash lists are hashed with sha256_command_line and
 * parse_sha256_output, and apply_hash settles them before sync_action turns each row into an
 * action.
 */
#include "files/folder_compare.h"

#include "core/text.h"
#include "files/shell_quote.h"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <map>
#include <unordered_set>

namespace quillon {

bool walk_excludes(std::string_view name, const WalkOptions& options) {
    // The hidden-name test comes before any pattern, and empty patterns are skipped, so an empty
    // string in `excludes` never removes anything.
    if (!options.hidden && name.starts_with('.')) return true;
    return std::any_of(options.excludes.begin(), options.excludes.end(), [&](const std::string& pattern) {
        return !pattern.empty() && name_match(pattern, name);
    });
}

void drop_excluded(std::vector<TreeEntry>& entries, const WalkOptions& options) {
    // Returns early when no rule can exclude anything. Otherwise every component of a path is
    // tested, so "a/.git/HEAD" is dropped when hidden names are off, even if "a/.git" itself is
    // not in the list.
    if (options.hidden && options.excludes.empty()) return;
    std::erase_if(entries, [&](const TreeEntry& entry) {
        std::string_view rest = entry.path;
        for (;;) {
            const std::size_t slash = rest.find('/');
            if (walk_excludes(rest.substr(0, slash), options)) return true;
            if (slash == std::string_view::npos) return false;
            rest.remove_prefix(slash + 1);
        }
    });
}

std::optional<std::string> find_name_pattern(std::string_view pattern) {
    // The bytes a name can hold.
    std::bitset<256> name_bytes;
    // All 256 bytes except NUL and "/", which leaves 254, the bytes one name can hold.
    name_bytes.set();
    name_bytes.reset(0);
    name_bytes.reset('/');
    // An empty pattern gets no text, which matches walk_excludes, where an empty pattern never
    // matches.
    if (pattern.empty()) return std::nullopt;
    std::string out;
    std::size_t at = 0;
    while (at < pattern.size()) {
        if (pattern[at] == '*') {
            out += '*';
            ++at;
            continue;
        }
        // Each element gives the set of bytes it takes and where the next element starts. The set
        // is cut to name bytes before it is written back out.
        const NamePatternElement element = name_pattern_element(pattern, at);
        at = element.next;
        const std::bitset<256> bytes = element.bytes & name_bytes;
        // An element that takes no name byte means the whole pattern takes no name, so `find` must
        // get no pattern at all.
        if (bytes.none()) return std::nullopt;
        if (bytes == name_bytes) {
            out += '?';
            continue;
        }
        if (bytes.count() == 1) {
            char c = 0;
            // With exactly one bit set, the loop ends on that byte. Bit 0 is never set here, so it
            // is skipped.
            for (unsigned b = 1; b < 256; ++b) {
                if (bytes.test(b)) c = static_cast<char>(b);
            }
            // For example, an element that takes only "*" is written "\*", so `find` reads it as a
            // literal star.
            if (std::string_view("*?[]\\").find(c) != std::string_view::npos) out += '\\';
            out += c;
            continue;
        }
        // A set, written by its members one by one (no ranges or classes to read differently),
        // or as the members it leaves out when that is shorter.
        const bool negated = bytes.count() > name_bytes.count() / 2;
        const std::bitset<256> members = negated ? name_bytes & ~bytes : bytes;
        std::string list;
        bool bracket = false;
        bool dash = false;
        for (unsigned b = 1; b < 256; ++b) {
            if (!members.test(b)) continue;
            // Escapes and classes inside a set are read differently by different matchers.
            if (b == '\\' || b == '[') return std::nullopt;
            // "]" and "-" are held back and placed where a matcher reads them as literals: first
            // and last.
            if (b == ']') {
                bracket = true;
            } else if (b == '-') {
                dash = true;
            } else {
                list += static_cast<char>(b);
            }
        }
        // "]" first and "-" last stand for themselves; "!" or "^" first would negate.
        if (!negated && !bracket && !list.empty() && (list[0] == '!' || list[0] == '^')) {
            const std::size_t other = list.find_first_not_of("!^");
            if (other == std::string::npos) return std::nullopt;
            std::swap(list[0], list[other]);
        }
        // For example, the members "a", "-" and "]" are written "[]a-]".
        out += negated ? "[!" : "[";
        if (bracket) out += ']';
        out += list;
        if (dash) out += '-';
        out += ']';
    }
    return out;
}

// There are two passes. The first checks each path's shape and duplicates and collects the
// folders. The second checks that each parent is a folder, which can only be done once every
// folder is known, so the order of the listing does not matter. The sets hold views into
// `entries`, which has to stay unchanged until this returns.
std::optional<std::string> listing_problem(const std::vector<TreeEntry>& entries) {
    const auto unsafe = [](const std::string& path) { return "unsafe path in listing: " + path; };
    std::unordered_set<std::string_view> paths;
    std::unordered_set<std::string_view> folders;
    for (const TreeEntry& entry : entries) {
        const std::string_view path = entry.path;
        // A leading or trailing "/" also fails, through the empty part it leaves for the loop
        // below.
        if (path.empty() || path.find('\0') != std::string_view::npos) return unsafe(entry.path);
        std::string_view rest = path;
        for (;;) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            if (part.empty() || part == "." || part == "..") return unsafe(entry.path);
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        if (!paths.insert(path).second) return unsafe(entry.path);
        if (entry.kind == EntryKind::Folder) folders.insert(path);
    }
    for (const TreeEntry& entry : entries) {
        // The parent is everything before the last "/": "a/b/c" needs "a/b" listed as a Folder,
        // and "a/b" needs "a" in turn. Top-level names have no parent to check.
        const std::size_t slash = entry.path.rfind('/');
        if (slash != std::string::npos && !folders.contains(std::string_view(entry.path).substr(0, slash)))
            return unsafe(entry.path);
    }
    return std::nullopt;
}

namespace {

// Orders paths as if "/" were the smallest byte, so that a folder's entries follow it directly.
bool tree_less(std::string_view a, std::string_view b) {
    // "a/b" against "a-c": at index 1, "/" wins, so "a/b" comes first, although plain byte order
    // puts "-" before "/". When one path is a prefix of the other, the shorter comes first, so "a"
    // comes before "a/b".
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) continue;
        if (a[i] == '/') return true;
        if (b[i] == '/') return false;
        // The bytes are compared as unsigned, so bytes above 127 sort after ASCII and not as
        // negative chars.
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

bool is_below(std::string_view path, std::string_view folder) {
    // The "/" after the prefix is required, so "ab" is not below "a".
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The whole seconds of a `find` %T@ field ("1700000000.1234567890", possibly negative).
std::optional<std::int64_t> seconds_of(std::string_view text) {
    // Without a dot the whole text is parsed. An empty whole part, as in ".5", fails from_chars
    // and gives nothing.
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
    if (error != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
    // A negative time with a fraction lies before its whole part.
    if (value < 0 && dot != std::string_view::npos &&
        text.find_first_not_of('0', dot + 1) != std::string_view::npos)
        --value;
    // This rounds toward minus infinity: "-1.5" gives -2, "-1.000" stays -1, and "1700000000.9"
    // gives 1700000000.
    return value;
}

}  // namespace

void sort_tree(std::vector<TreeEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return tree_less(a.path, b.path); });
}

std::string find_command_line(const std::string& root, const WalkOptions& options) {
    // The root with a trailing "/" so that a link naming the folder is entered; %P drops it.
    std::string start = root;
    // Without the "/", `find` would list the link itself and not the folder it names.
    if (!start.ends_with('/')) start += '/';
    std::string prunes;
    auto add_name = [&](const std::string& pattern) {
        prunes += (prunes.empty() ? "" : " -o ") + std::string("-name ") + shell_quote(pattern);
    };
    // This prunes the same names walk_excludes drops when hidden names are off: those starting
    // with ".".
    if (!options.hidden) add_name(".*");
    for (const std::string& pattern : options.excludes) {
        // Patterns with no sure `find` text are left out here. They still exclude, but only when
        // drop_excluded runs on the parsed output.
        if (auto said = find_name_pattern(pattern)) add_name(*said);
    }
    // LC_ALL=C makes `find` treat names as bytes.
    std::string line = "LC_ALL=C find ";
    if (options.follow_links) line += "-L ";
    line += shell_quote(start) + " -mindepth 1 ";
    // Pruned names print nothing, since both printfs sit in the other branch of "-o". The
    // parentheses are escaped so the shell passes them to `find`.
    if (!prunes.empty()) line += "\\( " + prunes + " \\) -prune -o ";
    // Type, size, modified time, link target, path: five NUL-ended fields per entry.
    line +=
        "-type d ! -readable -printf 'u\\0%s\\0%T@\\0\\0%P\\0' -prune -o -printf "
        "'%y\\0%s\\0%T@\\0%l\\0%P\\0'";
    return line;
}

// Reads five NUL-ended fields per record. A record without its fifth NUL fails the whole parse.
// Example: "f\0" "12\0" "1700000000.5\0" "\0" "a/b\0" gives File "a/b", size 12, mtime 1700000000.
Result<std::vector<TreeEntry>> parse_find_output(std::string_view output) {
    std::vector<TreeEntry> entries;
    std::size_t at = 0;
    while (at < output.size()) {
        std::string_view fields[5];
        for (std::string_view& field : fields) {
            const std::size_t end = output.find('\0', at);
            if (end == std::string_view::npos)
                return fail("the folder listing ended in the middle of an entry");
            field = output.substr(at, end - at);
            at = end + 1;
        }
        const std::string_view type = fields[0];
        TreeEntry entry;
        entry.path = std::string(fields[4]);
        if (type == "f") {
            entry.kind = EntryKind::File;
            std::uint64_t size = 0;
            const auto [end, error] =
                std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), size);
            const auto mtime = seconds_of(fields[2]);
            // A file record with a bad size or time is skipped, not treated as an error. Folders,
            // links and unreadable entries keep size and mtime at 0.
            if (error != std::errc() || end != fields[1].data() + fields[1].size() || !mtime) continue;
            entry.size = size;
            entry.mtime = *mtime;
        } else if (type == "d") {
            entry.kind = EntryKind::Folder;
        } else if (type == "l") {
            entry.kind = EntryKind::Link;
            entry.target = std::string(fields[3]);
        } else if (type == "u") {
            entry.kind = EntryKind::Unreadable;
        } else {
            continue;  // devices, pipes, sockets: never transferred, so never compared
        }
        entries.push_back(std::move(entry));
    }
    // The result is already in tree order, so compare_trees finds it in order and does not copy
    // it.
    sort_tree(entries);
    return entries;
}

std::string_view difference_name(Difference difference) {
    switch (difference) {
        case Difference::Same:
            return "same";
        case Difference::OnlyHere:
            return "only-here";
        case Difference::OnlyThere:
            return "only-there";
        case Difference::NewerHere:
            return "newer-here";
        case Difference::NewerThere:
            return "newer-there";
        case Difference::SizeDiffers:
            return "size";
        case Difference::ContentDiffers:
            return "content";
        case Difference::KindDiffers:
            return "kind";
        case Difference::LinkDiffers:
            return "link";
        case Difference::Unreadable:
            return "unreadable";
    }
    // Reached only by a value outside the named ones.
    return "same";
}

namespace {

bool closed(const TreeEntry& entry) {
    // Both kinds hide what is below them, so the merge skips their contents.
    return entry.kind == EntryKind::Unreadable || entry.kind == EntryKind::Loop;
}

Difference classify(const TreeEntry& here, const TreeEntry& there, const CompareOptions& options) {
    // The checks run in this order: closed entries first, then the kind, then per kind. Folders
    // are always Same, because what they hold is compared row by row.
    if (closed(here) || closed(there)) return Difference::Unreadable;
    if (here.kind != there.kind) return Difference::KindDiffers;
    switch (here.kind) {
        case EntryKind::Folder:
            return Difference::Same;
        case EntryKind::Link:
            return here.target == there.target ? Difference::Same : Difference::LinkDiffers;
        default:
            break;
    }
    const std::int64_t delta = here.mtime - there.mtime;
    // With tolerance 2: sizes 10 and 10 with mtimes 105 and 100 give a delta of 5, so NewerHere.
    // Sizes 10 and 11 with a delta of 1 give SizeDiffers. In content mode, equal sizes are Same
    // whatever the times, and the hash decides later.
    if (here.size == there.size &&
        (options.content || (delta <= options.tolerance && -delta <= options.tolerance)))
        return Difference::Same;
    // A time beyond the tolerance outranks a size difference.
    if (delta > options.tolerance) return Difference::NewerHere;
    if (-delta > options.tolerance) return Difference::NewerThere;
    return Difference::SizeDiffers;
}

}  // namespace

std::vector<CompareRow> compare_trees(const std::vector<TreeEntry>& given_here,
                                      const std::vector<TreeEntry>& given_there,
                                      const CompareOptions& options) {
    // The merge below needs both in tree order; walks give them so, other callers may not.
    auto sorted = [](const std::vector<TreeEntry>& entries) {
        std::vector<TreeEntry> copy = entries;
        sort_tree(copy);
        return copy;
    };
    const auto in_order = [](const std::vector<TreeEntry>& entries) {
        return std::is_sorted(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) {
            return tree_less(a.path, b.path);
        });
    };
    std::vector<TreeEntry> here_copy;
    std::vector<TreeEntry> there_copy;
    // Each side is copied and sorted only when it is out of order; otherwise the caller's vector
    // is used as it is.
    if (!in_order(given_here)) here_copy = sorted(given_here);
    if (!in_order(given_there)) there_copy = sorted(given_there);
    const std::vector<TreeEntry>& here = in_order(given_here) ? given_here : here_copy;
    const std::vector<TreeEntry>& there = in_order(given_there) ? given_there : there_copy;
    std::vector<CompareRow> rows;
    std::size_t i = 0;
    std::size_t j = 0;
    // The folder (of either side) whose entries are skipped: unreadable, a loop, or not a
    // folder on both sides does not matter here; only closed folders hide what is below.
    std::string closed_folder;
    bool skipping = false;
    while (i < here.size() || j < there.size()) {
        CompareRow row;
        // Like a merge step: the side whose path comes first in tree order gives a one-sided row.
        // Equal paths give one row with both entries.
        if (j >= there.size() || (i < here.size() && tree_less(here[i].path, there[j].path))) {
            row.path = here[i].path;
            row.here = here[i++];
            row.difference = Difference::OnlyHere;
        } else if (i >= here.size() || tree_less(there[j].path, here[i].path)) {
            row.path = there[j].path;
            row.there = there[j++];
            row.difference = Difference::OnlyThere;
        } else {
            row.path = here[i].path;
            row.here = here[i++];
            row.there = there[j++];
            row.difference = classify(*row.here, *row.there, options);
        }
        // After a closed row, every row below its path is dropped. Tree order puts a folder's
        // contents right after it, so the first row not below it ends the skip. Example: "a"
        // unreadable here, "a/x" there, then "b": the "a/x" row is dropped and "b" is kept.
        if (skipping && is_below(row.path, closed_folder)) continue;
        skipping = false;
        // This also covers one-sided rows: an unreadable folder that only one side has becomes
        // Unreadable, not OnlyHere or OnlyThere.
        if ((row.here && closed(*row.here)) || (row.there && closed(*row.there))) {
            row.difference = Difference::Unreadable;
            closed_folder = row.path;
            skipping = true;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::size_t> needs_hash(const std::vector<CompareRow>& rows, const CompareOptions& options) {
    std::vector<std::size_t> out;
    if (!options.content) return out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CompareRow& row = rows[i];
        // A Same file row has a file on both sides, since classify gives KindDiffers otherwise.
        // The result holds indices, so `rows` must not be reordered before apply_hash.
        if (row.difference == Difference::Same && row.here && row.here->kind == EntryKind::File)
            out.push_back(i);
    }
    return out;
}

void apply_hash(CompareRow& row, const std::optional<std::string>& here_digest,
                const std::optional<std::string>& there_digest) {
    // Only ever moves a row to ContentDiffers and never back to Same.
    if (!here_digest || !there_digest || *here_digest != *there_digest)
        row.difference = Difference::ContentDiffers;
}

std::string sha256_command_line(const std::string& root, const std::vector<std::string>& paths) {
    // The command enters the root first so the tree's relative paths work as they are, and with
    // "&&" no hashing runs if that fails. "--" keeps a path starting with "-" from being read as
    // an option, and -z makes each record end in NUL.
    std::string line = "cd " + shell_quote(root) + " && LC_ALL=C sha256sum -z --";
    for (const std::string& path : paths) line += " " + shell_quote(path);
    return line;
}

std::vector<std::pair<std::string, std::string>> parse_sha256_output(std::string_view output) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\0', at);
        // The last record may lack its NUL.
        if (end == std::string_view::npos) end = output.size();
        const std::string_view record = output.substr(at, end - at);
        at = end + 1;
        // 64 hex digits, a space, " " or "*" (binary mode), the name.
        if (record.size() < 67 || record[64] != ' ') continue;
        const std::string_view digest = record.substr(0, 64);
        // Uppercase hex is rejected, and that record is skipped.
        if (digest.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
        // The name starts after the mode character at index 65, which is not checked. The pairs
        // are (path, digest).
        out.emplace_back(std::string(record.substr(66)), std::string(digest));
    }
    return out;
}

SyncAction sync_action(const CompareRow& row, SyncDirection direction) {
    // The direction chooses which side is the source. With HereToThere, an OnlyThere row has no
    // source and a target, so Delete. A NewerThere row has both sides, so Replace, even though the
    // target is newer.
    const std::optional<TreeEntry>& source = direction == SyncDirection::HereToThere ? row.here : row.there;
    const std::optional<TreeEntry>& target = direction == SyncDirection::HereToThere ? row.there : row.here;
    switch (row.difference) {
        case Difference::Same:
        case Difference::Unreadable:
            return SyncAction::None;
        default:
            break;
    }
    if (source && !target) return SyncAction::Copy;
    if (!source && target) return SyncAction::Delete;
    if (source && target) return SyncAction::Replace;
    return SyncAction::None;
}

}  // namespace quillon
