#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tovlin::test {

/** A gate that threads wait on until the test opens it. Every wait ends after a time-out, so a
    deadlock fails the test instead of hanging it. */
class Gate {
public:
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_condition.notify_all();
    }

    /** Whether the gate opened before the time-out. */
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_condition.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = false;
};

} // namespace tovlin::test
