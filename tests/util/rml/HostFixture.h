/*
 * Builds a controller context over a temporary folder and records what happens while it is torn
 * down. The teardown probe and the closing listener append to the same `steps`, so their relative
 * order can be checked.
 */
#pragma once

#include "support/TemporaryDirectory.h"
#include "util/model/ControllerContext.h"
#include "util/model/TestSettings.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <string>
#include <vector>

namespace tovlin::test {

/** A controller context for the host component whose teardown steps, and whether the closing
    listener found the service still set, are recorded in `steps`. */
struct HostFixture {
    HostFixture()
    {
        options.teardownProbe = [this](std::string_view step) { steps.emplace_back(step); };
        context = std::make_unique<velk::util::model::ControllerContext>(&settings, [](std::string_view) {}, options);
        context->serviceClosingBroadcaster.addChangeListener(&listener);
    }
    // Needs `context` to be still set. The listener is removed here, before the members go.
    ~HostFixture() { context->serviceClosingBroadcaster.removeChangeListener(&listener); }

    struct Listener final : juce::ChangeListener {
        explicit Listener(HostFixture& f) : fixture(f) {}
        void changeListenerCallback(juce::ChangeBroadcaster*) override
        {
            fixture.steps.push_back(fixture.context->productsService ? "closing listener (service set)"
                                                                    : "closing listener (no service)");
        }
        HostFixture& fixture;
    };

    TemporaryDirectory folder;
    velk::application::Settings settings = makeControllerSettings(folder.path(), "https://localhost:1");
    // Declared before `options` and `context`, so it is destroyed after them and the probe can
    // still append during the context's teardown.
    std::vector<std::string> steps;
    velk::util::model::ControllerContext::Options options;
    std::unique_ptr<velk::util::model::ControllerContext> context;
    Listener listener{*this};
};

} // namespace tovlin::test
