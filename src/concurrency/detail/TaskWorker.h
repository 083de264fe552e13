#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace velk::concurrency::detail {

/** The worker behind every background thread of the program (TaskQueueThread,
    TaskPriorityQueueThread, TaskThreadPool): one or more threads that take posted tasks from one
    list in the order its policy picks, destroy each task right after it ran (outside the lock, so
    its captured state neither outlives it nor deadlocks a post from its destructor), and sleep
    while nothing is due: a post, the stop and the due time of a task not yet due wake them.

    Thread: post from any thread, also from a task of this worker. Destruction drops the waiting
    tasks unrun (a repeating task and a task not yet due included, each destroyed, outside the
    lock) and blocks until the running ones have returned; a task posted once destruction has
    begun is dropped at once. Destruction must not run from a task of this worker (nor from what a
    finished task releases): if it does, that is logged as a failed check and that thread is left
    to end by itself once its task has returned, instead of joining itself. Work that must not be
    lost is waited for by its owner (waitForPostedTasks) before the worker goes. Tasks must not
    throw. */
class TaskWorker {
public:
    using Task = std::function<void()>;
    /** A task that runs again while it returns true. */
    using RepeatingTask = std::function<bool()>;
    using Clock = std::chrono::steady_clock;

    /** Which waiting task runs next, among those that are due. */
    enum class Order {
        /** The oldest. */
        kPostingOrder,
        /** The highest priority; the oldest among equal priorities. */
        kPriorityThenPostingOrder,
    };

    /** How many tasks may run at once. */
    struct ThreadCount {
        std::size_t value = 1;
    };

    /** Starts one thread. */
    explicit TaskWorker(Order order);
    /** Starts `threads` threads (at least one). */
    TaskWorker(Order order, ThreadCount threads);
    ~TaskWorker();
    TaskWorker(const TaskWorker&) = delete;
    TaskWorker& operator=(const TaskWorker&) = delete;
    TaskWorker(TaskWorker&&) = delete;
    TaskWorker& operator=(TaskWorker&&) = delete;

    /** Queues the task; returns at once. The priority counts only under kPriorityThenPostingOrder;
        a greater value runs earlier. */
    void post(std::int64_t priority, Task task);

    /** Queues a task that runs at once (as a post) and again each time `pause` has passed since
        its previous run ended, for as long as it returns true; until then it counts as waiting
        between its runs (dropped by the destruction). Returns at once. */
    void postRepeating(std::chrono::milliseconds pause, RepeatingTask task);

    /** Blocks until every task posted before the call has ended: run (a repeating one has
        returned false) or dropped. Any thread but this worker's own: from a task of this worker it
        would wait for itself, so that is a failed check and it returns at once. */
    void waitForPostedTasks();

private:
    struct Entry {
        std::uint64_t sequence = 0;
        std::int64_t priority = 0;
        Clock::time_point due = Clock::time_point::min(); // the earliest time it may start
        std::chrono::milliseconds pause{0};
        Task task;
        RepeatingTask repeatingTask;
    };

    /** What the threads use: shared with them, so that a thread left to end by itself never
        touches a destroyed worker. */
    struct State {
        explicit State(Order order) : order(order) {}

        const Order order;
        std::mutex mutex;
        std::condition_variable condition; // a post, a repeating task's next run, or the stop
        std::condition_variable ended;     // a task ended
        bool stop = false;                 // guarded by mutex
        std::list<Entry> entries;          // guarded by mutex; in posting order
        std::uint64_t nextSequence = 1;    // guarded by mutex
        /** The tasks posted and not yet ended: waiting, not yet due, or running. */
        std::set<std::uint64_t> unfinished; // guarded by mutex

        /** Waits for a due task or the stop; false once stopping, else true with the next task
            moved into `entry`. */
        bool takeNextTask(Entry& entry);
        /** Marks the task ended and wakes who waits for it. */
        void end(std::uint64_t sequence);
    };

    static void run(const std::shared_ptr<State>& state);
    void enqueue(Entry entry);
    [[nodiscard]] bool isOneOfItsThreads() const;

    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_threads; // started last, joined first
};

} // namespace velk::concurrency::detail
