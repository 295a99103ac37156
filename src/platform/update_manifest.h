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
//                                   "size": 41234567,
//                                   "signature": "<the text of the package's .minisig file>"}}}
// `notes` and `pub_date` may be missing or null; the package address must be HTTPS and name a
// file; `size` is the package's length in bytes, which its download must have exactly.
struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string file_name;  // the last part of the address's path, as the address spells it
    std::uint64_t size = 0;
    std::string signature;
};

// This build's key under "platforms" ("linux-x86_64", "windows-x86_64", ...).
std::string update_platform();

Result<UpdateManifest> parse_update_manifest(std::string_view body, std::string_view platform);

// The trusted comment the package's signature must carry: "quillon <version> <file name>"
// (`minisign -S -t` writes it). Being signed, it ties the signature to the version offered and
// its file, so that an older signed package cannot be passed off as this update.
std::string update_trusted_comment(const UpdateManifest& manifest);

}  // namespace quillon
