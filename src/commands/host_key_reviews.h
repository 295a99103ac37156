#pragma once

#include "core/mutex.h"
#include "ssh/known_hosts.h"

#include <map>
#include <optional>
#include <string>

namespace quillon {

// The last changed host key each server's connect was refused for, by server id, so that the
// page can show it and the user can trust exactly that key. A later successful connect or a
// trust forgets it. Thread-safe.
class HostKeyReviews {
public:
    void remember(const std::string& server_id, HostKeyChange change) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        changes_.insert_or_assign(server_id, std::move(change));
    }
    std::optional<HostKeyChange> find(const std::string& server_id) const EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        auto it = changes_.find(server_id);
        if (it == changes_.end()) return std::nullopt;
        return it->second;
    }
    void forget(const std::string& server_id) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        changes_.erase(server_id);
    }

private:
    mutable Mutex mutex_;
    std::map<std::string, HostKeyChange> changes_ GUARDED_BY(mutex_);
};

}  // namespace quillon
