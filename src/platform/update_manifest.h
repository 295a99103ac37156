#pragma once

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A semantic version: MAJOR.MINOR.PATCH, an optional "-" pre-release and "+" build part
// (a leading "v" is allowed). Build metadata is kept in the text but never compared.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
};

std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` is lower than, equal to or higher than `b`; a pre-release
// is lower than its release.
int compare_versions(const Version& a, const Version& b);

// The update manifest served at the update address, a JSON object:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../quillon-1.2.0-Linux.tar.gz",
//                                   "signature": "<the text of the package's .minisig file>"}}}
// `notes` and `pub_date` may be missing or null; the package address must be HTTPS.
struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

// This build's key under "platforms" ("linux-x86_64", "windows-x86_64", ...).
std::string update_platform();

Result<UpdateManifest> parse_update_manifest(std::string_view body, std::string_view platform);

}  // namespace quillon
