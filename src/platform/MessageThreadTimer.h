#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace velk::platform {

/** A repeating timer whose ticks run on the message thread with no other thread involved: unlike
    juce::Timer, whose ticks come through its own timer thread and a lock that thread shares with
    the message thread at every start, stop and tick, starting, stopping and ticking are calls
    the message thread makes alone. A tick that falls due while the message thread is busy runs
    once when it is free (no catching up).

    Linux: a timerfd that the message loop polls (a juce::Timer should the system give none).
    Message thread, with juce's message manager running. */
class MessageThreadTimer {
public:
    using Tick = std::function<void()>;

    /** Stopped until started. */
    explicit MessageThreadTimer(Tick onTick);
    ~MessageThreadTimer();

    MessageThreadTimer(const MessageThreadTimer&) = delete;
    MessageThreadTimer& operator=(const MessageThreadTimer&) = delete;
    MessageThreadTimer(MessageThreadTimer&&) = delete;
    MessageThreadTimer& operator=(MessageThreadTimer&&) = delete;

    /** Ticks every interval (at least 1 ms), the first an interval from now; a running timer
        starts over. */
    void start(std::chrono::milliseconds interval);
    /** No tick runs after this until started again. */
    void stop();
    [[nodiscard]] bool isRunning() const noexcept { return m_isRunning; }

private:
    class Fallback;
    void takeTick();

    Tick m_onTick;
    int m_fd = -1;
    std::unique_ptr<Fallback> m_fallback; ///< only without a timerfd
    bool m_isRunning = false;
};

} // namespace velk::platform
