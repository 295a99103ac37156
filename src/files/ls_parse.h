#pragma once

#include "core/json.h"
#include "ssh/sftp_attributes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// One row of a remote folder.
struct DirEntry {
    std::string name;  // within the folder: no path, no trailing slash, no link target
    std::string kind;  // "dir", "link" or "file"
    std::uint64_t size = 0;
    // Seconds since 1970-01-01 00:00. From SFTP the server's Unix time; from an `ls` listing
    // the wall-clock time it printed, read as if it were UTC.
    std::int64_t mtime = 0;
    std::string perms;  // nine characters, three rwx triplets
    std::string owner;
    std::string group;

    bool operator==(const DirEntry&) const = default;
};

// The answer of `fs_list`.
struct Listing {
    std::string path;  // as the caller passed it
    std::vector<DirEntry> entries;
    std::string backend;  // "sftp" or "shell"

    bool operator==(const Listing&) const = default;
};

// Keys in the order name, kind, size, mtime, perms, owner, group.
Json dir_entry_to_json(const DirEntry& entry);
// Keys in the order path, entries, backend.
Json listing_to_json(const Listing& listing);
// The same as json_text(listing_to_json(listing)), written directly.
std::string listing_json_text(const Listing& listing);

// The system clock in whole seconds since the Unix epoch; 0 when it reads earlier than 1970.
std::int64_t unix_now();

// The entries of the output of `LC_ALL=C ls -lanp -- <folder>/`, in line order. `text` is
// UTF-8 (invalid sequences already replaced). `now` decides the year of entries that `ls`
// printed with a clock time instead of a year. Lines that are not entries ("total", error
// texts, blank lines, "." and "..", anything malformed) are left out; this never fails.
std::vector<DirEntry> parse_ls_output(std::string_view text, std::int64_t now);
std::vector<DirEntry> parse_ls_output(std::string_view text);  // now = unix_now()

// One line of that output (without its line ending), or nothing when it is not an entry.
std::optional<DirEntry> parse_ls_line(std::string_view line, std::int64_t now);

// The entry for one name of an SFTP folder read; nothing for "." and "..". Bytes of the name
// or of the owner and group names that are not UTF-8 are replaced by U+FFFD.
std::optional<DirEntry> entry_from_sftp(std::string_view file_name, const SftpAttributes& attributes);

// A field of a line and what follows it (starting with the white space that ended it).
struct Field {
    std::string_view text;
    std::string_view rest;
};

// The first run of characters other than Unicode white space in `s`, or nothing when `s` is
// white space only.
std::optional<Field> next_field(std::string_view s);

// Days from 1970-01-01 to the given proleptic Gregorian date. Month and day are not checked
// (out-of-range values roll over); nothing when the 64-bit computation overflows, which
// happens only for years beyond about 2.5e16 either way.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

// The UTC calendar year that contains the Unix time `now`.
std::int64_t year_of(std::int64_t now);

// "H:MM" (seconds, if any, ignored) as seconds after midnight; the values are not range
// checked. Nothing when there is no ":", a part is not a decimal number, or on overflow.
std::optional<std::int64_t> parse_hour_minute(std::string_view s);

// "rwxr-xr-x" and the like from the nine permission bits of `mode`.
std::string perms_from_mode(std::uint32_t mode);

}  // namespace quillon
