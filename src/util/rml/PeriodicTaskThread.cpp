/*
 * Runs a task repeatedly on its own thread, pausing between runs on a condition variable so that
 * destruction can cut the pause short.
 */
#include "util/rml/PeriodicTaskThread.h"

#include <utility>

namespace velk::util::rml {

PeriodicTaskThread::PeriodicTaskThread(std::chrono::milliseconds period, std::function<void()> task)
    : m_period(period), m_task(std::move(task)), m_thread([this] { run(); })
{}

PeriodicTaskThread::~PeriodicTaskThread()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void PeriodicTaskThread::run()
{
    while (true) {
        // Runs without the lock, so the destructor can set m_stop meanwhile; the predicate then
        // sees it before any waiting.
        m_task();
        std::unique_lock lock(m_mutex);
        m_lastRun = std::chrono::steady_clock::now();
        if (m_wake.wait_until(lock, m_lastRun + m_period, [this] { return m_stop; }))
            return;
    }
}

} // namespace velk::util::rml
