/*
 * Drives the frame step with a clock that the tests move by hand, so no test waits for real time.
 * Each step reads that clock, gets a size and a scale, and calls back into a target: either a fake
 * that counts calls or a real engine context. The counts add up over a whole test, so later checks
 * compare with a value saved before. An update is due when the target asks for one or when the
 * idle period has passed, and a frame is drawn when the target also reports a change.
 */
#include "util/rml/FrameStep.h"
#include "util/rml/RmlUiJuceSyncComponentAttachment.h"

#include "testing/HeadlessEngine.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using namespace std::chrono_literals;
using velk::util::rml::FrameStep;

/** An engine and render context that record what the step asks of them. */
struct FakeTarget final : velk::util::rml::FrameTarget {
    bool isReady() const override { return ready; }
    double nextUpdateDelay() const override { return delay; }
    void resize(int w, int h, float ratio) override
    {
        width = w;
        height = h;
        dpRatio = ratio;
    }
    void update() override
    {
        ++updates;
        // Serves the request, as an engine does. Left at 0, the delay would make each later step
        // look asked for, and the idle counts would be wrong.
        delay = std::numeric_limits<double>::infinity();
    }
    bool needsRender() const override { return changed; }
    // Answers true once for each time a test sets the flag, so one request for callbacks leads to
    // one extra update.
    bool runUpdateCallbacks() override { return std::exchange(callbacksRan, false); }
    void render(int, int) override
    {
        ++renders;
        // The change stays pending until a render takes it; an update alone does not clear it.
        changed = false;
    }
    void repaint() override { ++repaints; }

    bool ready = false;
    // Infinity means that no update is asked for; the tests write 0 to ask for one at the next
    // step.
    double delay = std::numeric_limits<double>::infinity();
    bool callbacksRan = false;
    // Starts true so that the first update is followed by a render.
    bool changed = true;
    int width = 0, height = 0, updates = 0, renders = 0, repaints = 0;
    float dpRatio = 0;
};

// The step's clock captures `this`, so a copy of the fixture would go on reading the time of the
// one it was copied from.
struct FrameFixture {
    // Far from the default time point that `lastTick` starts with, so the first ready step sees a
    // huge elapsed time.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
    FrameStep step{[this] { return now; }};
    FakeTarget target;
    void vblank(std::chrono::microseconds period = 16667us)
    {
        // The clock moves before the step, which is why `lastTick` equals `now` afterwards.
        now += period;
        step.step(target, 1200, 900, 1.0);
    }
};

TEST(FrameStepTest, BeforeGpuSetUpNothingMovesThenTheFirstStepClampsAndUpdates)
{
    FrameFixture f;
    f.vblank();
    f.vblank();
    EXPECT_EQ(f.target.updates, 0);
    EXPECT_EQ(f.step.countdown(), 0.0);
    EXPECT_EQ(f.step.lastTick(), std::chrono::steady_clock::time_point{});

    f.target.ready = true;
    f.vblank();
    EXPECT_EQ(f.target.updates, 1);
    EXPECT_EQ(f.target.renders, 1);
    EXPECT_EQ(f.target.repaints, 1);
    EXPECT_EQ(f.step.countdown(), 0.0); // the long time since the last tick was clamped
    EXPECT_EQ(f.step.lastTick(), f.now);
}

TEST(FrameStepTest, IdleUpdatesAboutEveryFifthOfASecondAndARequestIsServedAtTheNextStep)
{
    FrameFixture f;
    f.target.ready = true;
    f.vblank();
    f.vblank();
    const int before = f.target.updates;
    for (int i = 0; i < 120; ++i) // two seconds at 60 Hz
        f.vblank();
    // 120 steps of 16.667 ms are 2 s, or ten periods of 0.2 s. One more or less is allowed because
    // an update can only fall on a blank.
    EXPECT_GE(f.target.updates - before, 9);
    EXPECT_LE(f.target.updates - before, 11);

    const int idle = f.target.updates;
    const int renders = f.target.renders;
    f.target.delay = 0; // an update asked for between two blanks, which changes the picture
    f.target.changed = true;
    f.vblank();
    EXPECT_EQ(f.target.updates, idle + 1);

    f.target.callbacksRan = true;
    f.target.delay = 0;
    f.target.changed = true;
    f.vblank();
    // One update comes from the step before and two from this one, while each of the two steps
    // renders once.
    EXPECT_EQ(f.target.updates, idle + 3); // a second update for the callbacks, one render
    EXPECT_EQ(f.target.renders, renders + 2);
}

TEST(FrameStepTest, AStepWithNothingChangedRendersAndRepaintsNothingAskedForOrNot)
{
    FrameFixture f;
    f.target.ready = true;
    f.vblank();
    ASSERT_EQ(f.target.renders, 1);
    const int updates = f.target.updates;
    for (int i = 0; i < 120; ++i) // two idle seconds: the periodic updates stay
        f.vblank();
    EXPECT_GE(f.target.updates - updates, 9);
    EXPECT_EQ(f.target.renders, 1);
    EXPECT_EQ(f.target.repaints, 1);

    struct Case {
        const char* name;
        bool asked;
        bool changed;
        // The renders, and equally the repaints, expected over the whole run of steps.
        int frames;
    };
    for (const Case c : {Case{"a change seen at a periodic step", false, true, 1},
                         Case{"an update asked for, nothing changed", true, false, 0},
                         Case{"an update asked for, a change", true, true, 1}}) {
        SCOPED_TRACE(c.name);
        const int renders = f.target.renders;
        const int repaints = f.target.repaints;
        f.target.changed = c.changed;
        if (c.asked)
            f.target.delay = 0;
        // 13 steps are about 217 ms, more than the 200 ms period, so a change that nobody asked to
        // have drawn is still met by a periodic update.
        for (int i = 0; i < 13; ++i) // past one idle period
            f.vblank();
        EXPECT_EQ(f.target.renders, renders + c.frames);
        EXPECT_EQ(f.target.repaints, repaints + c.frames);
    }
}

TEST(FrameStepTest, SizeTimesScaleAndRatio)
{
    FrameFixture f;
    f.target.ready = true;
    f.now += 1s;
    // Called directly because `vblank` has a fixed size and scale: 1200 x 1.5 = 1800 and 900 x 1.5
    // = 1350.
    f.step.step(f.target, 1200, 900, 1.5);
    EXPECT_EQ(f.target.width, 1800);
    EXPECT_EQ(f.target.height, 1350);
    EXPECT_FLOAT_EQ(f.target.dpRatio, 1.5f);
    f.target.delay = 0; // a resize asks for an update and steps at once
    // The clock has not moved since the last step, so only the request can cause this update. 801
    // x 1.25 = 1001.25 and 601 x 1.25 = 751.25 lose their fractions.
    f.step.step(f.target, 801, 601, 1.25);
    EXPECT_EQ(f.target.width, 1001);
    EXPECT_EQ(f.target.height, 751);
    EXPECT_EQ(f.target.updates, 2);
}

/** The frame step over a real engine context, counting the frames it records. */
struct EngineTarget final : velk::util::rml::FrameTarget {
    explicit EngineTarget(Rml::Context& context_) : context(context_) {}
    bool isReady() const override { return true; }
    double nextUpdateDelay() const override { return context.GetNextUpdateDelay(); }
    void resize(int w, int h, float ratio) override
    {
        context.SetDimensions({w, h});
        context.SetDensityIndependentPixelRatio(ratio);
    }
    void update() override { context.Update(); }
    bool needsRender() const override { return context.NeedsRender(); }
    bool runUpdateCallbacks() override { return false; }
    void render(int, int) override
    {
        ++renders;
        context.Render();
    }
    void repaint() override { ++repaints; }

    Rml::Context& context;
    int renders = 0, repaints = 0;
};

// Wheel notches reach the engine as the window's input attachment sends them (each asks for an
// update): one that cannot move the list (up at its top, down at its end) draws no frame, one
// that scrolls it draws one.
TEST(FrameStepTest, AWheelNotchThatMovesNothingDrawsNoFrame)
{
    Rml::Testing::HeadlessEngine engine;
    Rml::ElementDocument* document = engine.Load(R"rml(<rml><body style="display: block">
        <div id="list" style="display: block; width: 200px; height: 100px; overflow: auto">
            <div style="display: block; height: 400px; background-color: red"/></div></body></rml>)rml");
    ASSERT_NE(document, nullptr);
    document->Show();
    Rml::Element* list = document->GetElementById("list");
    FrameFixture clock;
    EngineTarget target(engine.GetContext());
    const auto input = velk::util::rml::makeContextInputTarget(engine.GetContext());
    const auto frames = [&] {
        // Three steps, about 50 ms, so that a frame drawn late or drawn twice is counted too.
        for (int i = 0; i < 3; ++i) {
            clock.now += 16667us;
            clock.step.step(target, 1200, 900, 1.0);
        }
    };
    // Puts the pointer inside the 200 x 100 list, since a wheel event goes to the element under
    // it. The frames that follow get the first drawing done before the counting starts.
    input->mouseMove(100, 50, 0);
    input->requestUpdate();
    frames();
    ASSERT_GE(target.renders, 1);
    ASSERT_EQ(list->GetScrollTop(), 0.0f);

    struct Case {
        const char* name;
        float delta;
        int frames;
    };
    // The order matters, as each case starts at the scroll position the last one left. The content
    // is 300 px taller than the list, and the large delta has to reach the end for the case after
    // it.
    for (const Case c : {Case{"up at the top", -1.0f, 0}, Case{"down", 1.0f, 1}, Case{"down to the end", 20.0f, 1},
                         Case{"down at the end", 1.0f, 0}, Case{"up", -1.0f, 1}}) {
        SCOPED_TRACE(c.name);
        const int renders = target.renders;
        const int repaints = target.repaints;
        const float scroll = list->GetScrollTop();
        (void)input->mouseWheel({0.0f, c.delta}, 0);
        input->requestUpdate();
        frames();
        EXPECT_EQ(list->GetScrollTop() != scroll, c.frames > 0);
        EXPECT_EQ(target.renders, renders + c.frames);
        EXPECT_EQ(target.repaints, repaints + c.frames);
    }
    EXPECT_EQ(engine.Shutdown(), "");
}

} // namespace
} // namespace tovlin::test
