/*
 * Cancels a token once and runs its hooks while holding the token's mutex, so a Hook's destructor,
 * which takes that mutex to erase its entry, waits for a hook that is running.
 */
#include "core/cancel.h"

#include <vector>

namespace quillon {

void CancelToken::cancel() {
    MutexLock lock(mutex_);
    // The exchange makes any second cancel return without running the hooks again.
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    for (auto& [id, action] : hooks_) action();
}

CancelToken::Hook CancelToken::on_cancel(std::function<void()> action) const {
    MutexLock lock(mutex_);
    if (cancelled()) {
        action();
        return Hook();
    }
    const std::uint64_t id = next_hook_++;
    hooks_.emplace(id, std::move(action));
    return Hook(this, id);
}

CancelToken::Hook::~Hook() {
    if (!token_) return;
    MutexLock lock(token_->mutex_);
    token_->hooks_.erase(id_);
}

}  // namespace quillon
