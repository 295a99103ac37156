#pragma once

// Writing a transferred file whole or not at all. The bytes go to a temporary file beside the
// target, which is renamed over the target only once all of them have arrived, so a failed
// transfer leaves the old file as it was. Where replacing the file would change more than its
// content (a symbolic link, a file with other hard links, another owner or group, a file we may
// not write, a folder we may not write in) the content is written in place instead, as before.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// A fresh name beside the remote file `path` ("/"-separated): its folder, ".", its name,
// ".ql-part-" and 16 random hexadecimal digits. Nothing when `path` names no file (it ends in
// "/", or in "." or "..").
std::optional<std::string> remote_temporary_sibling(const std::string& path);

// The same beside a local file.
std::filesystem::path local_temporary_sibling(const std::filesystem::path& path);

// The POSIX shell line that decides on the server whether `target` may be replaced and, if
// so, creates `temporary` empty with mode 0600 and prints "replace", the old file's mode as
// `ls -l` shows it (or "new" when there is none) and the shell's umask. It prints nothing when
// the target must be written in place: it is not a regular file, has other links, belongs to
// another user, cannot be written, carries an access list, or the temporary file cannot be
// created with the old file's group.
std::string replace_probe_command(const std::string& target, const std::string& temporary);

// What a probe that created the temporary file reported.
struct ReplaceProbe {
    std::optional<std::uint32_t> mode;  // the old file's permission bits (07777); none: no old file
    std::uint32_t umask = 022;
};

// True when the probe's output (its last line) says it created the temporary file.
bool probe_created_temporary(std::string_view output);

// The probe's report, or nothing when it did not create the temporary file or its words
// cannot be read.
std::optional<ReplaceProbe> parse_replace_probe(std::string_view output);

// The permission bits (07777) of an `ls -l` mode such as "-rwsr-x--T" (an SELinux "." after
// it allowed); nothing for any other text.
std::optional<std::uint32_t> mode_from_ls(std::string_view text);

// Gives `temporary` the mode `mode` and renames it over `target`; on failure removes it.
std::string replace_finish_command(const std::string& temporary, const std::string& target,
                                   std::uint32_t mode);

// Removes the file `path` if it is there.
std::string remove_file_command(const std::string& path);

}  // namespace quillon
