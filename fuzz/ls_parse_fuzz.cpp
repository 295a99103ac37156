// Feeds arbitrary bytes to the `ls` listing parser, raw and after the lossy UTF-8 decoding
// that `fs_list` applies, with clocks at both ends of the 64-bit range. Besides crashes and
// undefined behaviour it checks what the page relies on: every entry is well formed and the
// listing is writable as JSON, directly as through a tree of values.

#include "core/json.h"
#include "core/text.h"
#include "files/ls_parse.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

using namespace quillon;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "ls_parse_fuzz: %s\n", what);
    std::abort();
}

void check_entries(const std::vector<DirEntry>& entries, std::string_view text) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    require(entries.size() <= lines, "more entries than lines");
    for (const DirEntry& entry : entries) {
        require(entry.kind == "dir" || entry.kind == "link" || entry.kind == "file", "unknown kind");
        require(entry.perms.size() == 9, "perms not nine bytes");
        require(!entry.name.empty() && entry.name != "." && entry.name != "..", "dropped name kept");
        require(entry.name.find('\n') == std::string::npos, "name spans lines");
        require(is_valid_utf8(entry.name) && is_valid_utf8(entry.perms) && is_valid_utf8(entry.owner) &&
                    is_valid_utf8(entry.group),
                "entry text is not UTF-8");
    }
    try {
        const Listing listing{"/", entries, "shell"};
        const std::string json = listing_to_json(listing).dump();
        require(is_valid_utf8(json), "JSON text is not UTF-8");
        require(listing_json_text(listing) == json_text(listing_to_json(listing)),
                "the listing's written text differs from its tree's");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ls_parse_fuzz: JSON writer threw: %s\n", error.what());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t clocks[] = {
        1717243200,  // mid-2024
        0,          -1, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
    };

    // Raw bytes break the parser's contract for the JSON text, but must not break the parser.
    (void)parse_ls_output(bytes, clocks[0]);

    const std::string text = utf8_lossy(bytes);
    for (std::int64_t now : clocks) check_entries(parse_ls_output(text, now), text);
    return 0;
}
