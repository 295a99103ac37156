#include "core/task_pool.h"

#include <QThreadPool>

namespace quillon {

namespace {
constexpr int max_threads = 4096;
constexpr int idle_expiry_ms = 30'000;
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

void TaskPool::spawn(std::function<void()> task) { pool_->start(std::move(task)); }

}  // namespace quillon
