#include "util/events/Debouncer.h"

#include "debug/Log.h"

#include <thread>

namespace velk::util::events {

namespace {

class SteadyClock final : public DebouncerClock {
public:
    std::int64_t nowMilliseconds() override
    {
        const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 1'000'000;
    }

    void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

DebouncerClock& DebouncerClock::steady()
{
    static SteadyClock clock;
    return clock;
}

Debouncer::Debouncer(std::chrono::milliseconds delay, std::function<void()> callback, DebouncerClock& clock)
    : m_delay(delay.count()), m_callback(std::move(callback)), m_clock(clock)
{
    QUARN_CHECK(m_callback != nullptr);
}

Debouncer::~Debouncer()
{
    // A pending run is work that must not be lost: the worker would drop a run still waiting.
    m_worker.waitForPostedJobs();
}

void Debouncer::trigger()
{
    const auto previous = m_lastTrigger.exchange(m_clock.nowMilliseconds());
    if (previous != -1)
        return; // the pending run will see the new time
    // Queued behind a previous run still in its callback, so that calls never overlap.
    m_worker.post([this] { run(); });
}

void Debouncer::run()
{
    while (m_lastTrigger.load() + m_delay - m_clock.nowMilliseconds() > 0)
        m_clock.sleepFor(std::chrono::milliseconds(m_delay));
    m_lastTrigger.exchange(-1);
    if (m_callback)
        m_callback();
}

} // namespace velk::util::events
