// The main window under a reparenting window manager (run under xvfb-run by ctest, on screens of
// 1280 x 800 and 1366 x 768): the window manager learns of the window and frames it after a start
// has sized it, and the window with its frame then lies inside the work area, centred, the open
// window at its fixed size and the signed-in one as large as the work area leaves room for. Every
// place and size the window manager gives the frame on the way lies inside the work area too: a
// new size comes with its new place, never first where the window was.

#include "gui/MainWindow.h"

// Before Xlib, whose macros (None) the engine's enumerations would meet.
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include "gui/WindowSizeRules.h"
#include "gui/xvfb/ShownWindowTest.h"
#include "support/JuceEnvironment.h"
#include "support/ReparentingWindowManager.h"
#include "util/rml/HostFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace tovlin::test {
namespace {

using velk::gui::MainWindow;
using velk::gui::WindowBorders;
using velk::gui::WorkArea;
using Area = ReparentingWindowManager::Area;

/** A frame as common window managers draw it: a title bar of 22 pixels, thin sides. */
constexpr ReparentingWindowManager::Frame kFrame{.left = 4, .right = 4, .top = 22, .bottom = 4};
constexpr int kMenuBar = 24;

/** When the start's window is sized for a signed-in user, if at all. */
enum class SignedIn {
    No,                  ///< the open window of fixed size only
    BeforeTheFrame,      ///< before the window manager has framed the window
    AfterTheFrameIsKnown ///< once the framework has read the frame, before the window's content has
};

struct Case {
    const char* name;
    int topPanel;
    SignedIn signedIn;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::string describe(const Area& area)
{
    return std::to_string(area.x) + ", " + std::to_string(area.y) + ", " + std::to_string(area.width) + " x "
           + std::to_string(area.height);
}

bool inside(const Area& area, const Area& room)
{
    return area.x >= room.x && area.y >= room.y && area.x + area.width <= room.x + room.width
           && area.y + area.height <= room.y + room.height;
}

unsigned long nativeWindow(juce::Component& window)
{
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window.getPeer()->getNativeHandle()));
}

class FramedMainWindowTest : public ShownWindowTest, public ::testing::WithParamInterface<Case> {
protected:
    HostFixture m_fixture;
};

TEST_P(FramedMainWindowTest, TheFrameLiesInsideTheWorkArea)
{
    const auto& c = GetParam();
    const ReparentingWindowManager manager(kFrame, c.topPanel);
    ASSERT_TRUE(manager.running());
    const auto room = manager.workArea();

    auto window = std::make_unique<MainWindow>("Tovlin", m_fixture.context.get());
    auto& main = window->mainComponent();
    ASSERT_NE(window->getPeer(), nullptr);
    const auto handle = nativeWindow(*window);
    if (c.signedIn == SignedIn::AfterTheFrameIsKnown) {
        ASSERT_TRUE(pumpMessagesUntil([&] {
            const auto frame = window->getPeer()->getFrameSizeIfPresent();
            return frame && frame->getTop() == kFrame.top;
        })) << "the framework never read the frame";
    }
    if (c.signedIn != SignedIn::No)
        m_fixture.context->setWindowSize(true, 1200, 900);

    // The size the window's request gets with the frame in this work area, centred there.
    const WorkArea workArea{room.x, room.y, room.width, room.height};
    const WindowBorders borders{kFrame.left, kFrame.right, kFrame.bottom, kFrame.top};
    const auto asked
        = c.signedIn == SignedIn::No ? juce::Point<int>(900, 500 + kMenuBar) : juce::Point<int>(1200, 900 + kMenuBar);
    const auto client = velk::gui::placeClientArea(asked, borders, workArea);
    const Area expected{client.getX() - kFrame.left, client.getY() - kFrame.top,
                        client.getWidth() + kFrame.left + kFrame.right,
                        client.getHeight() + kFrame.top + kFrame.bottom};
    const bool placed = pumpMessagesUntil([&] {
        return ReparentingWindowManager::frameOf(handle) == expected && window->getBounds() == client
               && window->getPeer()->getBounds() == client;
    });

    const auto frame = ReparentingWindowManager::frameOf(handle);
    ASSERT_TRUE(frame.has_value()) << "the window was never framed";
    EXPECT_TRUE(inside(*frame, room)) << "the frame at " << describe(*frame) << " is not inside the work area "
                                      << describe(room);
    EXPECT_TRUE(placed) << "the frame is at " << describe(*frame) << ", the client area at "
                        << window->getBounds().toString() << "; expected the frame at " << describe(expected)
                        << ", the client area at " << client.toString();
    EXPECT_EQ(main.workArea(), workArea);
    if (c.signedIn == SignedIn::No) {
        EXPECT_EQ(client.getWidth(), 900);
        EXPECT_EQ(client.getHeight(), 524);
    }
    EXPECT_EQ(main.appliedLimits(), velk::gui::resizeLimits(borders, main.fixedSize(), kMenuBar, workArea));

    // A request made before the frame is known is placed as if the window had none: the window
    // manager puts the frame's corner where the client area was to go, until the request is
    // planned again with the frame.
    const auto unframed = velk::gui::placeClientArea(asked, WindowBorders{}, workArea);
    const Area plannedWithoutFrame{unframed.getX(), unframed.getY(),
                                   unframed.getWidth() + kFrame.left + kFrame.right,
                                   unframed.getHeight() + kFrame.top + kFrame.bottom};
    const auto given = manager.framesGiven(handle);
    std::string sequence;
    for (const auto& area : given)
        sequence += "\n  " + describe(area);
    for (const auto& area : given) {
        if (c.signedIn == SignedIn::BeforeTheFrame && area == plannedWithoutFrame)
            continue;
        EXPECT_TRUE(inside(area, room)) << "the window manager gave the frame " << describe(area)
                                        << ", not inside the work area " << describe(room)
                                        << "; the frames given in order:" << sequence;
    }
    window.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FramedMainWindowTest,
    ::testing::Values(Case{"NotSignedIn", 0, SignedIn::No}, Case{"SignedInBeforeTheFrame", 0, SignedIn::BeforeTheFrame},
                      Case{"SignedInAfterTheFrameIsKnown", 0, SignedIn::AfterTheFrameIsKnown},
                      Case{"NotSignedInUnderATopPanel", 30, SignedIn::No},
                      Case{"SignedInBeforeTheFrameUnderATopPanel", 30, SignedIn::BeforeTheFrame},
                      Case{"SignedInAfterTheFrameIsKnownUnderATopPanel", 30, SignedIn::AfterTheFrameIsKnown}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
} // namespace tovlin::test
