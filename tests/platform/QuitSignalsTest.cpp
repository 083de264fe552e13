#include "platform/QuitSignals.h"

#include "support/JuceEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <signal.h>

#include <atomic>

using velk::platform::QuitSignals;

namespace {

std::atomic<int> g_recorded{0};
void recordSignal(int signal) { g_recorded = signal; }

/** The handler of the signal as the system holds it now. */
void (*currentHandler(int signal))(int)
{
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
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return requests == 1; }));
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return requests == 2; }));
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
    ASSERT_EQ(::sigaction(SIGTERM, &recording, &originalTerm), 0);
    ASSERT_EQ(::sigaction(SIGHUP, &recording, &originalHangUp), 0);

    auto signals = QuitSignals::install([] {});
    ASSERT_NE(signals, nullptr);
    EXPECT_NE(currentHandler(SIGTERM), recordSignal);
    signals.reset();
    EXPECT_EQ(currentHandler(SIGTERM), recordSignal);
    EXPECT_EQ(currentHandler(SIGHUP), recordSignal);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(g_recorded.load(), SIGHUP);

    int requests = 0;
    signals = QuitSignals::install([&] { ++requests; });
    ASSERT_NE(signals, nullptr);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(tovlin::test::pumpMessagesUntil([&] { return requests == 1; }));
    signals.reset();

    ::sigaction(SIGTERM, &originalTerm, nullptr);
    ::sigaction(SIGHUP, &originalHangUp, nullptr);
}

} // namespace
