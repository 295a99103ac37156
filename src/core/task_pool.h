#pragma once

#include <functional>
#include <memory>

class QThreadPool;

namespace quillon {

// Runs command tasks. The pool grows with demand, so a task that waits for the network never
// holds up another; idle threads expire. Destroying the pool does not wait for running tasks:
// they end with the process.
class TaskPool {
public:
    TaskPool();
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);

private:
    QThreadPool* pool_;  // deliberately leaked on destruction, see above
};

}  // namespace quillon
