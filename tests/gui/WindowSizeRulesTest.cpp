#include "gui/WindowSizeRules.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace velk::gui;

constexpr int kMenuBar = 24;
constexpr int kUnlimited = std::numeric_limits<int>::max();

TEST(WindowSizeRulesTest, FixedAndResizableRequests)
{
    // The first window: fixed 900 x 500 of user interface under the menu bar, pinned at once.
    const auto fixed = planWindowSize(false, 900, 500, kMenuBar, false, std::nullopt);
    EXPECT_EQ(fixed.fixedSize, (FixedSize{900, 524}));
    EXPECT_EQ(fixed.clientSize, juce::Point<int>(900, 524));
    EXPECT_EQ(fixed.limits, (ResizeLimits{900, 524, 900, 524}));
    // Once the frame is known the limits hold it too.
    EXPECT_EQ(resizeLimits({}, fixed.fixedSize, kMenuBar), (ResizeLimits{900, 524, 900, 524}));
    EXPECT_EQ(resizeLimits({4, 4, 4, 30}, fixed.fixedSize, kMenuBar), (ResizeLimits{908, 558, 908, 558}));

    EXPECT_EQ(planWindowSize(false, 900, 500, kMenuBar, false, WindowBorders{4, 4, 4, 30}).limits,
              (ResizeLimits{908, 558, 908, 558}));

    // Signed in: resizable 1200 x 900. The pin is lifted before the window grows (else the new
    // size would be cut back to the old one and then raised to the minimum only).
    const auto resizable = planWindowSize(true, 1200, 900, kMenuBar, false, std::nullopt);
    EXPECT_EQ(resizable.fixedSize, std::nullopt);
    EXPECT_EQ(resizable.clientSize, juce::Point<int>(1200, 924));
    EXPECT_EQ(resizable.limits, (ResizeLimits{1130, 754, kUnlimited, kUnlimited}));
    EXPECT_EQ(resizeLimits({}, std::nullopt, kMenuBar), (ResizeLimits{1130, 754, kUnlimited, kUnlimited}));
    EXPECT_EQ(resizeLimits({4, 4, 4, 30}, std::nullopt, kMenuBar),
              (ResizeLimits{1138, 788, kUnlimited, kUnlimited}));
}

TEST(WindowSizeRulesTest, InFullScreenOnlyThePlacementChanges)
{
    const auto fixed = planWindowSize(false, 900, 500, kMenuBar, true, WindowBorders{});
    EXPECT_EQ(fixed.fixedSize, (FixedSize{900, 524}));
    EXPECT_EQ(fixed.clientSize, std::nullopt);
    EXPECT_EQ(fixed.limits, std::nullopt);
    const auto resizable = planWindowSize(true, 1200, 900, kMenuBar, true, WindowBorders{});
    EXPECT_EQ(resizable.fixedSize, std::nullopt);
    EXPECT_EQ(resizable.clientSize, std::nullopt);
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

} // namespace
