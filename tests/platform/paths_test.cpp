// The private folder that holds temporary copies of a server's files: where it is, and that a
// folder someone else could enter, swap or own is refused rather than used.
#include "platform/paths.h"

#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace quillon;
using namespace quillon::testing;
namespace fs = std::filesystem;

namespace {

// Masking with 07777 keeps the set-user-ID, set-group-ID and sticky bits as well as the
// permissions, so 01777 can be told from 0777. lstat reads the path itself, so a link reports its
// own mode and not its target's. The result is 0 when nothing is there, and the test reads 0 as
// "do not check".
std::uint32_t mode_of(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Each test gets its own fresh root folder, which is removed with everything in it afterwards.
class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fresh_test_folder("private");
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

// A missing folder is created with 0700 and an existing 0700 folder is accepted. A folder with any
// wider mode, a link, or a file is refused with its path followed by the reason, and it keeps the
// mode it had. 01777 gets the same "entered" message as 0755, so the check is about access by
// others, not about the sticky bit.
TEST_F(PrivateFolder, IsMadeForThisUserAloneAndAnythingElseFoundThereIsRefusedUnchanged) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;  // what is there before
        std::string error;                             // after the folder's path; empty: accepted
        std::uint32_t mode;  // the mode found afterwards (of the link itself for a link)
    };
    const std::vector<Case> cases = {
        {"nothing there", [](const fs::path&) {}, "", 0700},
        {"a private folder of ours", [](const fs::path& p) { ::mkdir(p.c_str(), 0700); }, "", 0700},
        {"a folder others may enter",
         [](const fs::path& p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 0755);
         },
         " may be entered by other users, so it cannot hold private copies", 0755},
        {"a folder others may write",
         [](const fs::path& p) {
             ::mkdir(p.c_str(), 0700);
             ::chmod(p.c_str(), 01777);
         },
         " may be entered by other users, so it cannot hold private copies", 01777},
        {"a link to a private folder",
         [this](const fs::path& p) {
             ::mkdir((root_ / "elsewhere").c_str(), 0700);
             // The link points at a folder that would itself be accepted, so the refusal rests
             // only on the path being a link. Its expected mode of 0777 comes from lstat, which on
             // Linux reports a link's own mode that way.
             fs::create_directory_symlink(root_ / "elsewhere", p);
         },
         " is a link, so it cannot hold private copies", 0777},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; },
         " is not a folder, so it cannot hold private copies", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = root_ / "copies";
        // Each case starts from nothing. The previous case's folder or link, and its link target,
        // are cleared first.
        fs::remove_all(folder);
        fs::remove_all(root_ / "elsewhere");
        c.prepare(folder);
        const auto made = make_private_folder(folder);
        if (c.error.empty()) {
            EXPECT_TRUE(made) << made.error();
        } else {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), folder.string() + c.error);
        }
        // The file case leaves its mode at 0 because the mode a std::ofstream creates depends on
        // the umask.
        if (c.mode != 0) {
            EXPECT_EQ(mode_of(folder), c.mode) << std::oct << mode_of(folder);
        }
    }
}

// Only root can chown. The folder keeps mode 0700, so the refusal comes from its owner being
// another uid, not from its permissions.
TEST_F(PrivateFolder, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const fs::path folder = root_ / "copies";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    const auto made = make_private_folder(folder);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), folder.string() + " belongs to another user, so it cannot hold private copies");
}

// When the parent is missing, the error is the system's own text for no such file or directory,
// with no folder-path prefix, unlike the refusals above.
TEST_F(PrivateFolder, AMissingParentGivesTheSystemsText) {
    const auto made = make_private_folder(root_ / "missing" / "copies");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// default_paths().temp uses "quillon" under XDG_RUNTIME_DIR only when the variable holds an
// absolute path to an existing folder that is not a link and is private to this user. Unset,
// empty, relative, shared, linked or missing values all fall back to the temporary folder with the
// effective uid appended. For uid 1000 that gives "quillon-1000".
TEST_F(PrivateFolder, LivesInTheRuntimeFolderWhenThatIsOursElseInTheTemporaryFolderByUserId) {
    // The value is copied into an optional before any setenv call, because setenv may invalidate
    // the pointer getenv returned. It is put back at the end so that later tests see the
    // environment they started with.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> runtime_before =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    const fs::path fallback = fs::temp_directory_path() / ("quillon-" + std::to_string(::geteuid()));
    const fs::path runtime = root_ / "runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const fs::path shared = root_ / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path linked = root_ / "linked";
    // The link points at a folder that is valid and private, so only its being a link can cause
    // the fallback.
    fs::create_directory_symlink(runtime, linked);

    struct Case {
        std::optional<std::string> runtime_dir;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {runtime.string(), runtime / "quillon"},
        {std::nullopt, fallback},
        {"", fallback},
        {"relative/run", fallback},
        {shared.string(), fallback},
        {linked.string(), fallback},
        {(root_ / "missing").string(), fallback},
    };
    for (const Case& c : cases) {
        if (c.runtime_dir) {
            ::setenv("XDG_RUNTIME_DIR", c.runtime_dir->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(default_paths().temp, c.expected) << c.runtime_dir.value_or("(unset)");
    }
    // The variable is restored even when cases failed, because EXPECT_EQ does not leave the test
    // early.
    if (runtime_before) {
        ::setenv("XDG_RUNTIME_DIR", runtime_before->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
