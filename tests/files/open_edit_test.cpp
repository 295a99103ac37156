// Which local copies count as text, what a server's name becomes on this machine, the names of
// copies beside a file, when the edit watcher uploads, and when it stops.
#include "commands/app_state.h"
#include "core/events.h"
#include "files/open_edit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <unistd.h>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

// Builds n plain ASCII bytes used as padding, so the byte under test lands at a chosen offset from
// the end of the 8192-byte sample; ascii(8191) plus one byte puts that byte at the last sampled
// position.
std::string ascii(std::size_t n) { return std::string(n, 'a'); }

TEST(TextDetection, ZeroBytesAndInvalidUtf8InTheFirst8192BytesMakeAFileBinary) {
    struct Case {
        const char* what;
        std::string sample;
        bool text;
    };
    // Only the first 8192 bytes are judged. A zero byte or a malformed sequence there makes the
    // file binary, and anything past the sample is ignored. A sequence cut short by the sample's
    // end or the file's end still counts as text if its bytes so far could begin a valid
    // character. For example, ascii(8190) plus a three-byte character leaves two of its bytes
    // inside the sample, which is accepted. The cut surrogate, overlong and out-of-range starts
    // fail because no later bytes could make them valid.
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"ascii", "127.0.0.1 localhost\n", true},
        {"two-, three- and four-byte characters", "\xc3\xa7 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"zero byte", std::string("a\0b", 3), false},
        {"zero byte as the 8192nd byte", ascii(8191) + std::string(1, '\0'), false},
        {"zero byte after the sample", ascii(8192) + std::string(1, '\0'), true},
        {"invalid byte",
         "a\xff"
         "b",
         false},
        {"invalid byte after the sample", ascii(8192) + "\xff", true},
        {"two-byte character cut by the sample's end", ascii(8191) + "\xc3\xa7", true},
        {"three-byte character cut after one byte", ascii(8191) + "\xe2\x82\xac", true},
        {"three-byte character cut after two bytes", ascii(8190) + "\xe2\x82\xac", true},
        {"four-byte character cut after three bytes", ascii(8189) + "\xf0\x9f\x98\x80", true},
        {"character ending exactly at the sample's end", ascii(8190) + "\xc3\xa7" + "\xff", true},
        {"short file ending inside a character", "abc\xe2\x82", true},
        {"cut character followed by more text",
         "\xe2\x82"
         "abc",
         false},
        {"cut surrogate", ascii(8190) + "\xed\xa0", false},
        {"cut overlong", ascii(8190) + "\xe0\x80", false},
        {"cut above U+10FFFF", ascii(8190) + "\xf4\x90", false},
        {"lone continuation byte at the end", ascii(8191) + "\x80", false},
        {"byte that never starts a character", ascii(8191) + "\xc0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(looks_like_text(c.sample), c.text) << c.what;
}

// Reserved device names such as CON, NUL, AUX, COM1 and LPT9 get a leading underscore whatever
// their case, their extension or spaces before the extension, while COM0 and longer words such as
// console keep their names.
TEST(SafeFileName, AServersNameBecomesOneComponentThatNamesTheSameFileEverywhere) {
    struct Case {
        std::string name;
        std::string local;
    };
    // Each name maps to exactly one path component. Slashes, backslashes, NUL, control bytes
    // including 0x7f, and each of colon, question mark, angle brackets, pipe, star and double
    // quote become one underscore each. Trailing dots and spaces do too, so name. . ends in three
    // underscores. The empty name becomes one underscore, and . and .. become one underscore per
    // dot. Leading dashes and dots stay as they are.
    const std::vector<Case> cases = {
        {"notes.txt", "notes.txt"},
        {"-rf", "-rf"},
        {"--help", "--help"},
        {".bashrc", ".bashrc"},
        {"ünïcödé ✓.txt", "ünïcödé ✓.txt"},
        {"a/b", "a_b"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/", "_"},
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {std::string("a\0b", 3), "a_b"},
        {std::string("\0", 1), "_"},
        {"a\\b", "a_b"},
        {"..\\..\\x", ".._.._x"},
        {"line\nfeed\ttab\x7f", "line_feed_tab_"},
        {"c:x", "c_x"},
        {"file.txt:stream", "file.txt_stream"},
        {"what?<>|*\"", "what______"},
        {"name.", "name_"},
        {"name. .", "name___"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"nul", "_nul"},
        {"Com1.log", "_Com1.log"},
        {"LPT9", "_LPT9"},
        {"COM0", "COM0"},
        {"console", "console"},
        {"aux .txt", "_aux .txt"},
    };
    // The name is printed between quotes so that empty or whitespace names stay visible in a
    // failure message.
    for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.name), c.local) << "'" << c.name << "'";
}

TEST(CopyFileName, CopiesGoBeforeTheLastExtension) {
    struct Case {
        std::string name;
        int n;
        std::string copy;
    };
    // The marker goes before the last dot; an n of 1 writes just (copy) and higher values add the
    // number. A name whose only dot leads it, like .bashrc, has no extension, while a trailing dot
    // counts as an empty extension, so trailing. becomes trailing (copy).
    const std::vector<Case> cases = {
        {"notes.txt", 1, "notes (copy).txt"},
        {"notes.txt", 2, "notes (copy 2).txt"},
        {"archive.tar.gz", 1, "archive.tar (copy).gz"},
        {"Makefile", 1, "Makefile (copy)"},
        {".bashrc", 3, ".bashrc (copy 3)"},
        {"trailing.", 1, "trailing (copy)."},
    };
    for (const Case& c : cases) EXPECT_EQ(copy_file_name(c.name, c.n), c.copy) << c.name << " " << c.n;
}

// Builds a snapshot whose write time is the given number of seconds after the clock's epoch and
// whose size is the given byte count, so two snapshots differ when either number does.
FileSnapshot snap(int second, std::uintmax_t size) {
    return FileSnapshot{fs::file_time_type(std::chrono::seconds(second)), size};
}

TEST(EditWatcher, UploadsOnlyAChangeThatHeldStillForOneTickAndNeverRetriesIt) {
    struct Case {
        const char* what;
        std::vector<std::optional<FileSnapshot>> ticks;
        std::vector<bool> uploads;
    };
    const auto start = snap(1, 10);
    // Tracing the consecutive-saves case: (2,11), (3,12) and (4,12) each differ from the tick
    // before and are only recorded. The fourth tick repeats (4,12), which differs from start, so
    // it uploads. In the change-back case, start is recorded and then holds still, but it equals
    // what was last uploaded and is never sent.
    const std::vector<Case> cases = {
        {"untouched copy is never sent back", {start, start, start}, {false, false, false}},
        {"a save is recorded, then uploaded one tick later",
         {snap(2, 11), snap(2, 11), snap(2, 11)},
         {false, true, false}},
        {"saves on consecutive ticks wait for the last one",
         {snap(2, 11), snap(3, 12), snap(4, 12), snap(4, 12)},
         {false, false, false, true}},
        {"a new write time with the same size uploads", {snap(2, 10), snap(2, 10)}, {false, true}},
        {"a new size with the same write time uploads", {snap(1, 11), snap(1, 11)}, {false, true}},
        {"a change back to the last upload is not sent", {snap(2, 11), start, start}, {false, false, false}},
        {"a missing copy is never uploaded",
         {std::nullopt, std::nullopt, std::nullopt},
         {false, false, false}},
        {"a copy that reappears waits one tick",
         {std::nullopt, snap(2, 11), snap(2, 11)},
         {false, false, true}},
        {"after an upload (even a failed one) only a new change uploads",
         {snap(2, 11), snap(2, 11), snap(2, 11), snap(2, 11), snap(3, 11), snap(3, 11)},
         {false, true, false, false, false, true}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh state built from start twice, so an unchanged copy matches both
        // values and is never sent back.
        EditWatchState state{start, start};
        std::vector<bool> uploads;
        // One call per tick; a true return means an upload is due. The last case shows the state
        // moves past that snapshot whatever the upload's outcome, so the same snapshot is not
        // offered again.
        for (const auto& current : c.ticks) uploads.push_back(edit_watch_tick(state, current));
        EXPECT_EQ(uploads, c.uploads) << c.what;
    }
}

// Event sink that keeps only the names of emitted events, from broadcasts and targeted sends
// alike, so a check can count whether the watcher emitted anything.
class RecordingEvents : public EventSink {
public:
    void emit_all(const std::string& event, const nlohmann::ordered_json&) override {
        // Every access to events_ holds mutex_, so emits and count may run on different threads.
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    // The target is ignored; only the event name is recorded.
    void emit_to(const std::string&, const std::string& event, const nlohmann::ordered_json&) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

class WatchedCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id, so test processes running at the same time get
        // separate folders.
        dir_ = fs::temp_directory_path() / ("ql-watch-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        copy_ = dir_ / "copy.txt";
        // The temporary stream writes the 10 bytes of downloaded and closes at the end of the
        // statement; the snapshot check below relies on that size.
        std::ofstream(copy_) << "downloaded";
    }
    // Removes the folder with everything written into it, including bytes a case appended.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    fs::path copy_;
};

TEST_F(WatchedCopy, StopsAtTheFirstTickAfterItsSessionIsGone) {
    AppState state;
    RecordingEvents events;
    // The returned lookup searches the state again on every call, so a session removed mid-watch
    // is noticed on the next tick; a failed lookup yields nullptr.
    auto session_of = [&state](const std::string& id) -> SessionLookup {
        return [&state, id]() -> std::shared_ptr<const Session> {
            auto found = state.lookup_session(id);
            return found ? *found : nullptr;
        };
    };
    // Each run gets a fresh copy whose snapshot is taken from the file as it is now, so the
    // watcher starts with the file unchanged.
    const auto copy = [this] {
        return std::make_shared<EditedCopy>("s", "/r/copy.txt", copy_, take_snapshot(copy_), std::nullopt);
    };
    int ticks = 0;
    // The last argument runs once per tick, and returning false stops the watcher. With an unknown
    // session id the watcher stops after the first tick, so the count is 1.
    edit_watcher(session_of("no-such-session"), events, *copy(), [&] {
        ++ticks;
        return true;
    });
    EXPECT_EQ(ticks, 1);

    // A registered session keeps it going; it checks the session before every look at the copy.
    const std::string id = state.insert_session(std::make_shared<Session>());
    ticks = 0;
    edit_watcher(session_of(id), events, *copy(), [&] {
        // Removing the session during the fourth tick ends the watch before the copy is looked at
        // again, leaving the count at 4.
        if (++ticks == 4) state.remove_session(id);
        return true;
    });
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(events.count(), 0u) << "the untouched download is not sent back";

    // A watcher told to stop stops at once, session or not.
    const std::string kept = state.insert_session(std::make_shared<Session>());
    ticks = 0;
    // ++ticks < 3 is true for ticks 1 and 2 and false on the third, so the watcher stops there
    // while the session is still registered.
    edit_watcher(session_of(kept), events, *copy(), [&] { return ++ticks < 3; });
    EXPECT_EQ(ticks, 3);
}

TEST_F(WatchedCopy, SnapshotSeesWriteTimeAndSizeAndNothingForAMissingFile) {
    // A missing file yields no snapshot.
    EXPECT_FALSE(take_snapshot(dir_ / "missing"));
    const auto first = take_snapshot(copy_);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 10u);
    // Two snapshots of an unchanged file compare equal, which is how the watcher can tell that a
    // change has held still.
    EXPECT_EQ(take_snapshot(copy_), first);

    // Moving only the write time 5 seconds forward must change the snapshot, so a save that keeps
    // the size is still noticed.
    fs::last_write_time(copy_, first->modified + std::chrono::seconds(5));
    const auto touched = take_snapshot(copy_);
    ASSERT_TRUE(touched);
    EXPECT_NE(*touched, *first);
    EXPECT_EQ(touched->size, first->size);

    // Appending one byte takes the size from 10 to 11.
    std::ofstream(copy_, std::ios::app) << "!";
    const auto grown = take_snapshot(copy_);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->size, 11u);
}

}  // namespace
