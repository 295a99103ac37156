// The tar stream tracker against archives of the real `tar` in each of its formats: an archive
// cut anywhere and unpacked by `tar` leaves exactly the one partial file the tracker names.
#include "files/tree_transfer.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Regular files under `copy` whose bytes differ from those under `original`.
std::set<std::string> partial_files(const fs::path& original, const fs::path& copy) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        const std::string relative = fs::relative(entry.path(), copy).string();
        if (read_all(entry.path()) != read_all(original / relative)) out.insert(relative);
    }
    return out;
}

}  // namespace

TEST(TarEntryTracker, NamesThePartialFileOfAnArchiveCutAnywhere) {
    const fs::path root = quillon::testing::fresh_test_folder("tar");
    const fs::path source = root / "source";
    const std::string long_name =
        std::string(60, 'n') + "/" + std::string(60, 'o') + "/" + std::string(40, 'm');
    std::mt19937 generator(5);
    const auto bytes = [&](std::size_t size) {
        std::string out(size, '\0');
        for (char& c : out) c = static_cast<char>(generator());
        return out;
    };
    write_all(source / "d" / "a", bytes(1000));
    write_all(source / "d" / "empty", "");
    write_all(source / "d" / long_name, bytes(3000));
    write_all(source / "d" / "exact", bytes(1024));
    fs::create_symlink("a", source / "d" / "link");

    for (const std::string format : {"gnu", "pax", "ustar"}) {
        SCOPED_TRACE(format);
        const fs::path archive = root / (format + ".tar");
        ASSERT_EQ(
            shell("tar --format=" + format + " -cf " + archive.string() + " -C " + source.string() + " d"),
            0);
        const std::string whole = read_all(archive);
        std::set<std::string> named;
        for (std::size_t cut = 0; cut <= whole.size(); cut += (cut % 512 == 0 ? 100 : 412)) {
            SCOPED_TRACE(cut);
            TarEntryTracker tracker;
            // In uneven pieces, as a stream arrives.
            for (std::size_t at = 0; at < cut; at += 700)
                tracker.feed(std::span(reinterpret_cast<const std::uint8_t*>(whole.data()) + at,
                                       std::min<std::size_t>(700, cut - at)));
            const fs::path out = root / "out";
            fs::remove_all(out);
            fs::create_directories(out);
            write_all(root / "cut.tar", whole.substr(0, cut));
            (void)shell("tar -xf " + (root / "cut.tar").string() + " -C " + out.string());
            const auto partial = partial_files(source, out);
            const auto incomplete = tracker.incomplete_file();
            EXPECT_EQ(partial, incomplete ? std::set<std::string>{*incomplete} : std::set<std::string>{});
            if (incomplete) named.insert(*incomplete);
        }
        // The cuts fell inside every file with content.
        EXPECT_TRUE(named.count("d/a") && named.count("d/exact")) << named.size();
        // Past 100 characters: a GNU long name, a pax path, or ustar's prefix and name.
        EXPECT_TRUE(named.count("d/" + long_name));
    }
    fs::remove_all(root);
}

TEST(TarEntryTracker, APathOutsideTheFolderIsNeverNamed) {
    // A header for "../x" of 10 bytes, cut inside its content.
    std::string header(512, '\0');
    header.replace(0, 4, "../x");
    header.replace(124, 11, "00000000012");
    header[156] = '0';
    TarEntryTracker tracker;
    tracker.feed(std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
    tracker.feed(std::span(reinterpret_cast<const std::uint8_t*>("abc"), 3));
    EXPECT_EQ(tracker.incomplete_file(), std::nullopt);

    header.replace(0, 4, "/abs");
    TarEntryTracker absolute;
    absolute.feed(std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
    EXPECT_EQ(absolute.incomplete_file(), std::optional<std::string>("abs"));
}
