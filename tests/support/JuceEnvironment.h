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

/** Runs the message loop for the given time. */
void pumpMessagesFor(std::chrono::milliseconds duration);

} // namespace tovlin::test
