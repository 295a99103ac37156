/*
 * Keeps the backend's running transfers, open shells and connected sessions, each behind its own
 * mutex. RunningTransfers hands out an Entry whose destructor unlists the transfer, so a transfer
 * stays cancellable exactly as long as its Entry lives. Sessions and shells get a fresh id from
 * new_id on insert. Removing a session drops its shells first and only then takes the session out,
 * so the shell mutex and the sessions lock are taken one after the other.
 */
#include "commands/app_state.h"

#include "core/ids.h"
#include "ssh/connection.h"

namespace quillon {

// Ids count up from 1 under the mutex, so two transfers under the same key stay separate entries;
// the Entry holds a reference to this object, which must outlive it.
std::unique_ptr<RunningTransfers::Entry> RunningTransfers::add(PageChannelKey key,
                                                               std::shared_ptr<CancelToken> token) {
    MutexLock lock(mutex_);
    const std::uint64_t id = next_++;
    listed_.emplace(id, Listed{key, std::move(token)});
    return std::make_unique<Entry>(*this, id);
}

void RunningTransfers::cancel(PageChannelKey key) {
    // The tokens are shared copies, so each stays alive while its hooks run even if its Entry goes
    // meanwhile.
    std::vector<std::shared_ptr<CancelToken>> tokens;
    {
        MutexLock lock(mutex_);
        for (const auto& [id, listed] : listed_)
            if (listed.key == key) tokens.push_back(listed.token);
    }
    // Outside the lock: a token's hooks close channels and kill processes.
    for (const auto& token : tokens) token->cancel();
}

std::size_t RunningTransfers::size() const {
    MutexLock lock(mutex_);
    return listed_.size();
}

// Called by Entry's destructor; an id that is already gone changes nothing.
void RunningTransfers::remove(std::uint64_t id) {
    MutexLock lock(mutex_);
    listed_.erase(id);
}

std::string ShellRegistry::insert(ShellChannel shell) {
    // The id is made before the lock is taken; insert_or_assign would replace a shell already
    // stored under the same id.
    std::string id = new_id();
    MutexLock lock(mutex_);
    shells_.insert_or_assign(id, std::move(shell));
    return id;
}

Result<std::shared_ptr<ShellWriter>> ShellRegistry::lookup(const std::string& shell_id) const {
    MutexLock lock(mutex_);
    auto it = shells_.find(shell_id);
    if (it == shells_.end()) return fail(shell_not_found);
    // The writer is shared, so a caller keeps it alive after the shell is removed from the
    // registry.
    return it->second.writer;
}

void ShellRegistry::remove(const std::string& shell_id, const std::function<void(ShellWriter&)>& send_close) {
    MutexLock lock(mutex_);
    auto it = shells_.find(shell_id);
    if (it == shells_.end()) return;
    // Moving the channel out before erasing keeps the writer alive for `send_close`; a null writer
    // skips the call.
    ShellChannel removed = std::move(it->second);
    shells_.erase(it);
    if (send_close && removed.writer) send_close(*removed.writer);
}

void ShellRegistry::remove_for_session(const std::string& session_id) {
    MutexLock lock(mutex_);
    std::erase_if(shells_, [&](const auto& entry) { return entry.second.session_id == session_id; });
}

std::size_t ShellRegistry::size() const {
    MutexLock lock(mutex_);
    return shells_.size();
}

AppState::AppState() : shells_(std::make_shared<ShellRegistry>()) {}

AppState::~AppState() {
    // The sessions end with the state. None may report itself lost to the state that is going
    // (closing a jump route before its target's connection would end that connection).
    ReaderLock lock(sessions_mutex_);
    // A reader lock is enough: the map is only read, and each connection's lost handler is cleared
    // with null.
    for (const auto& [id, session] : sessions_) {
        if (session->connection) session->connection->on_lost(nullptr);
    }
}

Result<std::shared_ptr<const Session>> AppState::lookup_session(const std::string& session_id) const {
    ReaderLock lock(sessions_mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return fail(session_not_found);
    return it->second;
}

Result<std::shared_ptr<ShellWriter>> AppState::lookup_shell(const std::string& shell_id) const {
    return shells_->lookup(shell_id);
}

std::string AppState::insert_session(std::shared_ptr<const Session> session) {
    std::string id = new_id();
    WriterLock lock(sessions_mutex_);
    sessions_.insert_or_assign(id, std::move(session));
    return id;
}

void AppState::remove_session(const std::string& session_id,
                              const std::function<void(const Session&)>& send_disconnect) {
    // take_session does both the shell and the session removal; this only adds the disconnect
    // callback on what it returned.
    std::shared_ptr<const Session> removed = take_session(session_id);
    // Outside the lock: ending a connection waits for its I/O thread, and no look-up of
    // another session should wait with it.
    if (send_disconnect && removed) send_disconnect(*removed);
}

std::shared_ptr<const Session> AppState::take_session(const std::string& session_id) {
    shells_->remove_for_session(session_id);
    WriterLock lock(sessions_mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return nullptr;
    std::shared_ptr<const Session> removed = std::move(it->second);
    sessions_.erase(it);
    return removed;
}

std::vector<std::string> AppState::session_ids() const {
    ReaderLock lock(sessions_mutex_);
    // A snapshot: a session may be removed before the caller uses its id.
    std::vector<std::string> ids;
    for (const auto& [id, session] : sessions_) ids.push_back(id);
    return ids;
}

}  // namespace quillon
