/*
 * Builds the shell lines that replace a remote file through a temporary sibling, and reads the
 * probe's report. A caller names the temporary with remote_temporary_sibling and runs
 * replace_probe_command. probe_created_temporary and parse_replace_probe read its last line;
 * mode_from_ls, via triplet_bits, turns the old mode into bits. Then replace_finish_command
 * renames the temporary over the target, or remove_file_command deletes it.
 */
#include "files/replace_file.h"

#include "files/shell_quote.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace quillon {

namespace {

// The trailing space is part of the prefix, so once it is stripped the next text is the mode word.
constexpr std::string_view probe_word = "replace ";

// Each of the 16 digits takes the low four bits of one 64-bit random value, lowest first: a value
// ending in 0xab gives a suffix that starts "ba".
std::string random_suffix() {
    static constexpr char hex[] = "0123456789abcdef";
    std::uint64_t value = QRandomGenerator::system()->generate64();
    std::string out(16, '0');
    for (char& digit : out) {
        digit = hex[value & 0x0f];
        value >>= 4;
    }
    return ".ql-part-" + out;
}

// One triplet of an `ls` mode: read, write and the execute letter, where `special` is the
// letter that also sets `special_bit` ("s" or "t"; its capital sets it without execute).
std::optional<std::uint32_t> triplet_bits(std::string_view t, std::uint32_t r, std::uint32_t w,
                                          std::uint32_t x, char special, std::uint32_t special_bit) {
    std::uint32_t bits = 0;
    if (t[0] == 'r') {
        bits |= r;
    } else if (t[0] != '-') {
        return std::nullopt;
    }
    if (t[1] == 'w') {
        bits |= w;
    } else if (t[1] != '-') {
        return std::nullopt;
    }
    // Maps 's' to 'S' and 't' to 'T'. For example "rwS" gives read, write and the special bit
    // without execute. Callers pass exactly three characters.
    const char upper = static_cast<char>(special - 'a' + 'A');
    if (t[2] == 'x') {
        bits |= x;
    } else if (t[2] == special) {
        bits |= x | special_bit;
    } else if (t[2] == upper) {
        bits |= special_bit;
    } else if (t[2] != '-') {
        return std::nullopt;
    }
    return bits;
}

// Only spaces separate words, and runs of them count as one: "  new  022" gives "new" and "022".
// Tabs stay inside words.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        // With no later space, find gives npos and the word runs to the end of the line.
        const std::size_t end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// The report is the last line: whatever a login script printed before it is not ours.
std::string_view last_line(std::string_view output) {
    // Dropping one final newline first makes "banner\nreplace new 0022\n" yield "replace new 0022"
    // rather than an empty line.
    if (output.ends_with('\n')) output.remove_suffix(1);
    const std::size_t feed = output.rfind('\n');
    return feed == std::string_view::npos ? output : output.substr(feed + 1);
}

}  // namespace

std::optional<std::string> remote_temporary_sibling(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // The folder keeps its slash, so "dir/f" becomes "dir/.f.ql-part-" plus the digits, and a bare
    // "f" stays relative.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return folder + "." + name + random_suffix();
}

std::filesystem::path local_temporary_sibling(const std::filesystem::path& path) {
    std::filesystem::path name = ".";
    name += path.filename();
    name += random_suffix();
    return path.parent_path() / name;
}

std::string replace_probe_command(const std::string& target, const std::string& temporary) {
    // Word splitting of `ls` output takes only its first four fields, so no file name can
    // shift them; globbing is off so none is expanded either. `set -C` makes the temporary
    // file's creation exclusive, and umask 077 keeps its content private until the end.
    return "set -f; t=" + shell_quote(target) + " p=" + shell_quote(temporary) +
           " m=new g=; "
           "if [ -e \"$t\" ] || [ -L \"$t\" ]; then "
           "[ -f \"$t\" ] && [ ! -L \"$t\" ] && [ -w \"$t\" ] || exit 0; "
           "set -- $(LC_ALL=C ls -ldn -- \"$t\"); "
           "case $1 in -?????????|-?????????.) ;; *) exit 0 ;; esac; "
           "[ \"$2\" = 1 ] && [ \"$3\" = \"$(id -u)\" ] || exit 0; "
           "m=$1 g=$4; "
           "fi; "
           "(umask 077 && set -C && : > \"$p\") 2>/dev/null || exit 0; "
           "if [ \"$m\" != new ]; then "
           "set -- $(LC_ALL=C ls -ldn -- \"$p\"); "
           "[ \"$4\" = \"$g\" ] || { rm -f -- \"$p\"; exit 0; }; "
           "fi; "
           "echo \"replace $m $(umask)\"";
}

bool probe_created_temporary(std::string_view output) { return last_line(output).starts_with(probe_word); }

std::optional<ReplaceProbe> parse_replace_probe(std::string_view output) {
    const std::string_view line = last_line(output);
    if (!line.starts_with(probe_word)) return std::nullopt;
    const auto words = words_of(line.substr(probe_word.size()));
    if (words.size() != 2) return std::nullopt;
    ReplaceProbe probe;
    // "new" means there was no old file, so mode stays empty and the bits come from elsewhere.
    if (words[0] != "new") {
        probe.mode = mode_from_ls(words[0]);
        if (!probe.mode) return std::nullopt;
    }
    const std::string_view umask = words[1];
    // The probe prints the shell's umask, at most four octal digits. "0022" gives 022, and "7777"
    // is cut to 0777 by the mask.
    if (umask.empty() || umask.size() > 4) return std::nullopt;
    std::uint32_t value = 0;
    for (char digit : umask) {
        if (digit < '0' || digit > '7') return std::nullopt;
        value = value * 8 + static_cast<std::uint32_t>(digit - '0');
    }
    probe.umask = value & 0777;
    return probe;
}

std::optional<std::uint32_t> mode_from_ls(std::string_view text) {
    // The probe accepts only these two shapes; a '+' marking an access list has already made it
    // print nothing. Example: "-rwsr-x--T" gives 04700 | 050 | 01000 = 05750.
    if (text.size() == 11 && text.back() == '.') text.remove_suffix(1);
    if (text.size() != 10 || text[0] != '-') return std::nullopt;
    const auto user = triplet_bits(text.substr(1, 3), 0400, 0200, 0100, 's', 04000);
    const auto group = triplet_bits(text.substr(4, 3), 040, 020, 010, 's', 02000);
    const auto other = triplet_bits(text.substr(7, 3), 04, 02, 01, 't', 01000);
    if (!user || !group || !other) return std::nullopt;
    return *user | *group | *other;
}

std::string replace_finish_command(const std::string& temporary, const std::string& target,
                                   std::uint32_t mode) {
    // The mode is masked to 07777, so it needs at most four octal digits plus the terminator, for
    // example "0644".
    std::array<char, 8> octal{};
    std::snprintf(octal.data(), octal.size(), "%04o", static_cast<unsigned>(mode & 07777));
    const std::string p = shell_quote(temporary);
    // If chmod fails, mv is skipped and the braces run. They keep the status of whichever command
    // failed, remove the temporary and exit with that status.
    return "chmod " + std::string(octal.data()) + " -- " + p + " && mv -f -- " + p + " " +
           shell_quote(target) + " || { s=$?; rm -f -- " + p + "; exit $s; }";
}

std::string remove_file_command(const std::string& path) { return "rm -f -- " + shell_quote(path); }

}  // namespace quillon
