#include "gui/WindowSizeRules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace velk::gui;

constexpr int kMenuBar = 24;
constexpr int kUnlimited = std::numeric_limits<int>::max();
/** A display that holds every window of these rules. */
const WorkArea kLargeScreen{0, 0, 3840, 2160};

TEST(WindowSizeRulesTest, FixedAndResizableRequests)
{
    // The first window: fixed 900 x 500 of user interface under the menu bar, pinned at once.
    const auto fixed = planWindowSize(false, 900, 500, kMenuBar, false, std::nullopt, kLargeScreen);
    EXPECT_EQ(fixed.fixedSize, (FixedSize{900, 524}));
    EXPECT_EQ(fixed.clientBounds, juce::Rectangle<int>(1470, 818, 900, 524));
    EXPECT_EQ(fixed.limits, (ResizeLimits{900, 524, 900, 524}));
    // Once the frame is known the limits hold it too.
    EXPECT_EQ(resizeLimits({}, fixed.fixedSize, kMenuBar, kLargeScreen), (ResizeLimits{900, 524, 900, 524}));
    EXPECT_EQ(resizeLimits({4, 4, 4, 30}, fixed.fixedSize, kMenuBar, kLargeScreen),
              (ResizeLimits{908, 558, 908, 558}));

    EXPECT_EQ(planWindowSize(false, 900, 500, kMenuBar, false, WindowBorders{4, 4, 4, 30}, kLargeScreen).limits,
              (ResizeLimits{908, 558, 908, 558}));

    // Signed in: resizable 1200 x 900. The pin is lifted before the window grows (else the new
    // size would be cut back to the old one and then raised to the minimum only).
    const auto resizable = planWindowSize(true, 1200, 900, kMenuBar, false, std::nullopt, kLargeScreen);
    EXPECT_EQ(resizable.fixedSize, std::nullopt);
    EXPECT_EQ(resizable.clientBounds, juce::Rectangle<int>(1320, 618, 1200, 924));
    EXPECT_EQ(resizable.limits, (ResizeLimits{1130, 754, kUnlimited, kUnlimited}));
    EXPECT_EQ(resizeLimits({}, std::nullopt, kMenuBar, kLargeScreen),
              (ResizeLimits{1130, 754, kUnlimited, kUnlimited}));
    EXPECT_EQ(resizeLimits({4, 4, 4, 30}, std::nullopt, kMenuBar, kLargeScreen),
              (ResizeLimits{1138, 788, kUnlimited, kUnlimited}));
}

TEST(WindowSizeRulesTest, InFullScreenOnlyThePlacementChanges)
{
    const auto fixed = planWindowSize(false, 900, 500, kMenuBar, true, WindowBorders{}, kLargeScreen);
    EXPECT_EQ(fixed.fixedSize, (FixedSize{900, 524}));
    EXPECT_EQ(fixed.clientBounds, std::nullopt);
    EXPECT_EQ(fixed.limits, std::nullopt);
    const auto resizable = planWindowSize(true, 1200, 900, kMenuBar, true, WindowBorders{}, kLargeScreen);
    EXPECT_EQ(resizable.fixedSize, std::nullopt);
    EXPECT_EQ(resizable.clientBounds, std::nullopt);
    EXPECT_EQ(resizable.limits, std::nullopt);

    // The same 1920 x 1080 screen: the user interface centred at its size, or filling it.
    const auto centred = layoutChildren(1920, 1080, kMenuBar, fixed.fixedSize);
    EXPECT_EQ(centred.menuBar, juce::Rectangle<int>(0, 0, 1920, 24));
    EXPECT_EQ(centred.content, juce::Rectangle<int>(510, 24 + 278, 900, 500));
    const auto filling = layoutChildren(1920, 1080, kMenuBar, resizable.fixedSize);
    EXPECT_EQ(filling.menuBar, centred.menuBar);
    EXPECT_EQ(filling.content, juce::Rectangle<int>(0, 24, 1920, 1056));
}

TEST(WindowSizeRulesTest, LayoutEdges)
{
    // The client area at the fixed size: the user interface fills what the menu bar leaves.
    EXPECT_EQ(layoutChildren(900, 524, kMenuBar, FixedSize{900, 524}).content, juce::Rectangle<int>(0, 24, 900, 500));
    // A window lower than the menu bar: the bar shrinks, nothing is left below it.
    const auto low = layoutChildren(300, 10, kMenuBar, std::nullopt);
    EXPECT_EQ(low.menuBar, juce::Rectangle<int>(0, 0, 300, 10));
    EXPECT_EQ(low.content, juce::Rectangle<int>(0, 10, 300, 0));
    // Without a menu bar (after the service closed) the user interface starts at the top.
    EXPECT_EQ(layoutChildren(1200, 924, std::nullopt, std::nullopt).content, juce::Rectangle<int>(0, 0, 1200, 924));
    EXPECT_EQ(layoutChildren(1000, 624, std::nullopt, FixedSize{900, 524}).content,
              juce::Rectangle<int>(50, 50, 900, 524));
    // A window kept smaller than its fixed size (a small screen): the user interface gets what
    // there is, never placed above or left of the client area.
    EXPECT_EQ(layoutChildren(800, 500, kMenuBar, FixedSize{900, 524}).content, juce::Rectangle<int>(0, 24, 800, 476));
}

/** One screen of the table: its size and the work area its desktop leaves to windows. */
struct Screen {
    const char* name;
    WorkArea workArea;
};

// The open screen's fixed size and the signed-in resizable one on common screens, each without a
// frame (no window manager) and with one, and with panels at the top and the bottom: the window
// with its frame always lies inside the work area (so its title bar and menu bar are on the
// screen), keeps the size asked for where it fits and is centred; no limit is larger than the
// work area.
TEST(WindowSizeRulesTest, TheWindowFitsTheWorkAreaOfEveryScreen)
{
    const std::vector<Screen> screens = {
        {"1280x800", {0, 0, 1280, 800}},
        {"1280x800 with a top panel of 27 and a dock of 48", {0, 27, 1280, 725}},
        {"1366x768", {0, 0, 1366, 768}},
        {"1366x768 with a bottom panel of 40", {0, 0, 1366, 728}},
        {"1600x1000", {0, 0, 1600, 1000}},
        {"3840x2160", {0, 0, 3840, 2160}},
        {"1366x768 right of a 1920x1080 screen", {1920, 0, 1366, 768}},
    };
    const std::vector<std::optional<WindowBorders>> frames = {std::nullopt, WindowBorders{}, WindowBorders{4, 4, 4, 30}};
    struct Request {
        bool resizable;
        int width;
        int height;
    };
    for (const auto& screen : screens) {
        for (const auto& borders : frames) {
            for (const Request request : {Request{false, 900, 500}, Request{true, 1200, 900}}) {
                SCOPED_TRACE(std::string(screen.name) + (borders && borders->top > 0 ? ", framed" : ", no frame")
                             + (request.resizable ? ", 1200 x 900 resizable" : ", 900 x 500 fixed"));
                const auto frame = borders.value_or(WindowBorders{});
                const auto plan = planWindowSize(request.resizable, request.width, request.height, kMenuBar, false,
                                                 borders, screen.workArea);
                ASSERT_TRUE(plan.clientBounds.has_value());
                ASSERT_TRUE(plan.limits.has_value());
                const auto client = *plan.clientBounds;
                const juce::Rectangle<int> window(client.getX() - frame.left, client.getY() - frame.top,
                                                  client.getWidth() + frame.left + frame.right,
                                                  client.getHeight() + frame.top + frame.bottom);
                EXPECT_TRUE(screen.workArea.contains(window)) << window.toString() << " in " << screen.workArea.toString();

                // The size asked for where it fits, else all the work area has; centred.
                const int roomWidth = screen.workArea.getWidth() - frame.left - frame.right;
                const int roomHeight = screen.workArea.getHeight() - frame.top - frame.bottom;
                EXPECT_EQ(client.getWidth(), std::min(request.width, roomWidth));
                EXPECT_EQ(client.getHeight(), std::min(request.height + kMenuBar, roomHeight));
                EXPECT_LE(std::abs(window.getCentreX() - screen.workArea.getCentreX()), 1);
                EXPECT_LE(std::abs(window.getCentreY() - screen.workArea.getCentreY()), 1);

                // The limits: a fixed window pinned to what it got, a resizable one that can
                // shrink at least to the work area.
                const auto limits = *plan.limits;
                EXPECT_LE(limits.minWidth, screen.workArea.getWidth());
                EXPECT_LE(limits.minHeight, screen.workArea.getHeight());
                if (request.resizable) {
                    EXPECT_EQ(limits.minWidth, std::min(frame.left + frame.right + 1130, screen.workArea.getWidth()));
                    EXPECT_EQ(limits.minHeight,
                              std::min(frame.top + frame.bottom + kMenuBar + 730, screen.workArea.getHeight()));
                    EXPECT_EQ(limits.maxWidth, kUnlimited);
                } else {
                    EXPECT_EQ(limits, (ResizeLimits{window.getWidth(), window.getHeight(), window.getWidth(),
                                                    window.getHeight()}));
                }
                EXPECT_EQ(resizeLimits(frame, plan.fixedSize, kMenuBar, screen.workArea), limits);
            }
        }
    }

    // The two cases seen: on 1280 x 800 the signed-in window is 1200 x 800 at the top, not
    // 1200 x 924 at y = -62; on 1366 x 768 with a frame of 30 its title bar is at the top.
    EXPECT_EQ(planWindowSize(true, 1200, 900, kMenuBar, false, WindowBorders{}, {0, 0, 1280, 800}).clientBounds,
              juce::Rectangle<int>(40, 0, 1200, 800));
    EXPECT_EQ(
        planWindowSize(true, 1200, 900, kMenuBar, false, WindowBorders{4, 4, 4, 30}, {0, 0, 1366, 768}).clientBounds,
        juce::Rectangle<int>(83, 30, 1200, 734));
}

// A screen smaller than the open screen's fixed size, or than the smallest resizable window.
TEST(WindowSizeRulesTest, OnAScreenSmallerThanTheWindowNothingIsLargerThanTheScreen)
{
    const WorkArea small{0, 0, 800, 600};
    const auto fixed = planWindowSize(false, 900, 500, kMenuBar, false, WindowBorders{4, 4, 4, 30}, small);
    EXPECT_EQ(fixed.fixedSize, (FixedSize{900, 524}));
    EXPECT_EQ(fixed.clientBounds, juce::Rectangle<int>(4, 30 + 21, 792, 524));
    EXPECT_EQ(fixed.limits, (ResizeLimits{800, 558, 800, 558}));
    const auto resizable = planWindowSize(true, 1200, 900, kMenuBar, false, WindowBorders{4, 4, 4, 30}, small);
    EXPECT_EQ(resizable.clientBounds, juce::Rectangle<int>(4, 30, 792, 566));
    EXPECT_EQ(resizable.limits, (ResizeLimits{800, 600, kUnlimited, kUnlimited}));
    // A display not known (an empty work area) limits nothing.
    EXPECT_EQ(planWindowSize(true, 1200, 900, kMenuBar, false, std::nullopt, {}).clientBounds,
              juce::Rectangle<int>(0, 0, 1200, 924));
}

TEST(WindowSizeRulesTest, TheFrameIsKeptOnceKnown)
{
    // No window manager (bare X server): no frame, known at once.
    EXPECT_EQ(measuredBorders(std::nullopt, false), WindowBorders{});
    EXPECT_EQ(measuredBorders(WindowBorders{4, 4, 4, 30}, false), WindowBorders{});
    // A window manager that has not said yet, or says zero: wait for its frame.
    EXPECT_EQ(measuredBorders(std::nullopt, true), std::nullopt);
    EXPECT_EQ(measuredBorders(WindowBorders{}, true), std::nullopt);
    EXPECT_EQ(measuredBorders(WindowBorders{0, 0, 0, 30}, true), (WindowBorders{0, 0, 0, 30}));
}

// The window system learns the frame only when the window manager has framed the window, after a
// start has sized it: each request of a start (the open window, then the signed-in one), sized
// first without the frame, is sized again once the frame is known, and its window with the frame
// then lies inside the work area; a request sized with the frame is not sized again.
TEST(WindowSizeRulesTest, ARequestSizedBeforeTheFrameIsKnownIsSizedAgainWithIt)
{
    const WindowBorders frame{4, 4, 4, 22};
    const std::vector<Screen> screens = {
        {"1280x800", {0, 0, 1280, 800}},
        {"1366x768", {0, 0, 1366, 768}},
        {"1280x800 with a top panel of 30", {0, 30, 1280, 770}},
    };
    for (const auto& screen : screens) {
        for (const SizeRequest request : {SizeRequest{false, 900, 500}, SizeRequest{true, 1200, 900}}) {
            SCOPED_TRACE(std::string(screen.name)
                         + (request.resizable ? ", 1200 x 900 resizable" : ", 900 x 500 fixed"));
            WindowSizing sizing;
            EXPECT_FALSE(sizing.plannedWithoutFrame());
            EXPECT_EQ(sizing.planWithFrame(frame, kMenuBar, false, screen.workArea), std::nullopt)
                << "sized again without a request";
            const auto first = sizing.plan(request, kMenuBar, false, std::nullopt, screen.workArea);
            EXPECT_TRUE(sizing.plannedWithoutFrame());

            const auto again = sizing.planWithFrame(frame, kMenuBar, false, screen.workArea);
            ASSERT_TRUE(again.has_value()) << "not sized again once the frame was known";
            EXPECT_EQ(*again, planWindowSize(request.resizable, request.width, request.height, kMenuBar, false, frame,
                                             screen.workArea));
            ASSERT_TRUE(again->clientBounds.has_value());
            const auto window = again->clientBounds->withTrimmedLeft(-frame.left)
                                    .withTrimmedRight(-frame.right)
                                    .withTrimmedTop(-frame.top)
                                    .withTrimmedBottom(-frame.bottom);
            EXPECT_TRUE(screen.workArea.contains(window)) << window.toString() << " in " << screen.workArea.toString();
            EXPECT_EQ(again->fixedSize, first.fixedSize);
            EXPECT_FALSE(sizing.plannedWithoutFrame());
            EXPECT_EQ(sizing.planWithFrame(frame, kMenuBar, false, screen.workArea), std::nullopt)
                << "sized again with the frame it had";
        }
    }

    // A request sized with the frame known (the same window signed in again) stays as planned.
    WindowSizing sizing;
    (void)sizing.plan({true, 1200, 900}, kMenuBar, false, frame, {0, 0, 1280, 800});
    EXPECT_FALSE(sizing.plannedWithoutFrame());
    EXPECT_EQ(sizing.planWithFrame(frame, kMenuBar, false, {0, 0, 1280, 800}), std::nullopt);
    // In full screen the request sized again only places the user interface.
    (void)sizing.plan({false, 900, 500}, kMenuBar, true, std::nullopt, {0, 0, 1280, 800});
    const auto fullScreen = sizing.planWithFrame(frame, kMenuBar, true, {0, 0, 1280, 800});
    ASSERT_TRUE(fullScreen.has_value());
    EXPECT_EQ(fullScreen->clientBounds, std::nullopt);
    EXPECT_EQ(fullScreen->fixedSize, (FixedSize{900, 524}));
}

} // namespace
