/*
 * Runs posted jobs one at a time on a single worker thread, in posting order. Posting appends to a
 * mutex-guarded deque and the worker takes from its front; the destructor discards the waiting
 * jobs, sets the stop flag and joins.
 */
#include "concurrency/TaskQueueThread.h"

#include <chrono>

namespace velk::concurrency {

namespace {
constexpr auto kWaitSlice = std::chrono::seconds(2);
}

TaskQueueThread::TaskQueueThread()
{
    m_thread = std::thread([this] { run(); });
}

TaskQueueThread::~TaskQueueThread()
{
    if (!m_thread.joinable())
        return;
    // Waiting tasks are destroyed unrun, outside the lock, so their captured state may post.
    std::deque<Job> dropped;
    {
        const std::lock_guard lock(m_mutex);
        dropped.swap(m_tasks);
        m_stop = true;
        m_condition.notify_all();
    }
    dropped.clear();
    m_thread.join();
}

void TaskQueueThread::post(Job job)
{
    const std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(job));
    m_condition.notify_all();
}

void TaskQueueThread::run()
{
    for (;;) {
        Job job;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_tasks.empty()) {
                job = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
        }
        if (job) {
            job();
            // Releases the captured state before the mutex is taken below, so a destructor that
            // posts cannot deadlock.
            job = nullptr;
        }

        std::unique_lock lock(m_mutex);
        if (m_stop)
            return;
        // A timed-out or spurious wake only rechecks: with no job and no stop, the wait starts
        // again.
        while (m_tasks.empty()) {
            m_condition.wait_until(lock, std::chrono::steady_clock::now() + kWaitSlice);
            if (m_stop)
                return;
        }
    }
}

} // namespace velk::concurrency
