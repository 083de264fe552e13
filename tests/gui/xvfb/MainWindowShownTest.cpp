// The main window shown on an X server without a window manager (run under xvfb-run by ctest, on a
// screen of 1280 x 800): its size rules, its place within the work area, its menus, its keyboard
// and its teardown.

#include "gui/MainWindow.h"

// Before Xlib, whose macros (None) the engine's enumerations would meet.
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include "debug/Log.h"
#include "gui/xvfb/ShownWindowTest.h"
#include "support/JuceEnvironment.h"
#include "support/TestLogger.h"
#include "util/model/AlertDetails.h"
#include "util/model/ControllerContext.h"
#include "util/rml/HostFixture.h"
#include "util/rml/RmlUiOpenGlComponent.h"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
// Xlib names an event type so; here it is JUCE's class.
#undef KeyPress

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using velk::gui::MainComponent;
using velk::gui::MainWindow;
using velk::gui::ResizeLimits;

constexpr int kUnlimited = std::numeric_limits<int>::max();

/** The menu's items as "id text" and "-" for a separator. */
std::vector<std::string> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<std::string> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        items.push_back(item.isSeparator ? "-" : std::to_string(item.itemID) + " " + item.text.toStdString());
    }
    return items;
}

juce::Rectangle<int> clientSize(const MainComponent& main)
{
    return {main.getWidth(), main.getHeight()};
}

ResizeLimits constrainerLimits(juce::ResizableWindow& window)
{
    const auto* c = window.getConstrainer();
    return {c->getMinimumWidth(), c->getMinimumHeight(), c->getMaximumWidth(), c->getMaximumHeight()};
}

/** The minimum and maximum size in the window's size hints as the window manager would read them
    now, or nothing when the hints lack either. JUCE's requests reach the server first (a query of
    the pointer waits for its answer); no event is handled meanwhile, so the server's reports of
    the new geometry stay unread. */
std::optional<ResizeLimits> sizeHintsNow(juce::Component& window)
{
    juce::Desktop::getMousePosition();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || window.getPeer() == nullptr)
        return std::nullopt;
    XSizeHints hints{};
    long supplied = 0;
    const auto handle = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(window.getPeer()->getNativeHandle()));
    const bool read = XGetWMNormalHints(display, handle, &hints, &supplied) != 0;
    XCloseDisplay(display);
    if (!read || (hints.flags & PMinSize) == 0 || (hints.flags & PMaxSize) == 0)
        return std::nullopt;
    return ResizeLimits{hints.min_width, hints.min_height, hints.max_width, hints.max_height};
}

class MainWindowShownTest : public ShownWindowTest {
protected:
    HostFixture m_fixture;
};

TEST_F(MainWindowShownTest, SizeRulesFromFixedToResizableAndInFullScreen)
{
    auto window = std::make_unique<MainWindow>("Tovlin", m_fixture.context.get());
    auto& main = window->mainComponent();
    ASSERT_TRUE(pumpMessagesUntil([&] { return window->isShowing() && main.appliedLimits().has_value(); }));
    EXPECT_EQ(window->getName(), "Tovlin");
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_TRUE(window->isResizable());

    // The first window: 900 x 500 of user interface under the 24-pixel menu bar, pinned (no window
    // manager: no frame), centred on the screen.
    const ResizeLimits pinned{900, 524, 900, 524};
    EXPECT_EQ(clientSize(main), juce::Rectangle<int>(900, 524));
    EXPECT_EQ(window->getBounds(), juce::Rectangle<int>(190, 138, 900, 524));
    EXPECT_EQ(window->getContentComponent(), &main);
    EXPECT_EQ(main.appliedLimits(), pinned);
    EXPECT_EQ(constrainerLimits(*window), pinned);
    EXPECT_EQ(main.menuBar()->getBounds(), juce::Rectangle<int>(0, 0, 900, 24));
    EXPECT_EQ(main.rmlComponent()->getBounds(), juce::Rectangle<int>(0, 24, 900, 500));

    // Signed in: resizable 1200 x 900, down to 1130 x 730 of user interface; the screen is 800
    // high, so the window takes all of its height, its menu bar at the top of the screen.
    m_fixture.context->setWindowSize(true, 1200, 900);
    const ResizeLimits resizable{1130, 754, kUnlimited, kUnlimited};
    EXPECT_EQ(sizeHintsNow(*window), resizable) << "the limits left the size hints when the window grew";
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.appliedLimits() == resizable; }));
    EXPECT_EQ(clientSize(main), juce::Rectangle<int>(1200, 800));
    EXPECT_EQ(window->getBounds(), juce::Rectangle<int>(40, 0, 1200, 800));
    EXPECT_EQ(window->getPeer()->getBounds(), window->getBounds());
    EXPECT_EQ(constrainerLimits(*window), resizable);
    EXPECT_EQ(main.rmlComponent()->getBounds(), juce::Rectangle<int>(0, 24, 1200, 776));

    // Signed out again: back to the pinned size.
    m_fixture.context->setWindowSize(false, 900, 500);
    // At once, before the server's report of the new geometry is handled: a window manager
    // reading the hints now finds a window of fixed size.
    EXPECT_EQ(sizeHintsNow(*window), pinned) << "the fixed size left the size hints when the window shrank";
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.appliedLimits() == pinned; }));
    EXPECT_EQ(clientSize(main), juce::Rectangle<int>(900, 524));
    EXPECT_EQ(window->getBounds(), juce::Rectangle<int>(190, 138, 900, 524));
    EXPECT_EQ(constrainerLimits(*window), pinned);

    // In full screen a request moves the user interface only. (Without a window manager the
    // window keeps its size: a window with a native title bar asks the manager to fill the screen.)
    m_fixture.context->setWindowSize(true, 1200, 900);
    window->setFullScreen(true);
    ASSERT_TRUE(pumpMessagesUntil([&] { return window->isFullScreen(); }));
    const auto screen = clientSize(main);
    m_fixture.context->setWindowSize(false, 900, 500);
    EXPECT_EQ(clientSize(main), screen);
    EXPECT_EQ(main.fixedSize(), (velk::gui::FixedSize{900, 524}));
    EXPECT_EQ(main.rmlComponent()->getBounds(),
              juce::Rectangle<int>((screen.getWidth() - 900) / 2, 24 + (screen.getHeight() - 24 - 500) / 2, 900, 500));
    m_fixture.context->setWindowSize(true, 1200, 900);
    EXPECT_EQ(clientSize(main), screen);
    EXPECT_EQ(main.rmlComponent()->getBounds(), juce::Rectangle<int>(0, 24, screen.getWidth(), screen.getHeight() - 24));

    // The host's teardown releases the service, after the engine.
    window.reset();
    EXPECT_THAT(m_fixture.steps, Contains("closing listener (service set)"));
}

/** Writes the window's size hints anew with its position and size alone, through a connection of
    its own, as JUCE's move of the window on X11 writes them: the window stays where it is, so the
    server reports no new geometry. */
void writePositionAndSizeAlone(juce::Component& window)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_NE(window.getPeer(), nullptr);
    const auto bounds = window.getPeer()->getBounds();
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = bounds.getX();
    hints.y = bounds.getY();
    hints.width = bounds.getWidth();
    hints.height = bounds.getHeight();
    XSetWMNormalHints(display, static_cast<::Window>(reinterpret_cast<std::uintptr_t>(window.getPeer()->getNativeHandle())),
                      &hints);
    XSync(display, False);
    XCloseDisplay(display);
}

// JUCE's peer moves the window to where it already is whenever it makes its paint image anew (its
// first paint, the first one after 3 s without any): the hints lose the limits, and no report of
// a new geometry makes JUCE write them again. The window puts them back, fixed and resizable. (The
// first write after a size request may still be answered by JUCE, as it handles the reports of the
// moves the request made; the second finds none left.)
TEST_F(MainWindowShownTest, TheSizeHintsGetTheLimitsBackAfterAMoveThatLeavesTheWindowWhereItIs)
{
    auto window = std::make_unique<MainWindow>("Tovlin", m_fixture.context.get());
    auto& main = window->mainComponent();
    ASSERT_TRUE(pumpMessagesUntil([&] { return window->isShowing() && main.appliedLimits().has_value(); }));
    struct Case {
        bool resizable;
        int width;
        int height;
        ResizeLimits limits;
    };
    const Case cases[] = {{false, 900, 500, {900, 524, 900, 524}},
                          {true, 1200, 900, {1130, 754, kUnlimited, kUnlimited}},
                          {false, 900, 500, {900, 524, 900, 524}}};
    for (const auto& [resizable, width, height, limits] : cases) {
        SCOPED_TRACE(resizable ? "resizable" : "fixed");
        m_fixture.context->setWindowSize(resizable, width, height);
        ASSERT_TRUE(pumpMessagesUntil([&] { return main.appliedLimits() == limits && sizeHintsNow(*window) == limits; }));
        for (const int write : {1, 2}) {
            writePositionAndSizeAlone(*window);
            EXPECT_TRUE(pumpMessagesUntil([&] { return sizeHintsNow(*window) == limits; }))
                << "the limits stayed out of the size hints after write " << write;
        }
    }
    window.reset();
}

/** Sets the work area the desktop leaves to windows (as a window manager with panels does) on the
    X server's root window for its lifetime. */
class DesktopWorkArea {
public:
    explicit DesktopWorkArea(const juce::Rectangle<int>& area) : m_display(XOpenDisplay(nullptr))
    {
        if (m_display == nullptr)
            return;
        const long values[] = {area.getX(), area.getY(), area.getWidth(), area.getHeight()};
        XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_WORKAREA", False),
                        XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(values), 4);
        XSync(m_display, False);
    }
    ~DesktopWorkArea()
    {
        if (m_display == nullptr)
            return;
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_WORKAREA", False));
        XCloseDisplay(m_display);
    }
    DesktopWorkArea(const DesktopWorkArea&) = delete;
    DesktopWorkArea& operator=(const DesktopWorkArea&) = delete;

private:
    Display* m_display;
};

// Panels at the top (30) and at the bottom (40) of the 800-pixel screen: the window keeps clear of
// them, the first one centred between them, the signed-in one as high as they leave room for.
TEST_F(MainWindowShownTest, TheWindowKeepsToTheWorkAreaTheDesktopLeaves)
{
    const DesktopWorkArea panels({0, 30, 1280, 730});
    auto window = std::make_unique<MainWindow>("Tovlin", m_fixture.context.get());
    auto& main = window->mainComponent();
    ASSERT_TRUE(pumpMessagesUntil([&] { return window->isShowing() && main.appliedLimits().has_value(); }));
    EXPECT_EQ(main.workArea(), juce::Rectangle<int>(0, 30, 1280, 730));
    EXPECT_EQ(window->getBounds(), juce::Rectangle<int>(190, 133, 900, 524));

    m_fixture.context->setWindowSize(true, 1200, 900);
    ASSERT_TRUE(pumpMessagesUntil([&] { return clientSize(main) == juce::Rectangle<int>(1200, 730); }));
    EXPECT_EQ(window->getBounds(), juce::Rectangle<int>(40, 30, 1200, 730));
    // The smallest size it may be given is no larger than the room either.
    EXPECT_EQ(main.appliedLimits(), (ResizeLimits{1130, 730, kUnlimited, kUnlimited}));
    window.reset();
}

// The items are the service's commands (registered when the host creates the service).
TEST_F(MainWindowShownTest, TheThreeMenusListTheirCommandsInOrder)
{
    MainWindow window("Tovlin", m_fixture.context.get());
    auto& main = window.mainComponent();
    EXPECT_EQ(main.getMenuBarNames(), juce::StringArray({"File", "Products", "Help"}));
    EXPECT_THAT(itemsOf(main.getMenuForIndex(0, "File")),
                ElementsAre("1 Sign Out", "-", "4 Settings...", "6 Status Page", "5 Check for Updates",
                            "7 Account Page"));
    EXPECT_THAT(itemsOf(main.getMenuForIndex(1, "Products")),
                ElementsAre("2 Manage Products", "-", "3 Refresh Products"));
    EXPECT_THAT(itemsOf(main.getMenuForIndex(2, "Help")),
                ElementsAre("8 Manual", "9 Migration Guide", "10 EULA", "-", "11 Contact Support"));

    TestLogger logger;
    EXPECT_TRUE(itemsOf(main.getMenuForIndex(3, {})).empty());
    EXPECT_EQ(logger.count(quarn::debug::kCritical, "Assertion \"false\" failed in /src/gui/MainComponent.cpp"), 1u);
}


// The window's keys reach the interface from the start (the window takes the keyboard when it is
// shown): Escape through the window answers a confirmation "No", Return "Yes".
TEST_F(MainWindowShownTest, TheInterfaceHasTheKeyboardAndItsKeysAnswerAConfirmation)
{
    MainWindow window("Tovlin", m_fixture.context.get());
    auto& main = window.mainComponent();
    auto* host = main.rmlComponent();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(pumpMessagesUntil([&] { return host->hasKeyboardFocus(false); }));
    struct Case {
        int key;
        const char* answer;
    };
    const Case cases[] = {{juce::KeyPress::escapeKey, "no"}, {juce::KeyPress::returnKey, "yes"}};
    std::vector<std::string> answers;
    for (const auto& [key, answer] : cases) {
        SCOPED_TRACE(answer);
        answers.clear();
        velk::util::model::AlertDetails details;
        details.title = "Confirm Logout";
        details.yesCallback = [&answers](gsl::not_null<velk::util::model::ControllerContext*>, const auto*) {
            answers.emplace_back("yes");
        };
        details.noCallback = [&answers](gsl::not_null<velk::util::model::ControllerContext*>, const auto*) {
            answers.emplace_back("no");
        };
        m_fixture.context->requestConfirmation(details);
        Rml::ElementDocument* alert = host->documents()[5];
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(pumpMessagesUntil([&] {
            Rml::ElementList shown;
            alert->GetElementsByClassName(shown, "alert");
            return !shown.empty() && shown.front()->HasAttribute("open");
        }));
        ASSERT_NE(window.getPeer(), nullptr);
        window.getPeer()->handleKeyPress(juce::KeyPress(key));
        EXPECT_TRUE(pumpMessagesUntil([&] { return !answers.empty(); }, std::chrono::seconds(30)));
        EXPECT_EQ(answers, std::vector<std::string>{answer});
    }
}

} // namespace
} // namespace tovlin::test
