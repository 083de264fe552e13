#pragma once

#include "concurrency/detail/TaskWorker.h"

#include <chrono>
#include <functional>
#include <utility>

namespace velk::concurrency {

/** One worker thread that runs posted jobs one at a time, strictly in posting order; a finished
    job is destroyed at once, with everything it captured.

    Thread: post from any thread, also from a job of this queue (the new job runs after every
    job already queued). Destruction drops the jobs that wait and blocks until a running job has
    returned; it must not run from a job of this queue. Jobs must not throw. */
class TaskQueueThread {
public:
    using Job = std::function<void()>;
    /** A job that runs again while it returns true. */
    using RepeatingJob = std::function<bool()>;

    TaskQueueThread() = default;

    /** Queues the job; returns at once. */
    void post(Job job) { m_worker.post(0, std::move(job)); }

    /** Queues a job that runs at once and again each time `pause` has passed since its previous
        run ended, for as long as it returns true or until the queue goes; the other jobs run in
        its pauses. Returns at once. */
    void postRepeating(std::chrono::milliseconds pause, RepeatingJob job)
    {
        m_worker.postRepeating(pause, std::move(job));
    }

    /** Blocks until every job posted before the call has ended (a repeating one once it returned
        false). Any thread but the queue's own (a failed check there, returning at once). */
    void waitForPostedJobs() { m_worker.waitForPostedTasks(); }

private:
    detail::TaskWorker m_worker{detail::TaskWorker::Order::kPostingOrder};
};

} // namespace velk::concurrency
