#include "files/open_edit.h"

#include "core/thread_guard.h"
#include "ssh/session.h"
#include "core/events.h"
#include "core/json.h"
#include "core/ids.h"
#include "core/os_error.h"
#include "core/text.h"
#include "files/transfer.h"
#include "platform/opener.h"
#include "platform/paths.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

namespace quillon {

namespace {

namespace fs = std::filesystem;

std::atomic<std::size_t> watchers_running{0};

// The first `text_sample_size` bytes of the file; the rest never decides anything.
Result<std::string> read_sample(const fs::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(os_error(errno ? errno : ENOENT));
    std::string sample(text_sample_size, '\0');
    in.read(sample.data(), static_cast<std::streamsize>(sample.size()));
    if (in.bad()) return fail(os_error(errno ? errno : EIO));
    sample.resize(static_cast<std::size_t>(in.gcount()));
    return sample;
}

// The last component of a remote path, which names the local copy. A path ending in "/" names
// a folder and has none. The name must also name a file inside the copy's folder on this
// machine, so "." and ".." and names holding a local path separator are refused the same way.
Result<fs::path> local_name(const std::string& remote) {
    const auto slash = remote.rfind('/');
    const std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
    const fs::path local = local_path(name);
    if (name.empty() || name == "." || name == ".." || local.has_parent_path() || local.has_root_path())
        return fail("bad path " + remote);
    return local;
}

Result<void> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return {};
}

// Creates `folder` and downloads `remote` into it; returns the copy's path.
Result<fs::path> download_copy(const Session& session, const fs::path& folder, const std::string& remote) {
    auto name = local_name(remote);
    if (!name) return std::move(name).take_error();
    if (auto made = create_folder(folder); !made) return std::move(made).take_error();
    const fs::path local = folder / *name;
    if (auto copied = download_file(session, remote, local); !copied) return std::move(copied).take_error();
    // Without the mark an application would take the copy for one of the user's own files. A
    // volume that cannot carry it is no reason not to open the copy: programs are revealed, not
    // run, either way.
    (void)mark_as_downloaded(local);
    return local;
}

Json synced_event(const std::string& remote, const Result<void>& upload) {
    return Json{{"remote", remote}, {"error", upload ? Json(nullptr) : Json(upload.error())}};
}

}  // namespace

bool looks_like_text(std::string_view sample) {
    if (sample.size() > text_sample_size) sample = sample.substr(0, text_sample_size);
    if (sample.find('\0') != std::string_view::npos) return false;
    const std::size_t valid = valid_utf8_prefix(sample);
    return valid == sample.size() || is_cut_utf8_character(sample.substr(valid));
}

Result<std::string> open_local(const fs::path& path) {
    // A program from a server is not run by opening it: the user is shown where it is.
    if (reveal_instead_of_opening(path)) {
        if (auto shown = reveal_in_file_manager(path); !shown) return std::move(shown).take_error();
        return std::string("explorer");
    }
    if (open_with_default_app(path)) return std::string("app");
    auto sample = read_sample(path);
    if (!sample) return std::move(sample).take_error();
    if (looks_like_text(*sample)) {
        if (auto opened = open_in_text_editor(path); !opened) return std::move(opened).take_error();
        return std::string("text");
    }
    if (auto shown = reveal_in_file_manager(path); !shown) return std::move(shown).take_error();
    return std::string("explorer");
}

std::optional<FileSnapshot> take_snapshot(const fs::path& path) {
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return FileSnapshot{modified, size};
}

bool edit_watch_tick(EditWatchState& state, const std::optional<FileSnapshot>& current) {
    const bool settled = current && state.observed && *current == *state.observed;
    const bool upload = settled && state.synced != current;
    if (upload) state.synced = current;
    state.observed = current;
    return upload;
}

void edit_watcher(const SessionLookup& session_of, EventSink& events, const std::string& remote,
                  const fs::path& local, const std::optional<FileSnapshot>& downloaded,
                  const WaitTick& wait_tick) {
    // The fresh download counts as synced, so it is not sent straight back.
    EditWatchState watch{downloaded, downloaded};
    while (wait_tick()) {
        // Looked up afresh each tick so a watcher never keeps a closed session alive.
        auto session = session_of();
        if (!session) break;
        if (!edit_watch_tick(watch, take_snapshot(local))) continue;
        const Result<void> uploaded = upload_file(*session, local, remote);
        events.emit_all("edit-synced", synced_event(remote, uploaded));
    }
}

std::size_t running_edit_watchers() { return watchers_running.load(); }

struct EditWatchers::Watcher {
    std::thread thread;
    std::atomic<bool> finished{false};
};

EditWatchers::EditWatchers() = default;

EditWatchers::~EditWatchers() { stop_all(); }

void EditWatchers::start(SessionLookup session, EventSink& events, std::string remote, fs::path local,
                         std::optional<FileSnapshot> downloaded) {
    std::lock_guard lock(mutex_);
    reap_finished();
    auto watcher = std::make_unique<Watcher>();
    Watcher* self = watcher.get();
    auto wait_tick = [this] {
        std::unique_lock wait(mutex_);
        return !stopping_changed_.wait_for(wait, std::chrono::seconds(1), [this] { return stopping_; });
    };
    ++watchers_running;
    watcher->thread = std::thread([self, wait_tick, session = std::move(session), &events,
                                   remote = std::move(remote), local = std::move(local), downloaded] {
        run_guarded([&] { edit_watcher(session, events, remote, local, downloaded, wait_tick); });
        --watchers_running;
        self->finished = true;
    });
    watchers_.push_back(std::move(watcher));
}

void EditWatchers::stop_all() {
    std::list<std::unique_ptr<Watcher>> stopped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopped.swap(watchers_);
    }
    stopping_changed_.notify_all();
    for (auto& watcher : stopped) watcher->thread.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

// Joins the watchers whose session has gone. Called with the mutex held.
void EditWatchers::reap_finished() {
    for (auto it = watchers_.begin(); it != watchers_.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = watchers_.erase(it);
        } else {
            ++it;
        }
    }
}

Result<std::string> fs_open(const Session& session, const fs::path& folder, const std::string& remote) {
    auto local = download_copy(session, folder, remote);
    if (!local) return std::move(local).take_error();
    return open_local(*local);
}

Result<EditCopy> fs_edit(const Session& session, const fs::path& folder, const std::string& remote) {
    auto local = download_copy(session, folder, remote);
    if (!local) return std::move(local).take_error();
    // Taken before the application sees the copy: a save it makes at once is a change.
    EditCopy copy{*local, take_snapshot(*local)};
    if (auto opened = open_local(*local); !opened) return std::move(opened).take_error();
    return copy;
}

}  // namespace quillon
