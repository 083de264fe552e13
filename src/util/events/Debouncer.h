#pragma once

#include "concurrency/TaskQueueThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace velk::util::events {

/** Time as a debouncer sees it: the steady clock with real sleeps, or a clock a test moves by
    hand. Called from the triggering thread and the debouncer's worker. */
class DebouncerClock {
public:
    virtual ~DebouncerClock() = default;

    /** The current time in whole milliseconds. */
    [[nodiscard]] virtual std::int64_t nowMilliseconds() = 0;

    /** Returns once the duration has passed on this clock. */
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;

    /** The steady clock (read in nanoseconds, truncated to milliseconds) and the thread's sleep. */
    [[nodiscard]] static DebouncerClock& steady();
};

/** Turns a burst of triggers into one later call: the callback runs on a worker of its own (a
    TaskQueueThread) once the delay has passed since the most recent trigger (between one and two
    delays after it). Two calls never overlap.

    Thread: trigger from any thread; it returns at once. Destruction waits for a pending run, its
    sleeps and its callback included; it must not run from the callback. */
class Debouncer {
public:
    /** `clock` must outlive the debouncer; an empty callback is a failed check (runs call
        nothing). */
    Debouncer(std::chrono::milliseconds delay, std::function<void()> callback,
              DebouncerClock& clock = DebouncerClock::steady());
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    /** Notes a trigger and starts a run when none is pending. */
    void trigger();

private:
    void run();

    std::int64_t m_delay;
    std::function<void()> m_callback;
    DebouncerClock& m_clock;
    std::atomic<std::int64_t> m_lastTrigger{-1}; // -1 when no run is pending
    concurrency::TaskQueueThread m_worker;      // last: goes before what its runs use
};

} // namespace velk::util::events
