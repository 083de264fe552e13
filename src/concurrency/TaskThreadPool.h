#pragma once

#include "concurrency/detail/TaskWorker.h"

#include <cstddef>
#include <functional>
#include <utility>

namespace velk::concurrency {

/** A few worker threads that run posted jobs, up to one per thread at once, starting them in
    posting order; a finished job is destroyed at once, with everything it captured.

    Thread: post from any thread, also from a job of this pool. Destruction drops the jobs that
    wait and blocks until the running ones have returned; it must not run from a job of this
    pool. Jobs must not throw. */
class TaskThreadPool {
public:
    using Job = std::function<void()>;

    /** Starts `threadCount` threads (at least one). */
    explicit TaskThreadPool(std::size_t threadCount)
        : m_worker(detail::TaskWorker::Order::kPostingOrder, detail::TaskWorker::ThreadCount{threadCount})
    {
    }

    /** Queues the job; returns at once. */
    void post(Job job) { m_worker.post(0, std::move(job)); }

private:
    detail::TaskWorker m_worker;
};

} // namespace velk::concurrency
