#pragma once

#include "concurrency/detail/TaskWorker.h"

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

    TaskQueueThread() = default;

    /** Queues the job; returns at once. */
    void post(Job job) { m_worker.post(0, std::move(job)); }

private:
    detail::TaskWorker m_worker{detail::TaskWorker::Order::kPostingOrder};
};

} // namespace velk::concurrency
