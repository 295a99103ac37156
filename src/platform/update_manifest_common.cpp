/*
 * Parses semantic versions and the JSON update manifest. parse_version strips an optional "v",
 * checks and drops the "+" build part, then splits the rest into three numeric core parts and
 * dot-separated pre-release identifiers. compare_versions orders the results by semantic-version
 * precedence. parse_update_manifest reads the manifest with the project's JSON type, checks its
 * version with parse_version, picks the entry for one platform key and derives the package's file
 * name from its address. update_trusted_comment then joins the version and that file name.
 */
#include "platform/update_manifest.h"

#include "core/json.h"

#include <algorithm>
#include <charconv>

namespace quillon {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rejects empty text, non-digits, a leading zero ("01") and values beyond uint64, for which
// from_chars reports an error. "0" on its own is accepted.
std::optional<std::uint64_t> number(std::string_view s) {
    // Numeric parts have no leading zeros.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// Always yields at least one part, and empty parts are kept: "1..2" gives {"1","","2"} and ""
// gives {""}. The identifier and number checks then refuse those empty parts.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(by);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

bool identifier_ok(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

}  // namespace

// Example: "v1.2.3-rc.1+b5" drops the "v", checks "b5" and cuts at the '+', takes "rc.1" as the
// pre-release and parses {1,2,3}. Because '+' is handled first, a '-' inside the build part is
// never read as a pre-release.
std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.')) {
            if (!identifier_ok(part)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    std::string_view pre;
    // The split is at the first dash, so any further dashes stay in the pre-release, where
    // identifier_ok allows them: "1.2.3-a-b" gives the pre-release "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        if (pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    Version version;
    const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    if (!pre.empty()) {
        for (auto part : split(pre, '.')) {
            // Numeric pre-release parts follow the core's no-leading-zero rule. Mixed parts such
            // as "0a" are allowed.
            if (!identifier_ok(part) || (is_digits(part) && !number(part))) return std::nullopt;
            version.pre_release.emplace_back(part);
        }
    }
    return version;
}

int compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // When only one side has no pre-release, that side is the release and ranks higher, so
    // 1.0.0-rc.1 < 1.0.0.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() && b.pre_release.empty()) return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        const std::string& x = a.pre_release[i];
        const std::string& y = b.pre_release[i];
        const bool x_numeric = is_digits(x), y_numeric = is_digits(y);
        if (x_numeric && y_numeric) {
            // Without leading zeros, a longer digit string is the larger number, so comparing size
            // and then text needs no conversion: "9" < "10".
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;  // no leading zeros
            if (x != y) return x < y ? -1 : 1;
        } else if (x_numeric != y_numeric) {
            return x_numeric ? -1 : 1;  // numeric identifiers are lower than others
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // When all shared identifiers match, the longer list ranks higher: "alpha" < "alpha.1".
    if (a.pre_release.size() == b.pre_release.size()) return 0;
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

// Chosen at compile time. An unrecognised architecture gives a key ending in "-unknown".
std::string update_platform() {
#if defined(_WIN32)
    const char* os = "windows";
#elif defined(__APPLE__)
    const char* os = "darwin";
#else
    const char* os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    const char* arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    const char* arch = "aarch64";
#else
    const char* arch = "unknown";
#endif
    return std::string(os) + "-" + arch;
}

Result<UpdateManifest> parse_update_manifest(std::string_view body, std::string_view platform) {
    Result<Json> parsed = parse_json(body);
    if (!parsed) {
        // The parser's own message is kept, except the generic "not JSON", which gets a fuller
        // sentence.
        return fail(parsed.error() == "not JSON" ? "the update manifest is not valid JSON"
                                                 : "the update manifest is " + parsed.error());
    }
    const Json root = std::move(*parsed);
    if (!root.is_object()) return fail("the update manifest is not a JSON object");
    UpdateManifest manifest;
    const auto version = root.find("version");
    if (version == root.end() || !version->is_string()) return fail("the update manifest has no version");
    manifest.version = version->get<std::string>();
    if (!parse_version(manifest.version)) {
        return fail("the update manifest's version \"" + manifest.version + "\" is not a semantic version");
    }
    // notes and pub_date share one loop through pointers to their fields. A missing or null value
    // leaves the field empty, and any other type that is not a string fails.
    for (const auto& [key, target] :
         {std::pair{"notes", &manifest.notes}, std::pair{"pub_date", &manifest.pub_date}}) {
        const auto found = root.find(key);
        if (found == root.end() || found->is_null()) continue;
        if (!found->is_string()) return fail(std::string("the update manifest's ") + key + " is not a text");
        *target = found->get<std::string>();
    }
    const auto platforms = root.find("platforms");
    if (platforms == root.end() || !platforms->is_object())
        return fail("the update manifest lists no platforms");
    const auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object()) {
        return fail("the update manifest has no package for " + std::string(platform));
    }
    const auto url = entry->find("url");
    if (url == entry->end() || !url->is_string() || url->get<std::string>().empty()) {
        return fail("the update manifest has no package address for " + std::string(platform));
    }
    manifest.url = url->get<std::string>();
    if (!manifest.url.starts_with("https://")) return fail("the update package's address is not HTTPS");
    const std::string_view path = std::string_view(manifest.url).substr(0, manifest.url.find_first_of("?#"));
    manifest.file_name = std::string(path.substr(path.rfind('/') + 1));
    if (manifest.file_name.empty() || path.rfind('/') < std::string_view("https://").size()) {
        return fail("the update package's address names no file");
    }
    const auto size = entry->find("size");
    // The size must pass is_number_unsigned and be nonzero.
    if (size == entry->end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0) {
        return fail("the update manifest gives no package size for " + std::string(platform));
    }
    manifest.size = size->get<std::uint64_t>();
    const auto signature = entry->find("signature");
    // A wrong type and an absent, null or empty value get different messages. Only a nonempty
    // string is stored.
    if (signature != entry->end() && !signature->is_null() && !signature->is_string()) {
        return fail("the update's signature is malformed");
    }
    if (signature == entry->end() || signature->is_null() || signature->get<std::string>().empty()) {
        return fail("the update's signature is missing");
    }
    manifest.signature = signature->get<std::string>();
    return manifest;
}

std::string update_trusted_comment(const UpdateManifest& manifest) {
    return "quillon " + manifest.version + " " + manifest.file_name;
}

}  // namespace quillon
