/*
 * Runs posted tasks on one worker thread, picking the highest priority each time. Posting appends
 * to a mutex-guarded list; the worker scans that list, moves one task out and runs it unlocked,
 * then waits until more arrive or the stop flag is set. The destructor empties the list, raises
 * the flag and joins the thread.
 */
#include "concurrency/TaskPriorityQueueThread.h"

#include <chrono>

namespace velk::concurrency {

namespace {
constexpr auto kWaitSlice = std::chrono::seconds(2);
}

TaskPriorityQueueThread::TaskPriorityQueueThread()
{
    m_thread = std::thread([this] { run(); });
}

TaskPriorityQueueThread::~TaskPriorityQueueThread()
{
    if (!m_thread.joinable())
        return;
    // Waiting tasks are destroyed unrun, outside the lock, so their captured state may post.
    std::list<std::pair<Priority, Task>> dropped;
    {
        const std::lock_guard lock(m_mutex);
        dropped.swap(m_tasks);
        m_stop = true;
        m_condition.notify_all();
    }
    dropped.clear();
    m_thread.join();
}

void TaskPriorityQueueThread::post(Priority priority, Task task)
{
    const std::lock_guard lock(m_mutex);
    m_tasks.emplace_back(priority, std::move(task));
    m_condition.notify_all();
}

TaskPriorityQueueThread::Task TaskPriorityQueueThread::takeNextTask()
{
    Task task;
    {
        const std::lock_guard lock(m_mutex);
        if (m_tasks.empty())
            return {};
        auto best = m_tasks.begin();
        for (auto it = std::next(best); it != m_tasks.end(); ++it) {
            // Only a strictly greater value replaces the best, so equal priorities keep posting
            // order: values 1, 5, 5 pick the second entry.
            if (it->first.value > best->first.value)
                best = it;
        }
        task = std::move(best->second);
        m_tasks.erase(best);
    }
    return task;
}

void TaskPriorityQueueThread::run()
{
    for (;;) {
        Task task = takeNextTask();
        if (task)
            task();

        // Locked only after the task has returned, so a task can itself post without deadlocking
        // on this mutex.
        std::unique_lock lock(m_mutex);
        if (m_stop)
            break;
        while (m_tasks.empty()) {
            m_condition.wait_until(lock, std::chrono::steady_clock::now() + kWaitSlice);
            if (m_stop)
                break;
        }
        if (m_stop)
            break;
        lock.unlock();
        // The task's captured state lives until here, outside the lock.
        task = nullptr;
    }
}

} // namespace velk::concurrency
