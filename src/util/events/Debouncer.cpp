#include "util/events/Debouncer.h"

#include <thread>

namespace velk::util::events {

Debouncer::Debouncer(std::chrono::milliseconds delay, std::function<void()> callback)
    : m_delay(delay.count()), m_callback(std::move(callback))
{
}

Debouncer::~Debouncer()
{
    if (m_run.valid())
        m_run.wait();
}

std::int64_t Debouncer::nowMilliseconds() noexcept
{
    const auto nanoseconds = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(nanoseconds).count() / 1'000'000;
}

void Debouncer::trigger()
{
    const auto previous = m_lastTrigger.exchange(nowMilliseconds());
    if (previous != -1)
        return; // the pending run will see the new time
    if (m_run.valid())
        m_run.get();
    m_run = std::async(std::launch::async, [this] { run(); });
}

void Debouncer::run()
{
    while (m_lastTrigger.load() + m_delay - nowMilliseconds() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delay));
    m_lastTrigger.exchange(-1);
    if (!m_callback)
        throw std::bad_function_call();
    m_callback();
}

} // namespace velk::util::events
