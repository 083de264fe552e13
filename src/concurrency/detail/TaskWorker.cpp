#include "concurrency/detail/TaskWorker.h"

#include "debug/Log.h"

#include <utility>

namespace velk::concurrency::detail {

TaskWorker::TaskWorker(Order order, std::chrono::milliseconds waitSlice)
    : m_state(std::make_shared<State>(order, waitSlice)), m_thread([state = m_state] { run(state); })
{
}

TaskWorker::~TaskWorker()
{
    if (!m_thread.joinable())
        return;
    // Waiting tasks are destroyed unrun, outside the lock, so their captured state may post.
    std::list<Entry> dropped;
    {
        const std::lock_guard lock(m_state->mutex);
        dropped.swap(m_state->entries);
        m_state->stop = true;
        m_state->condition.notify_all();
    }
    dropped.clear();

    // A task of this thread releasing the worker's owner would join the thread it runs on. The
    // thread holds its own share of the state, so it can end by itself once that task returns.
    const bool isDestroyedOffItsOwnThread = m_thread.get_id() != std::this_thread::get_id();
    if (!isDestroyedOffItsOwnThread) {
        QUARN_CHECK(isDestroyedOffItsOwnThread);
        quarn::debug::logCritical("A task thread is being destroyed by one of its own tasks: it cannot join itself, "
                                  "so it is detached and ends after that task");
        m_thread.detach();
        return;
    }
    m_thread.join();
}

void TaskWorker::post(std::int64_t priority, Task task)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->entries.push_back({priority, std::move(task)});
    m_state->condition.notify_all();
}

bool TaskWorker::State::takeNextTask(Task& task)
{
    std::unique_lock lock(mutex);
    while (!stop && entries.empty())
        condition.wait_for(lock, waitSlice);
    if (stop)
        return false;
    auto next = entries.begin();
    if (order == Order::kPriorityThenPostingOrder) {
        // Only a strictly greater priority replaces the best so far: the oldest wins a tie.
        for (auto it = std::next(next); it != entries.end(); ++it) {
            if (it->priority > next->priority)
                next = it;
        }
    }
    task = std::move(next->task);
    entries.erase(next);
    return true;
}

void TaskWorker::run(const std::shared_ptr<State>& state)
{
    Task task;
    while (state->takeNextTask(task)) {
        if (task)
            task();
        // The task and everything it captured go now, outside the lock: an idle worker holds
        // nothing of the last task.
        task = nullptr;
    }
}

} // namespace velk::concurrency::detail
