#include "concurrency/detail/TaskWorker.h"

#include "debug/Log.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace velk::concurrency::detail {

TaskWorker::TaskWorker(Order order) : TaskWorker(order, ThreadCount{1})
{
}

TaskWorker::TaskWorker(Order order, ThreadCount threads) : m_state(std::make_shared<State>(order))
{
    const auto count = std::max<std::size_t>(threads.value, 1);
    // The first thread must start (its failure is the constructor's); a pool that cannot start
    // all of its threads runs with those it has.
    m_threads.emplace_back([state = m_state] { run(state); });
    try {
        while (m_threads.size() < count)
            m_threads.emplace_back([state = m_state] { run(state); });
    } catch (const std::system_error& error) {
        quarn::debug::logWarn("A task pool runs with {} of its {} threads: {}", m_threads.size(), count, error.what());
    }
}

TaskWorker::~TaskWorker()
{
    if (m_threads.empty())
        return;
    // Waiting tasks are destroyed unrun, outside the lock, so their captured state may post (and
    // is dropped at once).
    std::list<Entry> dropped;
    {
        const std::lock_guard lock(m_state->mutex);
        dropped.swap(m_state->entries);
        m_state->stop = true;
        m_state->condition.notify_all();
    }
    std::vector<std::uint64_t> droppedSequences;
    droppedSequences.reserve(dropped.size());
    for (const auto& entry : dropped)
        droppedSequences.push_back(entry.sequence);
    dropped.clear();
    for (const auto sequence : droppedSequences)
        m_state->end(sequence);

    // A task of this worker releasing the worker's owner would join the thread it runs on. The
    // thread holds its own share of the state, so it can end by itself once that task returns.
    const auto self = std::this_thread::get_id();
    for (auto& thread : m_threads) {
        const bool isDestroyedOffItsOwnThread = thread.get_id() != self;
        if (isDestroyedOffItsOwnThread) {
            thread.join();
            continue;
        }
        QUARN_CHECK(isDestroyedOffItsOwnThread);
        quarn::debug::logCritical("A task thread is being destroyed by one of its own tasks: it cannot join itself, "
                                  "so it is detached and ends after that task");
        thread.detach();
    }
}

void TaskWorker::post(std::int64_t priority, Task task)
{
    Entry entry;
    entry.priority = priority;
    entry.task = std::move(task);
    enqueue(std::move(entry));
}

void TaskWorker::postRepeating(std::chrono::milliseconds pause, RepeatingTask task)
{
    Entry entry;
    entry.pause = pause;
    entry.repeatingTask = std::move(task);
    enqueue(std::move(entry));
}

void TaskWorker::enqueue(Entry entry)
{
    {
        const std::lock_guard lock(m_state->mutex);
        if (!m_state->stop) {
            entry.sequence = m_state->nextSequence++;
            m_state->unfinished.insert(entry.sequence);
            m_state->entries.push_back(std::move(entry));
            m_state->condition.notify_all();
            return;
        }
    }
    // Posted while the worker is being destroyed: the task is dropped here, outside the lock.
}

void TaskWorker::waitForPostedTasks()
{
    const bool isCalledOffItsOwnThreads = !isOneOfItsThreads();
    if (!isCalledOffItsOwnThreads) {
        QUARN_CHECK(isCalledOffItsOwnThreads);
        return;
    }
    std::unique_lock lock(m_state->mutex);
    const auto lastPosted = m_state->nextSequence - 1;
    m_state->ended.wait(lock, [&] {
        return m_state->unfinished.empty() || *m_state->unfinished.begin() > lastPosted;
    });
}

bool TaskWorker::isOneOfItsThreads() const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(m_threads.begin(), m_threads.end(), [self](const std::thread& thread) {
        return thread.get_id() == self;
    });
}

bool TaskWorker::State::takeNextTask(Entry& entry)
{
    std::unique_lock lock(mutex);
    for (;;) {
        if (stop)
            return false;
        const auto now = Clock::now();
        // Asleep until a post or the stop wakes it, or until the next task not yet due is.
        std::optional<Clock::time_point> wakeAt;
        auto next = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->due > now) {
                wakeAt = std::min(wakeAt.value_or(it->due), it->due);
                continue;
            }
            // Only a strictly greater priority replaces the best so far: the oldest wins a tie.
            if (next == entries.end() || (order == Order::kPriorityThenPostingOrder && it->priority > next->priority))
                next = it;
            if (order == Order::kPostingOrder)
                break;
        }
        if (next != entries.end()) {
            entry = std::move(*next);
            entries.erase(next);
            return true;
        }
        if (wakeAt)
            condition.wait_until(lock, *wakeAt);
        else
            condition.wait(lock);
    }
}

void TaskWorker::State::end(std::uint64_t sequence)
{
    const std::lock_guard lock(mutex);
    unfinished.erase(sequence);
    ended.notify_all();
}

void TaskWorker::run(const std::shared_ptr<State>& state)
{
    Entry entry;
    while (state->takeNextTask(entry)) {
        bool runsAgain = false;
        if (entry.repeatingTask)
            runsAgain = entry.repeatingTask();
        else if (entry.task)
            entry.task();
        if (runsAgain) {
            const std::lock_guard lock(state->mutex);
            if (!state->stop) {
                entry.due = Clock::now() + entry.pause;
                state->entries.push_back(std::exchange(entry, {}));
                state->condition.notify_all();
                continue;
            }
        }
        // The task and everything it captured go now, outside the lock: an idle worker holds
        // nothing of the last task.
        const auto sequence = entry.sequence;
        entry = {};
        state->end(sequence);
    }
}

} // namespace velk::concurrency::detail
