/*
 * Versions are parsed and ordered by the rules of semantic versioning, and an update manifest is
 * read from JSON text. parse_update_manifest picks the entry for one platform key and returns
 * either the manifest's fields or exactly one reason text. The manifest helpers build bodies as
 * strings, so each refusal case changes a single field of an otherwise good manifest.
 * update_trusted_comment is checked on the parsed results, and update_platform on the running
 * build.
 */
#include "platform/update_manifest.h"

#include "core/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

// Any version that fails to parse is recorded as a failure. The helper then returns 0, which also
// fails the ordering check that called it.
int compare(const std::string& a, const std::string& b) {
    const auto x = parse_version(a), y = parse_version(b);
    EXPECT_TRUE(x) << a;
    EXPECT_TRUE(y) << b;
    return x && y ? compare_versions(*x, *y) : 0;
}

// Numbers compare as numbers, so 0.1.10 is above 0.1.7. A pre-release is below its release.
// Pre-release identifiers made of digits compare numerically (beta.2 is below beta.11) and sit
// below alphanumeric ones (alpha.1 is below alpha.beta). A shorter list of identifiers with the
// same start is lower (alpha is below alpha.1), and other identifiers compare as text.
TEST(Versions, CompareAsSemanticVersionsWithPreReleasesBelowTheirRelease) {
    // Each version is lower than the next.
    const std::vector<std::string> ascending = {"0.1.6",
                                                "0.1.7",
                                                "0.1.10",
                                                "0.2.0",
                                                "1.0.0-alpha",
                                                "1.0.0-alpha.1",
                                                "1.0.0-alpha.beta",
                                                "1.0.0-beta",
                                                "1.0.0-beta.2",
                                                "1.0.0-beta.11",
                                                "1.0.0-rc.1",
                                                "1.0.0",
                                                "1.2.0",
                                                "1.10.0",
                                                "2.0.0",
                                                "10.0.0"};
    // Each adjacent pair is checked in both directions, so the comparison must also be
    // antisymmetric, not only ordered.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(compare(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare(ascending[i + 1], ascending[i]), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_EQ(compare("1.2.0", "1.2.0"), 0);
    // A leading "v" is accepted and ignored.
    EXPECT_EQ(compare("v1.2.0", "1.2.0"), 0);
    EXPECT_EQ(compare("1.2.0+build.7", "1.2.0+other"), 0);  // build metadata is not compared
    EXPECT_EQ(compare("1.2.0-rc.1+x", "1.2.0-rc.1"), 0);
}

// These must fail to parse: fewer or more than three numbers; leading zeros in a number or in a
// numeric pre-release identifier; an empty pre-release, build part or identifier; characters other
// than letters, digits and hyphens; letters in place of numbers; a leading minus; a trailing
// space; and a number too large to hold, since twenty nines exceed even a 64-bit unsigned integer.
TEST(Versions, RefuseWhatIsNoSemanticVersion) {
    for (const char* bad :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
          "a.b.c", "1.2.x", "-1.2.3", "1.2.3 ", "1.2.3-a_b", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

// Multi-line signature text that the parser must pass through unchanged, newlines included.
const std::string signature_text = "untrusted comment: signature\nRUQ...\ntrusted comment: t\nAAA...\n";

// version is spliced in as raw JSON. The default is a quoted string, while an unquoted argument
// such as 12 makes the version a number.
std::string manifest_with(const std::string& platforms, const std::string& version = "\"1.2.0\"") {
    return R"({"version": )" + version +
           R"(, "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z", "platforms": )" + platforms + "}";
}

// The entry for the other platform is ignored. file_name is the last segment of the URL's path,
// with the query dropped. The size must survive exactly. Json(...).dump() escapes the signature's
// newlines so that it parses back equal.
TEST(UpdateManifest, ReadsTheEntryOfThisPlatform) {
    const std::string entry =
        R"({"url": "https://u.test/1.2.0/q.tar.gz?from=feed", "size": 41234567, "signature": )" +
        Json(signature_text).dump() + "}";
    auto manifest = parse_update_manifest(
        manifest_with(
            R"({"windows-x86_64": {"url": "https://u.test/q.zip", "signature": "s"}, "linux-x86_64": )" +
            entry + "}"),
        "linux-x86_64");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.2.0");
    EXPECT_EQ(manifest->notes, "Fixes");
    EXPECT_EQ(manifest->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(manifest->url, "https://u.test/1.2.0/q.tar.gz?from=feed");
    EXPECT_EQ(manifest->file_name, "q.tar.gz");
    EXPECT_EQ(manifest->size, 41234567u);
    EXPECT_EQ(manifest->signature, signature_text);
    // The trusted comment joins a fixed prefix, the version and the package's file name with
    // single spaces.
    EXPECT_EQ(update_trusted_comment(*manifest), "quillon 1.2.0 q.tar.gz");

    // notes set to null and a missing pub_date both give empty optionals. A URL path of "/a" gives
    // the file name "a".
    auto bare = parse_update_manifest(
        R"({"version": "2.0.0-rc.1", "notes": null, "platforms": {"linux-x86_64": {"url": "https://u.test/a", "size": 1, "signature": "s"}}})",
        "linux-x86_64");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->notes);
    EXPECT_FALSE(bare->pub_date);
    EXPECT_EQ(update_trusted_comment(*bare), "quillon 2.0.0-rc.1 a");
}

// Each body is wrong in one way and must fail with that reason. Unbalanced JSON is simply invalid,
// while nesting beyond 64 levels gets its own reason. A version that is a number counts as no
// version at all. A URL whose path ends in "/" names no file even when its query looks like a file
// name. A size of zero, a negative, a fraction or a string all count as no size. A missing or
// empty signature is "missing", while a signature that is not a string is "malformed".
TEST(UpdateManifest, RefusesBadManifestsWithTheirReason) {
    struct Case {
        std::string body;
        std::string error;
    };
    const std::string good_entry = R"({"url": "https://u.test/q.tar.gz", "size": 100, "signature": "s"})";
    const auto with_entry = [](const std::string& entry) {
        return manifest_with(R"({"linux-x86_64": )" + entry + "}");
    };
    const std::vector<Case> cases = {
        {"<html>Not found</html>", "the update manifest is not valid JSON"},
        {"", "the update manifest is not valid JSON"},
        {R"({"version": "1.2.0", "platforms": {})", "the update manifest is not valid JSON"},
        {"[1, 2]", "the update manifest is not a JSON object"},
        {R"({"version": "1.2.0", "notes": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
         "the update manifest is nested deeper than 64 levels"},
        {R"({"platforms": {"linux-x86_64": )" + good_entry + "}}", "the update manifest has no version"},
        {manifest_with("{\"linux-x86_64\": " + good_entry + "}", "12"), "the update manifest has no version"},
        {manifest_with("{\"linux-x86_64\": " + good_entry + "}", "\"latest\""),
         "the update manifest's version \"latest\" is not a semantic version"},
        {R"({"version": "1.2.0"})", "the update manifest lists no platforms"},
        {manifest_with(R"({"windows-x86_64": )" + good_entry + "}"),
         "the update manifest has no package for linux-x86_64"},
        {with_entry(R"({"size": 100, "signature": "s"})"),
         "the update manifest has no package address for linux-x86_64"},
        {with_entry(R"({"url": "http://u.test/q.tar.gz", "size": 100, "signature": "s"})"),
         "the update package's address is not HTTPS"},
        {with_entry(R"({"url": "https://u.test", "size": 100, "signature": "s"})"),
         "the update package's address names no file"},
        {with_entry(R"({"url": "https://u.test/files/?q.tar.gz", "size": 100, "signature": "s"})"),
         "the update package's address names no file"},
        {with_entry(R"({"url": "https://u.test/q.tar.gz", "signature": "s"})"),
         "the update manifest gives no package size for linux-x86_64"},
        {with_entry(R"({"url": "https://u.test/q.tar.gz", "size": 0, "signature": "s"})"),
         "the update manifest gives no package size for linux-x86_64"},
        {with_entry(R"({"url": "https://u.test/q.tar.gz", "size": -5, "signature": "s"})"),
         "the update manifest gives no package size for linux-x86_64"},
        {with_entry(R"({"url": "https://u.test/q.tar.gz", "size": 1.5, "signature": "s"})"),
         "the update manifest gives no package size for linux-x86_64"},
        {with_entry(R"({"url": "https://u.test/q.tar.gz", "size": "100", "signature": "s"})"),
         "the update manifest gives no package size for linux-x86_64"},
        {with_entry(R"({"url": "https://u.test/q.tar.gz", "size": 100})"),
         "the update's signature is missing"},
        {with_entry(R"({"url": "https://u.test/q.tar.gz", "size": 100, "signature": ""})"),
         "the update's signature is missing"},
        {with_entry(R"({"url": "https://u.test/q.tar.gz", "size": 100, "signature": 7})"),
         "the update's signature is malformed"},
        {R"({"version": "1.2.0", "notes": 5, "platforms": {"linux-x86_64": )" + good_entry + "}}",
         "the update manifest's notes is not a text"},
    };
    // ASSERT_FALSE stops at a case that parsed, before error() would be read from a successful
    // result.
    for (const Case& c : cases) {
        auto manifest = parse_update_manifest(c.body, "linux-x86_64");
        ASSERT_FALSE(manifest) << c.body;
        EXPECT_EQ(manifest.error(), c.error) << c.body;
    }
}

// On any other build the only requirement is that the key is not empty.
TEST(UpdateManifest, ThisBuildsPlatformKey) {
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(update_platform(), "linux-x86_64");
#else
    EXPECT_FALSE(update_platform().empty());
#endif
}

}  // namespace
}  // namespace quillon
