#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace velk::concurrency {

/** One worker thread that runs posted tasks one at a time: the highest priority first, equal
    priorities in posting order. A running task is never interrupted.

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

    TaskPriorityQueueThread();
    ~TaskPriorityQueueThread();
    TaskPriorityQueueThread(const TaskPriorityQueueThread&) = delete;
    TaskPriorityQueueThread& operator=(const TaskPriorityQueueThread&) = delete;
    TaskPriorityQueueThread(TaskPriorityQueueThread&&) = delete;
    TaskPriorityQueueThread& operator=(TaskPriorityQueueThread&&) = delete;

    /** Queues the task; returns at once. */
    void post(Priority priority, Task task);

private:
    Task takeNextTask();
    void run();

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stop = false;                          // guarded by m_mutex
    std::list<std::pair<Priority, Task>> m_tasks; // guarded by m_mutex; in posting order
};

} // namespace velk::concurrency
