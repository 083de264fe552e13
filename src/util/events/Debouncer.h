#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>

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

/** Turns a burst of triggers into one later call: the callback runs on a worker of its own once
    the delay has passed since the most recent trigger (between one and two delays after it).
    Two calls never overlap.

    Thread: trigger from any thread; it may block while a previous run's callback finishes.
    Destruction waits for a pending run, its sleeps and its callback included. */
class Debouncer {
public:
    /** `clock` must outlive the debouncer. */
    Debouncer(std::chrono::milliseconds delay, std::function<void()> callback,
              DebouncerClock& clock = DebouncerClock::steady());
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    /** Notes a trigger and starts a run when none is pending. An exception a previous run ended
        with (an empty callback) is raised here. */
    void trigger();

private:
    void run();

    std::int64_t m_delay;
    std::function<void()> m_callback;
    DebouncerClock& m_clock;
    std::atomic<std::int64_t> m_lastTrigger{-1}; // -1 when no run is pending
    std::future<void> m_run;
};

} // namespace velk::util::events
