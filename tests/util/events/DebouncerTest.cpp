#include "util/events/Debouncer.h"

#include "support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using velk::util::events::Debouncer;
using velk::util::events::DebouncerClock;
using tovlin::test::Gate;
using namespace std::chrono_literals;

namespace {

/** A clock the test moves by hand. The debouncer's run sleeps on it until the test moves the time
    to the end of the sleep; the debounced callback records its calls here, so the test can wait
    until the run has taken a new time into account. No wall-clock time matters: every wait is on
    an event, with a 10 s time-out against a hang. */
class ManualClock final : public DebouncerClock {
public:
    std::int64_t nowMilliseconds() override
    {
        const std::lock_guard lock(m_mutex);
        return m_now;
    }

    void sleepFor(std::chrono::milliseconds duration) override
    {
        std::unique_lock lock(m_mutex);
        const auto until = m_now + duration.count();
        m_sleepingUntil = until;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_now >= until; });
        m_sleepingUntil.reset();
        m_changed.notify_all();
    }

    /** The debounced callback: records the time of the call. */
    void recordCall()
    {
        const std::lock_guard lock(m_mutex);
        m_calls.push_back(m_now);
        m_changed.notify_all();
    }

    std::vector<std::int64_t> calls()
    {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

    /** Waits until a run sleeps past the current time; whether it did. */
    bool waitUntilAsleep()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return isAsleep(); });
    }

    /** Moves the time to `time`. A run whose sleep ends by then is woken and waited for until it
        sleeps again or has called the callback. Returns false when it did neither. */
    bool advanceTo(std::int64_t time)
    {
        std::unique_lock lock(m_mutex);
        const bool wakesTheRun = m_sleepingUntil && *m_sleepingUntil <= time;
        const auto callsBefore = m_calls.size();
        m_now = time;
        m_changed.notify_all();
        return !wakesTheRun
               || m_changed.wait_for(lock, 10s, [&] { return isAsleep() || m_calls.size() > callsBefore; });
    }

private:
    bool isAsleep() const { return m_sleepingUntil && *m_sleepingUntil > m_now; }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_now = 1000;                  // guarded by m_mutex
    std::optional<std::int64_t> m_sleepingUntil; // guarded by m_mutex
    std::vector<std::int64_t> m_calls;           // guarded by m_mutex
};

} // namespace

TEST(DebouncerTest, ABurstOfTriggersGivesOneCallBetweenOneAndTwoDelaysAfterTheLast)
{
    ManualClock clock;
    Debouncer debouncer(500ms, [&] { clock.recordCall(); }, clock);
    // Ten triggers 100 ms apart, the last at 1900.
    debouncer.trigger();
    ASSERT_TRUE(clock.waitUntilAsleep());
    for (std::int64_t time = 1100; time <= 1900; time += 100) {
        ASSERT_TRUE(clock.advanceTo(time));
        debouncer.trigger();
    }
    // Time moves on in 10 ms steps until well past two delays after the last trigger.
    for (std::int64_t time = 1910; time <= 3500; time += 10)
        ASSERT_TRUE(clock.advanceTo(time));
    const auto calls = clock.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_GE(calls[0], 1900 + 500);
    EXPECT_LE(calls[0], 1900 + 1000);
}

TEST(DebouncerTest, ATriggerAfterTheCallStartsASecondCall)
{
    ManualClock clock;
    Debouncer debouncer(500ms, [&] { clock.recordCall(); }, clock);
    debouncer.trigger();
    ASSERT_TRUE(clock.waitUntilAsleep());
    ASSERT_TRUE(clock.advanceTo(1499));
    EXPECT_TRUE(clock.calls().empty());
    ASSERT_TRUE(clock.advanceTo(1500));
    EXPECT_EQ(clock.calls(), std::vector<std::int64_t>{1500});

    ASSERT_TRUE(clock.advanceTo(1600));
    debouncer.trigger();
    ASSERT_TRUE(clock.waitUntilAsleep());
    ASSERT_TRUE(clock.advanceTo(2100));
    EXPECT_EQ(clock.calls(), (std::vector<std::int64_t>{1500, 2100}));
}

TEST(DebouncerTest, DestructionWaitsForThePendingCall)
{
    ManualClock clock;
    std::atomic<bool> destroyed = false;
    std::optional<bool> destroyedBeforeTheCall;
    auto debouncer = std::make_unique<Debouncer>(
        500ms,
        [&] {
            destroyedBeforeTheCall = destroyed.load();
            clock.recordCall();
        },
        clock);
    debouncer->trigger();
    ASSERT_TRUE(clock.waitUntilAsleep());
    std::thread destroyer([&] {
        debouncer.reset();
        destroyed = true;
    });
    // The destructor cannot return before the time reaches the call.
    ASSERT_TRUE(clock.advanceTo(1500));
    destroyer.join();
    EXPECT_EQ(destroyedBeforeTheCall, std::optional(false));
    EXPECT_EQ(clock.calls(), std::vector<std::int64_t>{1500});
}

// A trigger while the callback runs returns at once and gives one more call, which the
// destruction waits for as for any pending run.
TEST(DebouncerTest, ATriggerDuringTheCallbackGivesOneMoreCallThatDestructionWaitsFor)
{
    ManualClock clock;
    Gate callbackMayEnd;
    std::promise<void> inCallback;
    auto firstCall = inCallback.get_future();
    std::atomic<int> calls = 0;
    auto debouncer = std::make_unique<Debouncer>(
        500ms,
        [&] {
            clock.recordCall();
            if (++calls == 1) {
                inCallback.set_value();
                callbackMayEnd.wait();
            }
        },
        clock);
    debouncer->trigger();
    ASSERT_TRUE(clock.waitUntilAsleep());
    // advanceTo waits for the call, which then holds on until the gate opens.
    ASSERT_TRUE(clock.advanceTo(1500));
    ASSERT_EQ(firstCall.wait_for(10s), std::future_status::ready);
    auto triggered = std::async(std::launch::async, [&] { debouncer->trigger(); });
    ASSERT_EQ(triggered.wait_for(10s), std::future_status::ready) << "the trigger waited for the callback";
    // The destruction begins while the new run still waits behind the callback.
    std::jthread destroyer([&] { debouncer.reset(); });
    callbackMayEnd.open();
    ASSERT_TRUE(clock.waitUntilAsleep());
    ASSERT_TRUE(clock.advanceTo(2000));
    destroyer.join();
    EXPECT_EQ(clock.calls(), (std::vector<std::int64_t>{1500, 2000}));
}

TEST(DebouncerTest, ADebouncerNeverTriggeredIsDestroyedWithoutWaiting)
{
    // The clock never moves: destruction must not wait for it.
    ManualClock clock;
    auto destroyed = std::async(std::launch::async, [&] { Debouncer idle(500ms, [] {}, clock); });
    EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(clock.calls().empty());
}

TEST(DebouncerTest, WithTheSteadyClockOneTriggerGivesOneCall)
{
    std::promise<void> called;
    Debouncer debouncer(10ms, [&] { called.set_value(); });
    debouncer.trigger();
    EXPECT_EQ(called.get_future().wait_for(10s), std::future_status::ready);
}
