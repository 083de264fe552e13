#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velk::util::rml {

/** A thread that runs one function at once and then again each time the period has passed since
    the end of the previous run (so runs never overlap and the period is a pause, not a rate).

    Thread: made and destroyed on one thread; the function runs on this object's own thread.
    Destruction wakes a waiting thread at once and joins it (a running function finishes
    first); it must not happen inside the function. */
class PeriodicTaskThread {
public:
    PeriodicTaskThread(std::chrono::milliseconds period, std::function<void()> task);
    ~PeriodicTaskThread();
    PeriodicTaskThread(const PeriodicTaskThread&) = delete;
    PeriodicTaskThread& operator=(const PeriodicTaskThread&) = delete;

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;                           // guarded by m_mutex
    std::chrono::steady_clock::time_point m_lastRun; // guarded by m_mutex
    const std::chrono::milliseconds m_period;
    const std::function<void()> m_task;
    std::thread m_thread; // last: starts once everything above is set
};

} // namespace velk::util::rml
