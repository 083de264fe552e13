#include "platform/MessageThreadTimer.h"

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
    itimerspec spec{};
    const auto ms = interval.count();
    spec.it_interval.tv_sec = static_cast<time_t>(ms / 1000);
    spec.it_interval.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
    spec.it_value = spec.it_interval;
    ::timerfd_settime(fd, 0, &spec, nullptr);
}

} // namespace

class MessageThreadTimer::Fallback final : public juce::Timer {
public:
    explicit Fallback(MessageThreadTimer& owner) : m_owner(owner) {}
    ~Fallback() override { stopTimer(); }
    void timerCallback() override { m_owner.m_onTick(); }

private:
    MessageThreadTimer& m_owner;
};

MessageThreadTimer::MessageThreadTimer(Tick onTick)
    : m_onTick(std::move(onTick)), m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (m_fd < 0)
        m_fallback = std::make_unique<Fallback>(*this);
    else
        juce::LinuxEventLoop::registerFdCallback(m_fd, [this](int) { takeTick(); });
}

MessageThreadTimer::~MessageThreadTimer()
{
    if (m_fd >= 0) {
        juce::LinuxEventLoop::unregisterFdCallback(m_fd);
        ::close(m_fd);
    }
}

void MessageThreadTimer::start(std::chrono::milliseconds interval)
{
    interval = std::max(interval, std::chrono::milliseconds(1));
    if (m_fallback)
        m_fallback->startTimer(static_cast<int>(interval.count()));
    else
        setTimer(m_fd, interval);
    m_isRunning = true;
}

void MessageThreadTimer::stop()
{
    if (!m_isRunning)
        return;
    if (m_fallback)
        m_fallback->stopTimer();
    else
        setTimer(m_fd, std::chrono::milliseconds(0));
    m_isRunning = false;
}

void MessageThreadTimer::takeTick()
{
    // Reading empties the count of expirations; nothing to read is a tick already taken.
    std::uint64_t expirations = 0;
    if (::read(m_fd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
        return;
    if (m_isRunning)
        m_onTick();
}

} // namespace velk::platform
