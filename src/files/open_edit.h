#pragma once

#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

class AppState;
class CommandTable;
struct CommandContext;
class EventSink;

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

// Blocks for the pause between two checks of an edited copy. The watcher takes it as a
// parameter so tests can drive its ticks.
using WaitTick = std::function<void()>;
void wait_one_second();

// Watches `local`, the edited copy of `remote`, and uploads it through the session after each
// save once it has held still for one tick, announcing every upload with "edit-synced" to all
// windows. `downloaded` is the copy's snapshot as it was downloaded, which counts as synced.
// Runs on the calling thread until the session is no longer registered. `state` and `events`
// must outlive it.
void edit_watcher(AppState& state, EventSink& events, const std::string& session_id,
                  const std::string& remote, const std::filesystem::path& local,
                  const std::optional<FileSnapshot>& downloaded, const WaitTick& wait_tick = wait_one_second);

// How many watchers started by `fs_edit` are still running in this process.
std::size_t running_edit_watchers();

// Downloads `remote` into the session's folder under the temporary folder and opens it with
// `open_local`; returns its open result.
Result<std::string> fs_open(CommandContext& context, const std::string& session_id,
                            const std::string& remote);

// Downloads `remote` into a fresh folder under the temporary folder, opens it and starts its
// watcher on a thread of its own; returns the local path of the copy.
Result<std::string> fs_edit(CommandContext& context, const std::string& session_id,
                            const std::string& remote);

void register_open_edit_commands(CommandTable& table);

}  // namespace quillon
