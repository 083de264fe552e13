#pragma once

#include <atomic>
#include <stop_token>

namespace velk::concurrency {

/** A flag that asks work on other threads to stop: set once, never cleared. Work that runs looks
    at it between its steps (`isCancelled`); work that waits wakes the moment it is set, by waiting
    on a `std::condition_variable_any` with its `token()`, so no wait ever needs a time-out to
    notice it.

    Thread: any thread may set it, read it and wait on it. Not copyable: share it through a
    pointer. */
class CancelFlag {
public:
    CancelFlag() = default;
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;
    CancelFlag(CancelFlag&&) = delete;
    CancelFlag& operator=(CancelFlag&&) = delete;

    /** Sets the flag and wakes every wait on its token. True when this call set it, false when it
        was set already. Sequentially consistent, as the reads are. */
    bool cancel() noexcept
    {
        if (m_cancelled.exchange(true))
            return false;
        m_source.request_stop();
        return true;
    }

    [[nodiscard]] bool isCancelled() const noexcept { return m_cancelled.load(); }

    /** What a wait ends on: `std::condition_variable_any::wait(lock, token(), predicate)` returns
        once the predicate holds or the flag is set. */
    [[nodiscard]] std::stop_token token() const noexcept { return m_source.get_token(); }

private:
    std::atomic<bool> m_cancelled = false;
    std::stop_source m_source; // wakes the waits; requested right after m_cancelled is set
};

} // namespace velk::concurrency
