#include "core/task_pool.h"

#include <QRunnable>
#include <QThreadPool>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLON_THREAD_SANITIZER 1
#endif
#elif defined(__SANITIZE_THREAD__)
#define QUILLON_THREAD_SANITIZER 1
#endif

#ifdef QUILLON_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace quillon {

namespace {

constexpr int max_threads = 4096;
constexpr int idle_expiry_ms = 30'000;

// One task on its way to a pool thread. Qt hands it over under locks of its own, which
// ThreadSanitizer cannot see in a Qt built without it; the task marks the hand-over itself,
// so that what the spawning thread did before is known to come before the task.
class Task : public QRunnable {
public:
    explicit Task(std::function<void()> body) : body_(std::move(body)) {
#ifdef QUILLON_THREAD_SANITIZER
        __tsan_release(this);
#endif
    }

    void run() override {
#ifdef QUILLON_THREAD_SANITIZER
        __tsan_acquire(this);
#endif
        body_();
    }

private:
    std::function<void()> body_;
};

}  // namespace

TaskPool::TaskPool() : pool_(new QThreadPool) {
    pool_->setMaxThreadCount(max_threads);
    pool_->setExpiryTimeout(idle_expiry_ms);
}

TaskPool::~TaskPool() {
    // Waiting here would let a stalled network call hold up process exit; a pool whose task
    // still runs is left to the process's end.
    pool_->clear();
    if (pool_->waitForDone(0)) delete pool_;
}

bool TaskPool::wait_for(std::chrono::milliseconds timeout) {
    return pool_->waitForDone(static_cast<int>(timeout.count()));
}

void TaskPool::spawn(std::function<void()> task) { pool_->start(new Task(std::move(task))); }

}  // namespace quillon
