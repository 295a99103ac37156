// The normal form in which a path is deleted.
#include "files/file_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillon;

// The expected forms come from the text alone: "/srv/link/" loses only its slash, as no link is
// resolved. A ".." above the root vanishes, but a leading ".." of a relative path is kept. Names
// like "..." and ".hidden" stay ordinary names.
TEST(NormalizeRemotePath, CollapsesSlashesDotsAndParentsByTheTextAlone) {
    struct Case {
        std::string path, normal;
    };
    // Trace of "x/../../y": "x" is cancelled by the first "..", the second has nothing left to
    // cancel and stays, giving "../y". A relative path that cancels to nothing becomes ".".
    const std::vector<Case> cases = {
        {"", ""},
        {"/", "/"},
        {"//", "/"},
        {"/.", "/"},
        {"//.", "/"},
        {"/./", "/"},
        {"/..", "/"},
        {"/../..", "/"},
        {"/x/..", "/"},
        {"/x/../", "/"},
        {"/x/y/../..", "/"},
        {".", "."},
        {"./", "."},
        {"x/..", "."},
        {"x/../", "."},
        {"./x/..//", "."},
        {"..", ".."},
        {"../x", "../x"},
        {"../../x/..", "../.."},
        {"x/../../y", "../y"},
        {"/srv/data", "/srv/data"},
        {"/srv/data/", "/srv/data"},
        {"/srv//data///", "/srv/data"},
        {"/srv/./data/.", "/srv/data"},
        {"/srv/link/", "/srv/link"},
        {"/srv/old/../new", "/srv/new"},
        {"/../srv", "/srv"},
        {"rel/a b/", "rel/a b"},
        {"/srv/...", "/srv/..."},
        {"/srv/.hidden/", "/srv/.hidden"},
    };
    // The quoted input names the failing case, so an empty path still shows in the message.
    for (const Case& c : cases) EXPECT_EQ(normalize_remote_path(c.path), c.normal) << "'" << c.path << "'";
}
