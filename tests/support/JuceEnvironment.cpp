#include "support/JuceEnvironment.h"

#include <juce_events/juce_events.h>

#include <memory>

#include <gtest/gtest.h>

namespace tovlin::test {

namespace {

/** Makes the test binary's main thread the JUCE message thread for the whole run. */
class JuceEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        auto* manager = juce::MessageManager::getInstance();
        manager->setCurrentThreadAsMessageThread();
    }

    void TearDown() override
    {
        // JUCE's own singletons (the timer thread, for one) go first, as at an application's end.
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

} // namespace

void installJuceEnvironment()
{
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
}

bool pumpMessagesUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto* manager = juce::MessageManager::getInstance();
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        manager->runDispatchLoopUntil(5);
    }
    return true;
}

bool runQueuedMessages(std::chrono::milliseconds timeout)
{
    // The message queue is first in, first out: the marker runs after everything queued before it.
    auto markerRan = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([markerRan] { *markerRan = true; });
    return pumpMessagesUntil([&markerRan] { return *markerRan; }, timeout);
}

} // namespace tovlin::test
