#pragma once

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <string_view>

namespace quillon {

class EventSink;
struct Session;

// How many leading bytes of a file decide whether it is text.
inline constexpr std::size_t text_sample_size = 8192;

// True when `sample` (a file's first bytes) holds no zero byte and is valid UTF-8, where a
// multi-byte character cut off at the end of the sample still counts as valid.
bool looks_like_text(std::string_view sample);

// Hands a local file to the desktop: "app" when an application is associated with its type,
// else "text" (opened in the text editor) when it looks like text, else "explorer" (shown in
// the file manager). A file that opening would run (reveal_instead_of_opening, which only
// Windows answers yes) is shown in the file manager at once: "explorer". Fails with the error
// text of reading the file or of the fallback that could not start. Blocks on the disk and the
// desktop; never call it on the window thread.
Result<std::string> open_local(const std::filesystem::path& path);

// What the watcher compares between ticks: the copy's last-write time and size.
struct FileSnapshot {
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    bool operator==(const FileSnapshot&) const = default;
};

// The snapshot of `path`, or nothing when it cannot be examined.
std::optional<FileSnapshot> take_snapshot(const std::filesystem::path& path);

// The watcher's memory between ticks.
struct EditWatchState {
    std::optional<FileSnapshot> synced;    // as it was at the last upload (or the download)
    std::optional<FileSnapshot> observed;  // as it was at the previous tick
};

// One tick of the watcher with the copy's `current` snapshot. True when the copy must be
// uploaded now: it differs from the last upload and has not changed since the previous tick.
// In that case `synced` is already moved to `current`, so a failed upload waits for the next
// change instead of being retried every second.
bool edit_watch_tick(EditWatchState& state, const std::optional<FileSnapshot>& current);

// Blocks for the pause between two checks of an edited copy; false when the watcher is to
// stop instead. The watcher takes it as a parameter so tests can drive its ticks.
using WaitTick = std::function<bool()>;

// The session an edited copy belongs to, looked up afresh; null once it is gone.
using SessionLookup = std::function<std::shared_ptr<const Session>()>;

// Watches `local`, the edited copy of `remote`, and uploads it through the session after each
// save once it has held still for one tick, announcing every upload with "edit-synced" to all
// windows. `downloaded` is the copy's snapshot as it was downloaded, which counts as synced.
// Runs on the calling thread until the session is gone or `wait_tick` says stop. `events`
// must outlive it.
void edit_watcher(const SessionLookup& session, EventSink& events, const std::string& remote,
                  const std::filesystem::path& local, const std::optional<FileSnapshot>& downloaded,
                  const WaitTick& wait_tick);

// How many watchers started by EditWatchers are running in this process.
std::size_t running_edit_watchers();

// The watchers of edited copies, each on a thread of its own that ticks once a second. The
// owner stops and joins them all when it goes, or at stop_all. Thread-safe.
class EditWatchers {
public:
    EditWatchers();
    ~EditWatchers();
    EditWatchers(const EditWatchers&) = delete;
    EditWatchers& operator=(const EditWatchers&) = delete;

    void start(SessionLookup session, EventSink& events, std::string remote, std::filesystem::path local,
               std::optional<FileSnapshot> downloaded);
    // Stops every watcher and waits for each; watchers started later run again.
    void stop_all();

private:
    struct Watcher;
    void reap_finished();

    std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    std::list<std::unique_ptr<Watcher>> watchers_;
};

// Downloads `remote` into `folder` (the session's folder under the temporary folder) and
// opens it with `open_local`; returns its open result.
Result<std::string> fs_open(const Session& session, const std::filesystem::path& folder,
                            const std::string& remote);

// A copy downloaded for editing and handed to the desktop.
struct EditCopy {
    std::filesystem::path local;
    std::optional<FileSnapshot> downloaded;  // taken before the application saw it
};

// Downloads `remote` into `folder` (fresh for each edit) and opens it; the caller starts its
// watcher.
Result<EditCopy> fs_edit(const Session& session, const std::filesystem::path& folder,
                         const std::string& remote);

}  // namespace quillon
