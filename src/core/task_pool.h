#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QThreadPool;

namespace quillon {

// Runs command tasks. The pool grows with demand, so a task that waits for the network never
// holds up another; idle threads expire. Destroying the pool drops the tasks not yet started
// and does not wait for running ones: whoever owns what they use calls wait_for first.
class TaskPool {
public:
    TaskPool();
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);
    // Waits until no task runs, at most `timeout`; true when none does.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    QThreadPool* pool_;  // left behind at destruction while a task still runs
};

}  // namespace quillon
