#include "concurrency/detail/TaskWorker.h"

#include <utility>

namespace velk::concurrency::detail {

TaskWorker::TaskWorker(Order order, std::chrono::milliseconds waitSlice)
    : m_order(order), m_waitSlice(waitSlice), m_thread([this] { run(); })
{
}

TaskWorker::~TaskWorker()
{
    if (!m_thread.joinable())
        return;
    // Waiting tasks are destroyed unrun, outside the lock, so their captured state may post.
    std::list<Entry> dropped;
    {
        const std::lock_guard lock(m_mutex);
        dropped.swap(m_entries);
        m_stop = true;
        m_condition.notify_all();
    }
    dropped.clear();
    m_thread.join();
}

void TaskWorker::post(std::int64_t priority, Task task)
{
    const std::lock_guard lock(m_mutex);
    m_entries.push_back({priority, std::move(task)});
    m_condition.notify_all();
}

bool TaskWorker::takeNextTask(Task& task)
{
    std::unique_lock lock(m_mutex);
    while (!m_stop && m_entries.empty())
        m_condition.wait_for(lock, m_waitSlice);
    if (m_stop)
        return false;
    auto next = m_entries.begin();
    if (m_order == Order::kPriorityThenPostingOrder) {
        // Only a strictly greater priority replaces the best so far: the oldest wins a tie.
        for (auto it = std::next(next); it != m_entries.end(); ++it) {
            if (it->priority > next->priority)
                next = it;
        }
    }
    task = std::move(next->task);
    m_entries.erase(next);
    return true;
}

void TaskWorker::run()
{
    Task task;
    while (takeNextTask(task)) {
        if (task)
            task();
        // The task and everything it captured go now, outside the lock: an idle worker holds
        // nothing of the last task.
        task = nullptr;
    }
}

} // namespace velk::concurrency::detail
