#pragma once

// Stopping a running transfer from another thread. The transfer checks its token between
// requests and chunks, and may hook actions onto it (closing a channel, killing a process)
// that end a wait the check alone could not interrupt.

#include "core/mutex.h"
#include "core/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace quillon {

// The text a cancelled transfer fails with; the page recognises it.
inline constexpr const char* transfer_cancelled = "transfer cancelled";

class CancelToken {
public:
    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Marks the token cancelled and runs every hook once, on the calling thread.
    void cancel() EXCLUDES(mutex_);
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Runs `action` when the token is cancelled (at once if it already is) until the
    // returned object goes; its destructor waits for an action that is running.
    class Hook {
    public:
        Hook() = default;
        Hook(const CancelToken* token, std::uint64_t id) : token_(token), id_(id) {}
        Hook(Hook&& other) noexcept : token_(std::exchange(other.token_, nullptr)), id_(other.id_) {}
        Hook& operator=(Hook&&) = delete;
        ~Hook();

    private:
        const CancelToken* token_ = nullptr;
        std::uint64_t id_ = 0;
    };
    // Hooks may be added through a const token: they change nothing the transfer sees.
    [[nodiscard]] Hook on_cancel(std::function<void()> action) const EXCLUDES(mutex_);

private:
    std::atomic<bool> cancelled_{false};
    mutable Mutex mutex_;  // held while hooks run, so a hook never outlives its Hook
    mutable std::map<std::uint64_t, std::function<void()>> hooks_ GUARDED_BY(mutex_);
    mutable std::uint64_t next_hook_ GUARDED_BY(mutex_) = 1;
};

// True when `token` is given and cancelled.
inline bool is_cancelled(const CancelToken* token) { return token && token->cancelled(); }

// `outcome`, but a failure after `token` was cancelled is the cancellation text: whatever a
// stopped transfer failed with on its way out is a consequence of the cancel. A transfer that
// finished before it noticed the cancel keeps its success.
template <class T>
Result<T> unless_cancelled(const CancelToken* token, Result<T> outcome) {
    if (!outcome && is_cancelled(token)) return fail(transfer_cancelled);
    return outcome;
}

}  // namespace quillon
