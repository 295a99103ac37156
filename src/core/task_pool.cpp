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
    // Waiting here would let a stalled network call hold up process exit.
    pool_->clear();
}

void TaskPool::spawn(std::function<void()> task) { pool_->start(std::move(task)); }

}  // namespace quillon
