#include "platform/MessageThreadTimer.h"

#include "support/EventLoopRound.h"
#include "support/JuceEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <memory>

using velk::platform::MessageThreadTimer;

namespace {

using namespace std::chrono_literals;

/** Runs the message loop for the given time. */
void pumpFor(std::chrono::milliseconds time)
{
    tovlin::test::pumpMessagesUntil([] { return false; }, time);
}

TEST(MessageThreadTimerTest, TicksOnTheMessageThreadOnlyWhileRunning)
{
    int ticks = 0;
    bool onMessageThread = true;
    MessageThreadTimer timer([&] {
        ++ticks;
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    });
    EXPECT_FALSE(timer.isRunning());
    pumpFor(10ms);
    EXPECT_EQ(ticks, 0) << "not started";

    timer.start(1ms);
    EXPECT_TRUE(timer.isRunning());
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return ticks >= 3; }));
    EXPECT_TRUE(onMessageThread);

    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    const int ticksAtStop = ticks;
    pumpFor(10ms);
    EXPECT_EQ(ticks, ticksAtStop);

    timer.start(1ms);
    EXPECT_TRUE(tovlin::test::pumpMessagesUntil([&] { return ticks > ticksAtStop; })) << "started again";
}

TEST(MessageThreadTimerTest, ATickThatStopsTheTimerIsTheLastEvenWithTicksAlreadyDue)
{
    int ticks = 0;
    MessageThreadTimer* self = nullptr;
    MessageThreadTimer timer([&] {
        ++ticks;
        // Busy past several intervals, so further ticks are due when it stops the timer.
        const auto until = std::chrono::steady_clock::now() + 5ms;
        while (std::chrono::steady_clock::now() < until) {
        }
        self->stop();
    });
    self = &timer;
    timer.start(1ms);
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return ticks > 0; }));
    pumpFor(10ms);
    EXPECT_EQ(ticks, 1);
}

TEST(MessageThreadTimerTest, AStreamOfPostedMessagesDoesNotStarveIt)
{
    int ticks = 0;
    MessageThreadTimer timer([&] { ++ticks; });
    timer.start(1ms);
    // A message that posts itself again: the loop takes posted messages until none is left, so
    // while the stream lasts it never gets back to the timerfd.
    bool streaming = true;
    const auto giveUpAt = std::chrono::steady_clock::now() + 2s;
    std::function<void()> stream = [&] {
        if (ticks >= 3 || std::chrono::steady_clock::now() > giveUpAt) {
            streaming = false;
            return;
        }
        juce::MessageManager::callAsync(stream);
    };
    juce::MessageManager::callAsync(stream);
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return !streaming; }));
    EXPECT_GE(ticks, 3) << "ticks while the stream ran";
}

// The event loop takes a copy of the callback of every ready descriptor before it calls the first:
// a timer that an earlier callback of the same round destroys (its owner gone) must not be served
// from freed memory (a heap use after free under the sanitizers), nor tick.
TEST(MessageThreadTimerTest, ATimerDestroyedByAnEarlierCallbackOfTheSameRoundIsNotServed)
{
    int ticksAfter = 0;
    std::unique_ptr<MessageThreadTimer> destroyed;
    tovlin::test::EarlierCallback earlier([&] { destroyed.reset(); });
    ASSERT_GE(earlier.fd(), 0);
    const auto before = tovlin::test::openDescriptors();
    destroyed = std::make_unique<MessageThreadTimer>([&] { ++ticksAfter; });
    const int timerFd = tovlin::test::descriptorOpenedSince(before);
    ASSERT_LT(earlier.fd(), timerFd);
    destroyed->start(1ms);

    ASSERT_TRUE(tovlin::test::awaitReadable(timerFd, 20s));
    ASSERT_TRUE(earlier.fire(20s));
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return destroyed == nullptr; }));
    EXPECT_TRUE(tovlin::test::runQueuedMessages());
    EXPECT_EQ(ticksAfter, 0);
}

} // namespace
