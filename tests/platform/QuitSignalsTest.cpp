/*
 * Checks that SIGTERM and SIGHUP, raised in the process, become callbacks on the message thread
 * while an installation is alive. The tests raise a signal and then run the message loop until the
 * callback has counted it. They also cover the life of an installation: one at a time, the
 * previous handlers back on destruction, and no callback once it is gone.
 */
#include "platform/QuitSignals.h"

#include "support/EventLoopRound.h"
#include "support/JuceEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>

using velk::platform::QuitSignals;

namespace {

// Global because a signal handler is a plain function and cannot capture, atomic because the
// handler writes it.
std::atomic<int> g_recorded{0};
void recordSignal(int signal) { g_recorded = signal; }

/** The handler of the signal as the system holds it now. */
void (*currentHandler(int signal))(int)
{
    // With a null new action sigaction reads the handler and leaves it in place.
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

TEST(QuitSignalsTest, TermAndHangUpEachReachTheMessageThreadOnce)
{
    int requests = 0;
    bool onMessageThread = true;
    auto signals = QuitSignals::install([&] {
        ++requests;
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    });
    ASSERT_NE(signals, nullptr);
    EXPECT_EQ(QuitSignals::install([] {}), nullptr) << "a second installation while one is alive";

    ASSERT_EQ(::raise(SIGTERM), 0);
    // The first request is awaited before the next signal is raised, so the two are counted apart.
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return requests == 1; }));
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return requests == 2; }));
    // Runs what is still queued, so that a request delivered twice would show in the count.
    EXPECT_TRUE(tovlin::test::runQueuedMessages());
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(onMessageThread);
}

TEST(QuitSignalsTest, ThePreviousHandlersComeBackAndANewInstallationWorks)
{
    struct sigaction recording {};
    recording.sa_handler = recordSignal;
    sigemptyset(&recording.sa_mask);
    struct sigaction originalTerm {}, originalHangUp {};
    // Known handlers go in first, so the test can tell whether exactly these come back; the
    // originals are kept for the end.
    ASSERT_EQ(::sigaction(SIGTERM, &recording, &originalTerm), 0);
    ASSERT_EQ(::sigaction(SIGHUP, &recording, &originalHangUp), 0);

    auto signals = QuitSignals::install([] {});
    ASSERT_NE(signals, nullptr);
    EXPECT_NE(currentHandler(SIGTERM), recordSignal);
    signals.reset();
    EXPECT_EQ(currentHandler(SIGTERM), recordSignal);
    EXPECT_EQ(currentHandler(SIGHUP), recordSignal);
    // raise returns after the handler has run in this thread, so the value can be read at once.
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(g_recorded.load(), SIGHUP);

    int requests = 0;
    signals = QuitSignals::install([&] { ++requests; });
    ASSERT_NE(signals, nullptr);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(tovlin::test::pumpMessagesUntil([&] { return requests == 1; }));
    // Has to come before the originals are put back: removed later, the installation would restore
    // recordSignal over them.
    signals.reset();

    ::sigaction(SIGTERM, &originalTerm, nullptr);
    ::sigaction(SIGHUP, &originalHangUp, nullptr);
}

// The event loop takes a copy of the callback of every ready descriptor before it calls the first:
// an installation that an earlier callback of the same round removes must not take the requests
// from freed memory (a heap use after free under the sanitizers).
TEST(QuitSignalsTest, AnInstallationRemovedByAnEarlierCallbackOfTheSameRoundTakesNoRequest)
{
    using namespace std::chrono_literals;
    int requests = 0;
    // Declared before the callback that captures it by reference, so it outlives that callback.
    std::unique_ptr<QuitSignals> signals;
    tovlin::test::EarlierCallback earlier([&] { signals.reset(); });
    ASSERT_GE(earlier.fd(), 0);
    // Taken just before the installation, so the descriptor found afterwards is the one that
    // install opened.
    const auto before = tovlin::test::openDescriptors();
    signals = QuitSignals::install([&] { ++requests; });
    ASSERT_NE(signals, nullptr);
    const int readEnd = tovlin::test::descriptorOpenedSince(before);
    // The order within a round rests on the descriptor numbers, so the removing callback needs the
    // lower one and is created first.
    ASSERT_LT(earlier.fd(), readEnd);

    ASSERT_EQ(::raise(SIGTERM), 0);
    // Both descriptors must be readable before the loop runs; otherwise they could be served in
    // different rounds and the case would not arise.
    ASSERT_TRUE(tovlin::test::awaitReadable(readEnd, 20s));
    ASSERT_TRUE(earlier.fire(20s));
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return signals == nullptr; }));
    EXPECT_TRUE(tovlin::test::runQueuedMessages());
    EXPECT_EQ(requests, 0);
}

} // namespace
