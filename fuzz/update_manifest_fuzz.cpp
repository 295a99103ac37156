// Feeds arbitrary bytes to the update manifest reader, then the version and signature readers
// that its fields go to. Besides crashes and undefined behaviour it checks what the updater
// relies on: an accepted manifest has a semantic version, an HTTPS package address naming a
// file, a package size and a signature, and versions compare as an order (reflexive and antisymmetric).

#include "core/text.h"
#include "platform/minisign.h"
#include "platform/update_manifest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace quillon;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "update_manifest_fuzz: %s\n", what);
    std::abort();
}

template <class T>
void check_error(const Result<T>& result) {
    if (!result)
        require(!result.error().empty() && is_valid_utf8(result.error()), "error text empty or not UTF-8");
}

int sign(int n) { return (n > 0) - (n < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    auto manifest = parse_update_manifest(body, "linux-x86_64");
    check_error(manifest);
    if (manifest) {
        require(parse_version(manifest->version).has_value(), "accepted version is not semantic");
        require(manifest->url.starts_with("https://"), "accepted address is not HTTPS");
        require(!manifest->file_name.empty() && manifest->file_name.find('/') == std::string::npos,
                "accepted address names no file");
        require(manifest->size > 0, "accepted manifest without a package size");
        require(!manifest->signature.empty(), "accepted manifest without a signature");
        check_error(parse_minisign_signature(manifest->signature));
    }
    check_error(parse_minisign_signature(body));
    check_error(parse_minisign_public_key(body));

    // Two versions from one input: the text before and after its first line feed.
    const std::size_t cut = body.find('\n');
    const auto a = parse_version(body.substr(0, cut));
    if (a) require(compare_versions(*a, *a) == 0, "a version differs from itself");
    if (a && cut != std::string_view::npos) {
        if (const auto b = parse_version(body.substr(cut + 1)))
            require(sign(compare_versions(*a, *b)) == -sign(compare_versions(*b, *a)),
                    "comparison not antisymmetric");
    }
    return 0;
}
