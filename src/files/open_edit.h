#pragma once

#include "core/json.h"
#include "core/mutex.h"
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
#include <vector>

namespace quillon {

class EventSink;
struct Session;

// How many leading bytes of a file decide whether it is text.
inline constexpr std::size_t text_sample_size = 8192;

// True when `sample` (a file's first bytes) holds no zero byte and is valid UTF-8, where a
// multi-byte character cut off at the end of the sample still counts as valid.
bool looks_like_text(std::string_view sample);

// The name a file of a server gets on this machine: `name` made one safe path component the
// same on every system. Separators, NUL and other control characters and what Windows does
// not take in a name (<>:"|?*) become "_", as do trailing dots and spaces (which Windows
// drops, and which make "." and ".."); an empty name is "_" and a Windows device name (CON,
// NUL, COM1, ...) gets "_" in front. Pure.
std::string safe_file_name(std::string_view name);

// Hands a local file to the desktop: "app" when an application is associated with its type,
// else "text" (opened in the text editor) when it looks like text, else "explorer" (shown in
// the file manager). A file that opening could run (reveal_instead_of_opening of its name and
// of `mode`, the permission bits of the server's file, with the copy's own) is shown in the
// file manager at once: "explorer". Fails with the error text of reading the file or of the
// fallback that could not start. Blocks on the disk and the desktop; never call it on the
// window thread.
Result<std::string> open_local(const std::filesystem::path& path, std::uint32_t mode = 0);

// A remote file's version as the server tells it: its size and modified time in whole
// seconds (all that SFTP version 3 carries).
struct RemoteVersion {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    bool operator==(const RemoteVersion&) const = default;
};

// What the server says of a remote file, links followed: its version and permission bits.
struct RemoteFileInfo {
    RemoteVersion version;
    std::uint32_t mode = 0;
};

// Asks the server about `remote`: SFTP's stat, or `stat -L` in shell mode. Blocks the caller.
Result<RemoteFileInfo> remote_file_info(const Session& session, const std::string& remote);

// The name of the `n`th copy of the file `name` (n from 1): "notes (copy).txt", then
// "notes (copy 2).txt". A name whose only dot is its first character has no extension. Pure.
std::string copy_file_name(std::string_view name, int n);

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

// How the user settles a conflict between a saved copy and a server's file that changed.
enum class EditChoice {
    Overwrite,  // upload the copy over the server's file
    Download,   // replace the copy with the server's file
    Copy,       // upload the copy beside the server's file under a free name, and edit that
};

// The choice a page names: "overwrite", "download" or "copy".
std::optional<EditChoice> edit_choice(std::string_view text);

// One copy of a remote file edited on this machine, and what is known of both sides: shared
// by its watcher and the command that settles a conflict, which take turns (one mutex, held
// while either talks to the server). Thread-safe.
class EditedCopy {
public:
    // `downloaded` is the copy's snapshot as it was downloaded, which counts as synced;
    // `server` the server's file as it was before the download (nothing when unknown: then
    // saves are uploaded unchecked until one upload lets it be known).
    EditedCopy(std::string session_id, std::string remote, std::filesystem::path local,
               std::optional<FileSnapshot> downloaded, std::optional<RemoteVersion> server);
    EditedCopy(const EditedCopy&) = delete;
    EditedCopy& operator=(const EditedCopy&) = delete;

    const std::string& id() const { return id_; }
    const std::string& session_id() const { return session_id_; }
    const std::filesystem::path& local() const { return local_; }
    // The remote file the copy goes back to.
    std::string remote() const EXCLUDES(mutex_);

    // One tick of the watcher: when the copy is to go back (edit_watch_tick), the server's file
    // is looked at first. Unchanged since the last download or upload, the copy is uploaded
    // and "edit-synced" {remote, error} goes to all windows. Changed by someone else, nothing
    // is uploaded and "edit-conflict" {sessionId, editId, remote} goes to all windows; each
    // later save asks again until the user settles it (resolve). A server that cannot be asked
    // gives "edit-synced" with that error and no upload.
    void check(const Session& session, EventSink& events) EXCLUDES(mutex_);

    // Settles a conflict as the user chose; after it saves are checked against the server's
    // file as it is then. Overwrite uploads the copy; Download replaces the copy with the
    // server's file; Copy uploads the copy to the first free copy_file_name beside the
    // server's file (made exclusively, never over a file that is there) and from then on
    // edits that one. The remote path the copy now goes back to, or the error text (nothing
    // is changed on a failure, other than what a failed transfer leaves).
    Result<std::string> resolve(const Session& session, EditChoice choice) EXCLUDES(mutex_);

private:
    Result<void> upload(const Session& session) REQUIRES(mutex_);
    Json conflict_event() const REQUIRES(mutex_);

    const std::string id_;
    const std::string session_id_;
    const std::filesystem::path local_;
    mutable Mutex mutex_;
    std::string remote_ GUARDED_BY(mutex_);
    EditWatchState watch_ GUARDED_BY(mutex_);
    // The server's file as it was after the last download or upload of this copy.
    std::optional<RemoteVersion> server_ GUARDED_BY(mutex_);
};

// Watches the edited copy: checks it once a tick (EditedCopy::check) through its session,
// looked up afresh each time. Runs on the calling thread until the session is gone or
// `wait_tick` says stop. `events` must outlive it.
void edit_watcher(const SessionLookup& session, EventSink& events, EditedCopy& copy,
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

    void start(SessionLookup session, EventSink& events, std::shared_ptr<EditedCopy> copy);
    // The watched copy with this id; null when there is none (its session has gone).
    std::shared_ptr<EditedCopy> find(const std::string& id);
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

// Makes the folder `parts` (names, in order) inside `root`, the private folder for copies,
// after making or checking that one (make_private_folder). The folder's path, or the text of
// what failed.
Result<std::filesystem::path> private_subfolder(const std::filesystem::path& root,
                                                const std::vector<std::string>& parts);

// Downloads `remote` into the folder `folder` (names, in order: the session's folder for
// opened copies) of the private folder `root`, and opens it with `open_local`; returns its
// open result.
Result<std::string> fs_open(const Session& session, const std::filesystem::path& root,
                            const std::vector<std::string>& folder, const std::string& remote);

// A copy downloaded for editing and handed to the desktop.
struct EditCopy {
    std::filesystem::path local;
    std::optional<FileSnapshot> downloaded;  // taken before the application saw it
    std::optional<RemoteVersion> server;     // the server's file before the download
};

// Downloads `remote` into the folder `folder` (fresh for each edit) of the private folder
// `root` and opens it; the caller starts its watcher.
Result<EditCopy> fs_edit(const Session& session, const std::filesystem::path& root,
                         const std::vector<std::string>& folder, const std::string& remote);

}  // namespace quillon
