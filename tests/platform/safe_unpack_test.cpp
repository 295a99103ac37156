/*
 * These tests cover unpack_archive, which extracts a .tar.gz whose entries all sit under one top
 * folder and makes that folder's contents the destination itself. Each fixture builds its archives
 * with the support writer inside a fresh test folder. Every refusal is checked for its exact
 * message, for leaving no destination behind, and for writing nothing where the bad entry would
 * have landed. link_stays_inside is tested on its own, as the path arithmetic behind the link
 * refusals.
 */
#include "platform/safe_unpack.h"
#include "support/archive_writer.h"
#include "support/file_text.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillon {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::file_entry;
using testing::folder_entry;
using testing::hardlink_entry;
using testing::symlink_entry;

class SafeUnpackTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testing::fresh_test_folder("unpack");
        // Deep enough that "../" names have somewhere inside the test's folder to land.
        fs::create_directories(folder / "a" / "b");
        // The archive sits one level above the destination's parent, so a hard link that climbs
        // two levels out of the top folder could reach it.
        archive = folder / "a" / "package.tar.gz";
        destination = folder / "a" / "b" / "new";
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder, archive, destination;
};

// The top folder "quillon-1.2.0/" is dropped, so its entries appear directly under the
// destination. A leading "./" on an entry name is accepted. The owner execute bit survives. A
// symlink is written with its target text unchanged ("../quillon" reads back as is). The link
// "same" must resolve to the readme through "./" parts, and the hard link must give the same
// content as its source.
TEST_F(SafeUnpackTest, UnpacksTheTopFolderWithFilesModesAndInsideLinks) {
    ASSERT_TRUE(testing::write_tar_gz(
        archive, {
                     folder_entry("quillon-1.2.0/"),
                     file_entry("quillon-1.2.0/quillon", "#!/bin/sh\necho 1.2.0\n", 0755),
                     folder_entry("quillon-1.2.0/share/"),
                     file_entry("./quillon-1.2.0/share/readme.txt", "hello"),
                     symlink_entry("quillon-1.2.0/share/run", "../quillon"),
                     symlink_entry("quillon-1.2.0/same", "./share/./readme.txt"),
                     hardlink_entry("quillon-1.2.0/copy", "quillon-1.2.0/quillon"),
                 }));
    auto unpacked = unpack_archive(archive, destination);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(testing::read_file(destination / "quillon"), "#!/bin/sh\necho 1.2.0\n");
    EXPECT_NE(fs::status(destination / "quillon").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(testing::read_file(destination / "share" / "readme.txt"), "hello");
    EXPECT_EQ(fs::read_symlink(destination / "share" / "run"), "../quillon");
    EXPECT_EQ(testing::read_file(destination / "same"), "hello");
    EXPECT_EQ(testing::read_file(destination / "copy"), testing::read_file(destination / "quillon"));
}

TEST_F(SafeUnpackTest, RefusesEntriesThatClimbOutAndLeavesNothingBehind) {
    struct Case {
        const char* what;
        ArchiveEntry bad;
        std::string error;
        fs::path would_land;  // where the entry would have been written
    };
    // The top folder "q" becomes the destination, so top / "up" is where the link "q/up" would
    // have been written.
    const fs::path top = destination;  // "q/" is unpacked as `destination`
    const std::vector<Case> cases = {
        {"parent", file_entry("q/../../escaped", "x"),
         "the update archive's entry \"q/../../escaped\" climbs out of its folder",
         folder / "a" / "b" / "escaped"},
        {"leading parent", file_entry("../escaped", "x"),
         "the update archive's entry \"../escaped\" climbs out of its folder",
         folder / "a" / "b" / "escaped"},
        {"absolute", file_entry((folder / "absolute").string(), "x"),
         "the update archive's entry \"" + (folder / "absolute").string() + "\" has an absolute path",
         folder / "absolute"},
        {"symlink up", symlink_entry("q/up", "../../.."),
         "the update archive's link \"q/up\" points out of its folder", top / "up"},
        {"symlink absolute", symlink_entry("q/etc", "/etc"),
         "the update archive's link \"q/etc\" points out of its folder", top / "etc"},
        {"symlink deep up", symlink_entry("q/d/e/link", "../../../x"),
         "the update archive's link \"q/d/e/link\" points out of its folder", top / "d"},
        {"hardlink out", hardlink_entry("q/passwd", "/etc/passwd"),
         "the update archive's link \"q/passwd\" points out of its folder", top / "passwd"},
        {"hardlink up", hardlink_entry("q/h", "q/../../package.tar.gz"),
         "the update archive's link \"q/h\" points out of its folder", top / "h"},
        {"other folder", file_entry("other/file", "x"),
         "the update archive's entry \"other/file\" is outside its folder \"q\"",
         folder / "a" / "b" / "other"},
        {"special file", ArchiveEntry{"q/fifo", ArchiveEntry::Kind::Fifo, {}, 0644},
         "the update archive's entry \"q/fifo\" is not a file, folder or link", top / "fifo"},
    };
    // Each archive puts a good file before the bad entry and another after it. The expectations
    // require that reaching the bad entry fails the whole unpack, that the already written
    // "q/quillon" goes with the removed destination, and that nothing after the bad entry is
    // written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good entry first: it is written, then removed again with the whole folder.
        ASSERT_TRUE(testing::write_tar_gz(archive, {folder_entry("q/"), file_entry("q/quillon", "ok", 0755),
                                                    c.bad, file_entry("q/after", "later")}));
        auto unpacked = unpack_archive(archive, destination);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error(), c.error);
        EXPECT_FALSE(fs::exists(destination));
        // symlink_status is used so that a dangling link left at that spot is also caught.
        // fs::exists would follow it and miss it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.would_land)));
        // /etc/passwd still has content, so the hard-link cases neither replaced nor truncated the
        // file they named.
        EXPECT_EQ(testing::read_file("/etc/passwd").empty(), false);
    }
}

// A loose file at the top and an empty archive each get their own reason. Bytes that are not gzip
// are refused too, but their message is not pinned.
TEST_F(SafeUnpackTest, RefusesArchivesThatAreNotOneFolder) {
    struct Case {
        std::vector<ArchiveEntry> entries;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{file_entry("quillon", "x")}, "the update archive's entry \"quillon\" is not in a folder"},
        {{}, "the update archive is empty"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testing::write_tar_gz(archive, c.entries));
        auto unpacked = unpack_archive(archive, destination);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error(), c.error);
        EXPECT_FALSE(fs::exists(destination));
    }
    std::ofstream(archive, std::ios::binary) << "not an archive at all";
    auto garbage = unpack_archive(archive, destination);
    ASSERT_FALSE(garbage);
    EXPECT_FALSE(fs::exists(destination));
}

// The target is resolved from the link's own folder, and a link may climb as far as the top folder
// but no further. "a/b/link" to "../c" ends at "a/c". "a/link" to ".." is the top itself. From
// "a", "x/../../../y" goes to "a/x", then "a", then the top, then above it. An absolute target and
// an empty target are refused.
TEST(SafeUnpack, LinkTargetsAreResolvedInsideTheFolder) {
    EXPECT_TRUE(link_stays_inside("a/b/link", "../c"));
    EXPECT_TRUE(link_stays_inside("link", "x/y"));
    EXPECT_TRUE(link_stays_inside("a/link", ".."));
    EXPECT_FALSE(link_stays_inside("link", ".."));
    EXPECT_FALSE(link_stays_inside("a/link", "../.."));
    EXPECT_FALSE(link_stays_inside("a/link", "x/../../../y"));
    EXPECT_FALSE(link_stays_inside("a/link", "/usr/bin"));
    EXPECT_FALSE(link_stays_inside("a/link", ""));
}

}  // namespace
}  // namespace quillon
