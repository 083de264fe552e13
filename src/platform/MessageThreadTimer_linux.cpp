#include "platform/MessageThreadTimer.h"

#include "platform/linux/ReadyCallback.h"

#include <juce_events/juce_events.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace velk::platform {
namespace {

/** Arms (or, with a zero interval, disarms) the timer; with valid arguments it cannot fail. */
void setTimer(int fd, std::chrono::milliseconds interval)
{
    itimerspec timing{};
    const auto ms = interval.count();
    timing.it_interval.tv_sec = static_cast<time_t>(ms / 1000);
    timing.it_interval.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
    timing.it_value = timing.it_interval;
    ::timerfd_settime(fd, 0, &timing, nullptr);
}

} // namespace

class MessageThreadTimer::Backstop final : public juce::Timer {
public:
    explicit Backstop(MessageThreadTimer& owner) : m_owner(owner) {}
    ~Backstop() override { stopTimer(); }
    void timerCallback() override
    {
        if (!m_owner.m_isRunning) {
            // It outlives a stop by a while, so that a timer started and stopped often does not
            // start and stop this one (whose start takes the lock juce's timer thread shares).
            if (++m_idleTicks >= kIdleTicksBeforeStop)
                stopTimer();
            return;
        }
        m_idleTicks = 0;
        // Without a timerfd every tick comes this way; with one, only an overdue tick.
        if (m_owner.m_fd < 0 || std::chrono::steady_clock::now() - m_owner.m_lastTick >= kBackstop)
            m_owner.tick();
    }
    void keepRunning(std::chrono::milliseconds period)
    {
        m_idleTicks = 0;
        if (!isTimerRunning() || getTimerInterval() != static_cast<int>(period.count()))
            startTimer(static_cast<int>(period.count()));
    }

private:
    static constexpr int kIdleTicksBeforeStop = 50;

    MessageThreadTimer& m_owner;
    int m_idleTicks = 0;
};

class MessageThreadTimer::ReadyTicks final : public linux_details::ReadyCallback {
public:
    using ReadyCallback::ReadyCallback;
};

MessageThreadTimer::MessageThreadTimer(Tick onTick)
    : m_onTick(std::move(onTick)),
      m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      m_backstop(std::make_unique<Backstop>(*this))
{
    // An earlier callback of the event loop's round may destroy this timer: the tick taken for
    // it then calls nothing.
    if (m_fd >= 0)
        m_readyTicks = std::make_unique<ReadyTicks>(m_fd, [this] { takeTick(); });
}

MessageThreadTimer::~MessageThreadTimer()
{
    m_backstop.reset();
    m_readyTicks.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void MessageThreadTimer::start(std::chrono::milliseconds interval)
{
    interval = std::max(interval, std::chrono::milliseconds(1));
    m_lastTick = std::chrono::steady_clock::now();
    if (m_fd >= 0) {
        setTimer(m_fd, interval);
        m_backstop->keepRunning(std::max(interval, kBackstop));
    } else {
        m_backstop->keepRunning(interval);
    }
    m_isRunning = true;
}

void MessageThreadTimer::stop()
{
    if (!m_isRunning)
        return;
    if (m_fd >= 0)
        setTimer(m_fd, std::chrono::milliseconds(0));
    m_isRunning = false;
}

void MessageThreadTimer::takeTick()
{
    // Reading empties the count of expirations; nothing to read is a tick already taken.
    std::uint64_t expirations = 0;
    if (::read(m_fd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
        return;
    tick();
}

void MessageThreadTimer::tick()
{
    if (!m_isRunning)
        return;
    m_lastTick = std::chrono::steady_clock::now();
    m_onTick();
}

} // namespace velk::platform
