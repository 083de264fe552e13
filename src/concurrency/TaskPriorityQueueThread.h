#pragma once

#include "concurrency/detail/TaskWorker.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace velk::concurrency {

/** One worker thread that runs posted tasks one at a time: the highest priority first, equal
    priorities in posting order. A running task is never interrupted; a finished task is destroyed
    at once, with everything it captured.

    Thread: post from any thread, also from a task of this thread. Destruction runs on the
    owner's thread, drops the tasks that wait and blocks until a running task has returned; it
    must not run from a task of this thread. Tasks must not throw. */
class TaskPriorityQueueThread {
public:
    /** Rank of a task: a greater value runs earlier; negative values run after every
        non-negative one. */
    struct Priority {
        std::int64_t value = 0;
    };

    using Task = std::function<void()>;

    TaskPriorityQueueThread() = default;

    /** Queues the task; returns at once. */
    void post(Priority priority, Task task) { m_worker.post(priority.value, std::move(task)); }

private:
    detail::TaskWorker m_worker{detail::TaskWorker::Order::kPriorityThenPostingOrder};
};

} // namespace velk::concurrency
