#include "util/events/Debouncer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using velk::util::events::Debouncer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

/** Call times of a debounced callback, read from any thread. */
struct Calls {
    std::mutex mutex;
    std::vector<Clock::time_point> times;

    void record()
    {
        const std::lock_guard lock(mutex);
        times.push_back(Clock::now());
    }

    std::vector<Clock::time_point> snapshot()
    {
        const std::lock_guard lock(mutex);
        return times;
    }

    /** Waits until at least count calls happened (or 10 s passed); returns the call count. */
    std::size_t waitFor(std::size_t count)
    {
        const auto deadline = Clock::now() + 10s;
        while (snapshot().size() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return snapshot().size();
    }
};

} // namespace

TEST(DebouncerTest, ABurstOfTriggersGivesOneCallAfterTheQuietTime)
{
    Calls calls;
    Clock::time_point lastTrigger;
    {
        Debouncer debouncer(500ms, [&] { calls.record(); });
        for (int i = 0; i < 10; ++i) {
            lastTrigger = Clock::now();
            debouncer.trigger();
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(calls.waitFor(1), 1u);
        std::this_thread::sleep_for(600ms); // no second call follows
    }
    const auto times = calls.snapshot();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_GE(times[0] - lastTrigger, 500ms);
    // At most two delays after the last trigger, plus slack for a loaded machine.
    EXPECT_LE(times[0] - lastTrigger, 1500ms);
}

TEST(DebouncerTest, ATriggerAfterTheCallStartsASecondCall)
{
    Calls calls;
    Debouncer debouncer(200ms, [&] { calls.record(); });
    const auto start = Clock::now();
    debouncer.trigger();
    ASSERT_EQ(calls.waitFor(1), 1u);
    EXPECT_GE(calls.snapshot()[0] - start, 200ms);
    debouncer.trigger();
    EXPECT_EQ(calls.waitFor(2), 2u);
}

TEST(DebouncerTest, DestructionWaitsForThePendingCall)
{
    std::atomic<int> calls = 0;
    {
        Debouncer debouncer(100ms, [&] {
            std::this_thread::sleep_for(50ms);
            ++calls;
        });
        debouncer.trigger();
    }
    EXPECT_EQ(calls.load(), 1);

    const auto start = Clock::now();
    { Debouncer idle(10s, [] {}); }
    EXPECT_LT(Clock::now() - start, 1s) << "a debouncer never triggered is destroyed at once";
}
