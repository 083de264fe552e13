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

    Linux: a timerfd that the message loop polls. The loop serves it only between runs of posted
    messages, which it takes until none is left: while other threads keep posting, a juce::Timer
    ticks in its place, at most every kBackstop, so a stream of messages cannot starve it. (The
    juce::Timer alone, should the system give no timerfd.) Message thread, with juce's message
    manager running. */
class MessageThreadTimer {
public:
    using Tick = std::function<void()>;
    /** How long a tick may be overdue before one comes through juce's message queue instead. */
    static constexpr std::chrono::milliseconds kBackstop{20};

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
    class Backstop;
    class ReadyTicks;
    void takeTick();
    void tick();

    Tick m_onTick;
    int m_fd = -1;
    /** Takes the system's ticks while the timer lives, and never after. */
    std::unique_ptr<ReadyTicks> m_readyTicks;
    std::unique_ptr<Backstop> m_backstop;
    std::chrono::steady_clock::time_point m_lastTick;
    bool m_isRunning = false;
};

} // namespace velk::platform
