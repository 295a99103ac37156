#include "files/open_edit.h"

#include "core/events.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/text.h"
#include "core/thread_guard.h"
#include "files/shell_quote.h"
#include "files/transfer.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "ssh/remote_command.h"
#include "ssh/session.h"
#include "ssh/sftp_ops.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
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

// The last component of a remote path, made a safe name for the local copy. A path ending in
// "/" names a folder and has none; "." and ".." name folders too.
Result<fs::path> local_name(const std::string& remote) {
    const auto slash = remote.rfind('/');
    const std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return fail("bad path " + remote);
    return local_path(safe_file_name(name));
}

// Downloads `remote` into the folder `parts` of the private folder `root`; returns the copy's
// path.
Result<fs::path> download_copy(const Session& session, const fs::path& root,
                               const std::vector<std::string>& parts, const std::string& remote) {
    auto name = local_name(remote);
    if (!name) return std::move(name).take_error();
    auto folder = private_subfolder(root, parts);
    if (!folder) return std::move(folder).take_error();
    const fs::path local = *folder / *name;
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

// The permission bits of a local file, or 0 when it cannot be examined.
std::uint32_t local_mode(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return ec ? 0 : static_cast<std::uint32_t>(status.permissions()) & 07777;
}

// How many copy names beside a file are tried before giving up.
constexpr int max_copy_names = 100;

// Creates the first free copy_file_name beside `remote`, empty and exclusively, so that no
// file there is ever written over; its path.
Result<std::string> reserve_copy(const Session& session, const std::string& remote) {
    const auto slash = remote.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : remote.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
    std::vector<std::string> candidates;
    for (int n = 1; n <= max_copy_names; ++n) candidates.push_back(folder + copy_file_name(name, n));
    if (session.sftp) {
        for (const std::string& candidate : candidates) {
            auto made = SftpFile::open(session.sftp, candidate,
                                       sftp_open_write | sftp_open_create | sftp_open_exclusive);
            if (made) {
                if (auto closed = made->close(); !closed) return fail(candidate + ": " + closed.error());
                return candidate;
            }
            // Taken: try the next name. Free: it failed for another reason, which is the answer.
            if (!sftp_lstat(*session.sftp, candidate)) return fail(candidate + ": " + made.error());
        }
    } else {
        // The shell's noclobber makes ">" create the file exclusively.
        std::string line = "set -C; for p in";
        for (const std::string& candidate : candidates) line += " " + shell_quote(candidate);
        line +=
            "; do if [ -e \"$p\" ] || [ -L \"$p\" ]; then continue; fi; : > \"$p\" || exit 1; "
            "printf '%s' \"$p\"; exit 0; done; echo 'no free name for a copy' >&2; exit 1";
        auto made = command_output(*session.connection, line);
        if (!made) return std::move(made).take_error();
        if (std::find(candidates.begin(), candidates.end(), *made) == candidates.end())
            return fail("unexpected answer of the server: " + made->substr(0, 200));
        return std::move(*made);
    }
    return fail("no free name for a copy of " + remote);
}

// Removes a file this program made on the server, as far as it can.
void remove_remote(const Session& session, const std::string& path) {
    if (session.sftp) {
        (void)sftp_remove(*session.sftp, path);
    } else {
        (void)run_remote_command(*session.connection, "rm -f -- " + shell_quote(path));
    }
}

}  // namespace

bool looks_like_text(std::string_view sample) {
    if (sample.size() > text_sample_size) sample = sample.substr(0, text_sample_size);
    if (sample.find('\0') != std::string_view::npos) return false;
    const std::size_t valid = valid_utf8_prefix(sample);
    return valid == sample.size() || is_cut_utf8_character(sample.substr(valid));
}

std::string safe_file_name(std::string_view name) {
    static constexpr std::string_view refused = "/\\<>:\"|?*";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7f || refused.find(c) != std::string_view::npos ? '_' : c;
    }
    for (auto it = out.rbegin(); it != out.rend() && (*it == '.' || *it == ' '); ++it) *it = '_';
    if (out.empty()) return "_";
    // Windows opens the device, not a file, for these names with any extension.
    std::string stem = out.substr(0, out.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    static constexpr std::array<std::string_view, 4> devices = {"CON", "PRN", "AUX", "NUL"};
    const bool numbered = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                          stem[3] >= '1' && stem[3] <= '9';
    if (numbered || std::find(devices.begin(), devices.end(), stem) != devices.end()) return "_" + out;
    return out;
}

Result<std::string> open_local(const fs::path& path, std::uint32_t mode) {
    // A program from a server is not run by opening it: the user is shown where it is.
    if (reveal_instead_of_opening(path_text(path.filename()), mode | local_mode(path))) {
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

Result<RemoteFileInfo> remote_file_info(const Session& session, const std::string& remote) {
    if (session.sftp) {
        auto attributes = sftp_stat(*session.sftp, remote);
        if (!attributes) return fail(remote + ": " + attributes.error());
        if (!attributes->has(sftp_attr_size) || !attributes->has(sftp_attr_acmodtime))
            return fail(remote + ": the server tells no size or modified time");
        const std::uint32_t mode =
            attributes->has(sftp_attr_permissions) ? attributes->permissions & 07777 : 0;
        return RemoteFileInfo{{attributes->size, attributes->mtime}, mode};
    }
    auto output =
        command_output(*session.connection, "LC_ALL=C stat -L -c '%s %Y %a' -- " + shell_quote(remote));
    if (!output) return std::move(output).take_error();
    std::istringstream in(*output);
    RemoteFileInfo info;
    if (!(in >> info.version.size >> info.version.mtime >> std::oct >> info.mode))
        return fail(remote + ": unexpected answer of stat: " + output->substr(0, 200));
    return info;
}

std::string copy_file_name(std::string_view name, int n) {
    const std::size_t dot = name.rfind('.');
    const bool extension = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = extension ? name.substr(0, dot) : name;
    const std::string_view rest = extension ? name.substr(dot) : std::string_view();
    return std::string(stem) + " (copy" + (n > 1 ? " " + std::to_string(n) : "") + ")" + std::string(rest);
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

std::optional<EditChoice> edit_choice(std::string_view text) {
    if (text == "overwrite") return EditChoice::Overwrite;
    if (text == "download") return EditChoice::Download;
    if (text == "copy") return EditChoice::Copy;
    return std::nullopt;
}

EditedCopy::EditedCopy(std::string session_id, std::string remote, fs::path local,
                       std::optional<FileSnapshot> downloaded, std::optional<RemoteVersion> server)
    : id_(new_id()),
      session_id_(std::move(session_id)),
      local_(std::move(local)),
      remote_(std::move(remote)),
      // The fresh download counts as synced, so it is not sent straight back.
      watch_{downloaded, downloaded},
      server_(server) {}

std::string EditedCopy::remote() const {
    MutexLock lock(mutex_);
    return remote_;
}

Json EditedCopy::conflict_event() const {
    return Json{{"sessionId", session_id_}, {"editId", id_}, {"remote", remote_}};
}

Result<void> EditedCopy::upload(const Session& session) {
    Result<void> uploaded = upload_file(session, local_, remote_);
    if (uploaded) {
        auto after = remote_file_info(session, remote_);
        server_ = after ? std::optional(after->version) : std::nullopt;
    }
    return uploaded;
}

void EditedCopy::check(const Session& session, EventSink& events) {
    MutexLock lock(mutex_);
    if (!edit_watch_tick(watch_, take_snapshot(local_))) return;
    if (server_) {
        // Someone else's change on the server is never written over unasked.
        auto now = remote_file_info(session, remote_);
        if (!now) return events.emit_all("edit-synced", synced_event(remote_, std::move(now).take_error()));
        if (now->version != *server_) return events.emit_all("edit-conflict", conflict_event());
    }
    events.emit_all("edit-synced", synced_event(remote_, upload(session)));
}

Result<std::string> EditedCopy::resolve(const Session& session, EditChoice choice) {
    MutexLock lock(mutex_);
    const auto current = take_snapshot(local_);
    switch (choice) {
        case EditChoice::Overwrite:
            if (auto uploaded = upload(session); !uploaded) return std::move(uploaded).take_error();
            watch_ = {current, current};
            break;
        case EditChoice::Download: {
            auto info = remote_file_info(session, remote_);
            if (!info) return std::move(info).take_error();
            if (auto downloaded = download_file(session, remote_, local_); !downloaded)
                return std::move(downloaded).take_error();
            server_ = info->version;
            const auto fresh = take_snapshot(local_);
            watch_ = {fresh, fresh};
            break;
        }
        case EditChoice::Copy: {
            auto copy = reserve_copy(session, remote_);
            if (!copy) return std::move(copy).take_error();
            if (auto uploaded = upload_file(session, local_, *copy); !uploaded) {
                remove_remote(session, *copy);
                return std::move(uploaded).take_error();
            }
            remote_ = std::move(*copy);
            auto after = remote_file_info(session, remote_);
            server_ = after ? std::optional(after->version) : std::nullopt;
            watch_ = {current, current};
            break;
        }
    }
    return remote_;
}

void edit_watcher(const SessionLookup& session_of, EventSink& events, EditedCopy& copy,
                  const WaitTick& wait_tick) {
    while (wait_tick()) {
        // Looked up afresh each tick so a watcher never keeps a closed session alive.
        auto session = session_of();
        if (!session) break;
        copy.check(*session, events);
    }
}

std::size_t running_edit_watchers() { return watchers_running.load(); }

struct EditWatchers::Watcher {
    std::thread thread;
    std::atomic<bool> finished{false};
    std::shared_ptr<EditedCopy> copy;
};

EditWatchers::EditWatchers() = default;

EditWatchers::~EditWatchers() { stop_all(); }

void EditWatchers::start(SessionLookup session, EventSink& events, std::shared_ptr<EditedCopy> copy) {
    std::lock_guard lock(mutex_);
    reap_finished();
    auto watcher = std::make_unique<Watcher>();
    watcher->copy = std::move(copy);
    Watcher* self = watcher.get();
    auto wait_tick = [this] {
        std::unique_lock wait(mutex_);
        return !stopping_changed_.wait_for(wait, std::chrono::seconds(1), [this] { return stopping_; });
    };
    ++watchers_running;
    watcher->thread = std::thread([self, wait_tick, session = std::move(session), &events] {
        run_guarded([&] { edit_watcher(session, events, *self->copy, wait_tick); });
        --watchers_running;
        self->finished = true;
    });
    watchers_.push_back(std::move(watcher));
}

std::shared_ptr<EditedCopy> EditWatchers::find(const std::string& id) {
    std::lock_guard lock(mutex_);
    for (const auto& watcher : watchers_) {
        if (!watcher->finished && watcher->copy->id() == id) return watcher->copy;
    }
    return nullptr;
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

Result<fs::path> private_subfolder(const fs::path& root, const std::vector<std::string>& parts) {
    if (auto made = make_private_folder(root); !made) return std::move(made).take_error();
    fs::path folder = root;
    for (const std::string& part : parts) folder /= local_path(part);
    // Below a folder no other user may enter, nobody else can have put anything in the way.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return folder;
}

Result<std::string> fs_open(const Session& session, const fs::path& root,
                            const std::vector<std::string>& folder, const std::string& remote) {
    // The server's permission bits decide with the name whether opening could run the copy;
    // a server that cannot tell leaves the name alone to decide.
    const auto info = remote_file_info(session, remote);
    auto local = download_copy(session, root, folder, remote);
    if (!local) return std::move(local).take_error();
    return open_local(*local, info ? info->mode : 0);
}

Result<EditCopy> fs_edit(const Session& session, const fs::path& root, const std::vector<std::string>& folder,
                         const std::string& remote) {
    // Looked at before the download, so that a change made while it runs shows at the first
    // save as a change, not as what was downloaded.
    const auto info = remote_file_info(session, remote);
    auto local = download_copy(session, root, folder, remote);
    if (!local) return std::move(local).take_error();
    // Taken before the application sees the copy: a save it makes at once is a change.
    EditCopy copy{*local, take_snapshot(*local), info ? std::optional(info->version) : std::nullopt};
    if (auto opened = open_local(*local, info ? info->mode : 0); !opened)
        return std::move(opened).take_error();
    return copy;
}

}  // namespace quillon
