#pragma once

#include <chrono>
#include <functional>

namespace tovlin::test {

/** Registers the environment that makes the main thread JUCE's message thread (called by main). */
void installJuceEnvironment();

/** Runs the JUCE message loop on the test's thread (the message thread of the test binary)
    until the predicate holds or the time-out passes. Returns whether the predicate held. */
bool pumpMessagesUntil(const std::function<bool()>& predicate,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

/** Runs the message loop until every message queued before the call has been delivered: a marker
    posted behind them has run. Returns whether it ran before the time-out. */
bool runQueuedMessages(std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace tovlin::test
