/*
 * Tests where the server catalogue file lives and how `load_servers` and `save_servers` handle it.
 * Each test gets its own folder, made in SetUp and deleted in TearDown, so no file from one test
 * reaches another. Loads treat a missing file as an empty list but report malformed content, or a
 * folder in the file's place, with the file's path first. Saves create missing folders, write
 * through a sibling `servers.json.tmp`, and leave the old file untouched when they fail.
 */
#include "servers/catalogue.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class CatalogueStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder from `fresh_test_folder` is created here, parents included, so every test
        // starts with an existing, empty root.
        root_ = quillon::testing::fresh_test_folder("store");
        fs::create_directories(root_);
    }
    // `remove_all` takes the whole tree, including any folder a test put where the temporary file
    // would go.
    void TearDown() override { fs::remove_all(root_); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // Binary mode, so the exact bytes of `format_servers` are compared with no newline
        // translation.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write(const fs::path& path, const std::string& text) {
        // The temporary stream truncates any old content and closes at the end of the statement,
        // so the file is complete before the next step reads it.
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path root_;
};

// One record has a key path, the other uses the agent with no key path and a non-default port, so
// both states of the optional field go through save and load.
const std::vector<Server> two_servers = {
    {"a1", "web", "web01", 22, "root", AuthMethod::Key, "/keys/web01"},
    {"b2", "db", "db01", 2222, "postgres", AuthMethod::Agent, std::nullopt},
};

}  // namespace

TEST_F(CatalogueStore, PathIsServersJsonInTheConfigFolder) {
    auto path = servers_path(Paths{root_ / "com.ostrand.quillon", "/home/x", "/tmp"});
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, root_ / "com.ostrand.quillon" / "servers.json");
    // A default `Paths` yields no catalogue path, so callers must handle the empty result.
    EXPECT_FALSE(servers_path(Paths{}));
}

TEST_F(CatalogueStore, MissingFileIsAnEmptyList) {
    // Neither a missing file nor a missing parent folder is an error.
    for (const fs::path& path : {root_ / "servers.json", root_ / "not" / "yet" / "servers.json"}) {
        auto servers = load_servers(path);
        ASSERT_TRUE(servers) << servers.error();
        EXPECT_TRUE(servers->empty());
    }
}

TEST_F(CatalogueStore, SaveCreatesFoldersAndReplacesTheFileWhole) {
    const fs::path path = root_ / "config" / "com.ostrand.quillon" / "servers.json";
    // Three missing folders are created, and an empty list is written as exactly `[]`.
    ASSERT_TRUE(save_servers(path, {}));
    EXPECT_EQ(read(path), "[]");

    // A temporary file left by an earlier failed save does not get in the way.
    write(root_ / "config" / "com.ostrand.quillon" / "servers.json.tmp", "stale");
    ASSERT_TRUE(save_servers(path, two_servers));
    EXPECT_EQ(read(path), format_servers(two_servers));
    EXPECT_FALSE(fs::exists(path.parent_path() / "servers.json.tmp"));
    // Only `servers.json` remains: the stale temporary file was replaced and then renamed away.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

    auto back = load_servers(path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, two_servers);
}

TEST_F(CatalogueStore, FailedSaveLeavesTheFileAsItWas) {
    const fs::path path = root_ / "servers.json";
    ASSERT_TRUE(save_servers(path, two_servers));
    const std::string before = read(path);

    // The temporary file cannot be created: a folder holds its name.
    fs::create_directory(root_ / "servers.json.tmp");
    // A folder at the temporary name makes the save fail before `servers.json` is touched.
    auto blocked = save_servers(path, {});
    ASSERT_FALSE(blocked);
    // Save errors carry only the system's reason, not the path, unlike load errors.
    EXPECT_EQ(blocked.error().find(root_.string()), std::string::npos)
        << "no path prefix: " << blocked.error();
    EXPECT_FALSE(blocked.error().empty());
    EXPECT_EQ(read(path), before);

    // The folder cannot be created: a file holds its parent's name.
    write(root_ / "plain-file", "x");
    auto no_folder = save_servers(root_ / "plain-file" / "app" / "servers.json", {});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Not a directory");
}

TEST_F(CatalogueStore, UnreadableFileFailsWithItsPath) {
    const fs::path path = root_ / "servers.json";
    struct Case {
        std::string content;
        std::string expected;  // after "{path}: "
    };
    const std::vector<Case> cases = {
        {"", "parse error at line 1, column 1: "},
        {"[{\"id\": \"a\"", "parse error at line 1, column 12: "},
        {"{\"servers\": []}", "expected an array of servers, got object"},
    };
    for (const Case& c : cases) {
        write(path, c.content);
        auto servers = load_servers(path);
        ASSERT_FALSE(servers) << c.content;
        const std::string prefix = path.string() + ": " + c.expected;
        // Only the prefix is compared, because the parser's own detail follows it.
        EXPECT_EQ(servers.error().substr(0, prefix.size()), prefix) << servers.error();
    }

    fs::remove(path);
    // Here the path exists but is a folder, which must not count as a missing file.
    fs::create_directory(path);
    auto folder = load_servers(path);
    ASSERT_FALSE(folder) << "a folder in the file's place is not an empty catalogue";
    EXPECT_EQ(folder.error().rfind(path.string() + ": ", 0), 0u) << folder.error();
}
