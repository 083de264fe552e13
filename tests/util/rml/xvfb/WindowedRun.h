#pragma once

// Helpers of the windowed runs of the host component (under xvfb-run): the X error handler, the
// component in a window of its own, frames drawn, and the comparison with a reference picture.

#include "support/JuceEnvironment.h"
#include "util/model/ControllerContext.h"
#include "util/rml/RmlUiOpenGlComponent.h"
#include "util/rml/xvfb/FrameCapture.h"

#include <Rml/Context.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tovlin::test {

/** Ignores X errors from now on: Xlib's default handler ends the process on any error, JUCE
    installs its own only in a standalone application, and bare Xvfb answers some of JUCE's window
    properties with BadAtom. */
void ignoreXErrors();

/** The host component over `context`, each frame read back into `capture`. */
inline std::unique_ptr<velk::util::rml::RmlUiOpenGlComponent> makeCapturedHost(
    velk::util::model::ControllerContext& context, FrameCapture& capture)
{
    velk::util::rml::RmlUiOpenGlComponent::Options options;
    options.frameRendered = [&capture](int width, int height) { capture.read(width, height); };
    auto host = std::make_unique<velk::util::rml::RmlUiOpenGlComponent>(&context, options);
    capture.renderContext = context.getRenderContext();
    return host;
}

/** Shows the component at the top left corner in a window of its own. The pointer rests past the
    window's bottom right corner (within the screen), so the pictures show no element under it:
    the interface's hover follows what moves under a pointer at rest. */
inline void showInWindow(juce::Component& component, int width, int height)
{
    const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds(true);
    juce::Desktop::setMousePosition({std::min(width + 8, screen.getRight() - 1), std::min(height + 8, screen.getBottom() - 1)});
    component.setBounds(0, 0, width, height);
    component.addToDesktop(juce::ComponentPeer::windowHasDropShadow);
    component.setVisible(true);
}

/** Draws `count` more frames, asking the host for each (a host records a frame only when
    something on screen may have changed, so each request also marks the picture changed): pumps until a frame was recorded after the request, then runs no
    message while two replays are asked for. The OpenGL thread replays apart from the message
    thread, and a later recording would replace one not yet taken; with no message run none comes,
    and the second replay began after the recording, so the frame read back shows it. */
inline bool drawFrames(velk::util::rml::RmlUiOpenGlComponent& host, FrameCapture& capture, int count = 3)
{
    Rml::Context* context = host.rmlContext();
    if (context == nullptr || capture.renderContext == nullptr)
        return false;
    const auto lastRecording = [&capture] { return capture.renderContext->getFrameStats().frameStartNanoseconds; };
    for (int i = 0; i < count; ++i) {
        const auto before = lastRecording();
        context->RequestNextUpdate(0);
        context->RequestRender();
        if (!pumpMessagesUntil([&] { return lastRecording() != before; }, std::chrono::seconds(30)))
            return false;
        const int replayed = capture.frames;
        for (int replay = 1; replay <= 2; ++replay) {
            host.repaint();
            if (!capture.waitForFrames(replayed + replay, std::chrono::seconds(30)))
                return false;
        }
    }
    return true;
}

/** Compares with tests/util/rml/references/`name`.png outside the `ignored` areas: a channel may
    differ by 3 on at most 0.5 % of the pixels (`matchesGolden`). TOVLIN_UPDATE_GOLDENS=1 rewrites
    the reference; a differing picture and its diff image go to the build's ui-actual folder. */
::testing::AssertionResult matchesPicture(const juce::Image& actual, const std::string& name,
                                          const std::vector<juce::Rectangle<int>>& ignored = {});

} // namespace tovlin::test
