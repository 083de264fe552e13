#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace velk::concurrency::detail {

/** The one worker thread behind TaskQueueThread and TaskPriorityQueueThread: runs posted tasks one
    at a time in the order its policy picks, destroys each task right after it ran (outside the
    lock, so its captured state neither outlives it nor deadlocks a post from its destructor), and
    re-checks its list at least once per wait slice even without a post.

    Thread: post from any thread, also from a task of this worker. Destruction drops the waiting
    tasks unrun and blocks until a running task has returned; it must not run from a task of this
    worker (nor from what a finished task releases). If it does, that is logged as a failed check
    and the thread is left to end by itself once that task has returned, instead of joining itself.
    Tasks must not throw. */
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

    /** What the thread uses: shared with it, so that a thread left to end by itself never
        touches a destroyed worker. */
    struct State {
        State(Order order, std::chrono::milliseconds waitSlice) : order(order), waitSlice(waitSlice) {}

        const Order order;
        const std::chrono::milliseconds waitSlice;
        std::mutex mutex;
        std::condition_variable condition;
        bool stop = false;        // guarded by mutex
        std::list<Entry> entries; // guarded by mutex; in posting order

        /** Waits for a task or the stop; false once stopping, else true with the next task moved
            into `task`. */
        bool takeNextTask(Task& task);
    };

    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::thread m_thread; // started last, joined first
};

} // namespace velk::concurrency::detail
