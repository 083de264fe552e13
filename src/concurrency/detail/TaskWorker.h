#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velk::concurrency::detail {

/** The one worker thread behind TaskQueueThread and TaskPriorityQueueThread: runs posted tasks one
    at a time in the order its policy picks, destroys each task right after it ran (outside the
    lock, so its captured state neither outlives it nor deadlocks a post from its destructor), and
    re-checks its list at least once per wait slice even without a post.

    Thread: post from any thread, also from a task of this worker. Destruction drops the waiting
    tasks unrun and blocks until a running task has returned; it must not run from a task of this
    worker. Tasks must not throw. */
class TaskWorker {
public:
    using Task = std::function<void()>;

    /** Which waiting task runs next. */
    enum class Order {
        /** The oldest. */
        kPostingOrder,
        /** The highest priority; the oldest among equal priorities. */
        kPriorityThenPostingOrder,
    };

    /** The longest an idle worker waits before it looks at its list again. */
    static constexpr std::chrono::milliseconds kDefaultWaitSlice = std::chrono::seconds(2);

    explicit TaskWorker(Order order, std::chrono::milliseconds waitSlice = kDefaultWaitSlice);
    ~TaskWorker();
    TaskWorker(const TaskWorker&) = delete;
    TaskWorker& operator=(const TaskWorker&) = delete;
    TaskWorker(TaskWorker&&) = delete;
    TaskWorker& operator=(TaskWorker&&) = delete;

    /** Queues the task; returns at once. The priority counts only under kPriorityThenPostingOrder;
        a greater value runs earlier. */
    void post(std::int64_t priority, Task task);

private:
    struct Entry {
        std::int64_t priority = 0;
        Task task;
    };

    /** Waits for a task or the stop; false once stopping, else true with the next task moved
        into `task`. */
    bool takeNextTask(Task& task);
    void run();

    const Order m_order;
    const std::chrono::milliseconds m_waitSlice;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stop = false;        // guarded by m_mutex
    std::list<Entry> m_entries; // guarded by m_mutex; in posting order
    std::thread m_thread;       // started last, joined first
};

} // namespace velk::concurrency::detail
