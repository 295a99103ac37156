#pragma once

#include "commands/compare_commands.h"
#include "commands/host_key_reviews.h"
#include "core/cancel.h"
#include "core/mutex.h"
#include "core/page_channel.h"
#include "core/result.h"
#include "files/open_edit.h"
#include "ssh/session.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillon {

class ShellWriter;  // ssh/shell.h: the sending half of a shell's channel

struct ShellChannel {
    std::string session_id;
    std::shared_ptr<ShellWriter> writer;
};

inline constexpr const char* session_not_found = "session not found (disconnected?)";
inline constexpr const char* shell_not_found = "shell not found";

// The open shells, behind one mutex. Shared between AppState and the output task of every
// shell, which removes its own entry when its output ends.
class ShellRegistry {
public:
    std::string insert(ShellChannel shell) EXCLUDES(mutex_);
    Result<std::shared_ptr<ShellWriter>> lookup(const std::string& shell_id) const EXCLUDES(mutex_);
    // Removes the shell; `send_close` runs while the mutex is held, only if it was there.
    void remove(const std::string& shell_id, const std::function<void(ShellWriter&)>& send_close = {})
        EXCLUDES(mutex_);
    // Drops every shell of a session without sending anything on them.
    void remove_for_session(const std::string& session_id) EXCLUDES(mutex_);
    std::size_t size() const EXCLUDES(mutex_);

private:
    mutable Mutex mutex_;
    std::map<std::string, ShellChannel> shells_ GUARDED_BY(mutex_);
};

// The running transfers by the progress channel their page gave them, so a page can stop one.
class RunningTransfers {
public:
    // Keeps the transfer listed until it goes.
    class Entry {
    public:
        Entry(RunningTransfers& owner, std::uint64_t id) : owner_(owner), id_(id) {}
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry() { owner_.remove(id_); }

    private:
        RunningTransfers& owner_;
        std::uint64_t id_;
    };

    [[nodiscard]] std::unique_ptr<Entry> add(PageChannelKey key, std::shared_ptr<CancelToken> token)
        EXCLUDES(mutex_);
    // Cancels every transfer listed under `key`; an unknown key changes nothing.
    void cancel(PageChannelKey key) EXCLUDES(mutex_);
    std::size_t size() const EXCLUDES(mutex_);

private:
    void remove(std::uint64_t id) EXCLUDES(mutex_);

    struct Listed {
        PageChannelKey key;
        std::shared_ptr<CancelToken> token;
    };
    mutable Mutex mutex_;
    std::map<std::uint64_t, Listed> listed_ GUARDED_BY(mutex_);
    std::uint64_t next_ GUARDED_BY(mutex_) = 1;
};

// The backend's only shared in-memory state: open sessions and shells by id. Thread-safe.
// No method holds both locks at once.
class AppState {
public:
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    Result<std::shared_ptr<const Session>> lookup_session(const std::string& session_id) const
        EXCLUDES(sessions_mutex_);
    Result<std::shared_ptr<ShellWriter>> lookup_shell(const std::string& shell_id) const;

    // Registers a connected session under a fresh id and returns the id.
    std::string insert_session(std::shared_ptr<const Session> session) EXCLUDES(sessions_mutex_);

    // Drops the session's shells, then removes the session; `send_disconnect` runs after the
    // sessions lock is released, only when the session was registered. Unknown ids succeed.
    void remove_session(const std::string& session_id,
                        const std::function<void(const Session&)>& send_disconnect = {})
        EXCLUDES(sessions_mutex_);

    // Drops the session's shells and takes the session out of the registry without sending
    // anything: for a connection that is gone already. Null when it was not registered.
    std::shared_ptr<const Session> take_session(const std::string& session_id) EXCLUDES(sessions_mutex_);

    // The ids of the registered sessions, at the moment of asking.
    std::vector<std::string> session_ids() const EXCLUDES(sessions_mutex_);

    const std::shared_ptr<ShellRegistry>& shells() const { return shells_; }

    // The watchers of edited copies; stopped and joined at the latest when the state goes.
    EditWatchers& edit_watchers() { return edit_watchers_; }

    RunningTransfers& transfers() { return transfers_; }

    // Changed host keys the connects of each server were refused for.
    HostKeyReviews& host_key_reviews() { return host_key_reviews_; }
    ComparisonStore& comparisons() { return comparisons_; }

private:
    mutable SharedMutex sessions_mutex_;
    std::map<std::string, std::shared_ptr<const Session>> sessions_ GUARDED_BY(sessions_mutex_);
    std::shared_ptr<ShellRegistry> shells_;
    RunningTransfers transfers_;
    HostKeyReviews host_key_reviews_;
    ComparisonStore comparisons_;
    EditWatchers edit_watchers_;  // last: stopped first, while the sessions are still there
};

}  // namespace quillon
