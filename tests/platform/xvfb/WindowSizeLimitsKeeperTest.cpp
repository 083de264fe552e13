// The window size limits keeper on the X server that xvfb-run starts (ctest runs it so), with no
// window manager: the windows are the test's own, made on a connection of its own.
#include "platform/WindowManager.h"

#include "support/EventLoopRound.h"
#include "support/JuceEnvironment.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

using velk::platform::WindowSizeLimits;
using velk::platform::WindowSizeLimitsKeeper;

namespace {

using namespace std::chrono_literals;

/** A generous bound on each wait (a deadlock guard, not a measurement). */
constexpr auto kBound = 20s;

void* handleOf(::Window window)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
}

/** Whether the window's size hints hold the limits. */
bool hintsHold(Display* display, ::Window window, const WindowSizeLimits& limits)
{
    XSizeHints hints{};
    long supplied = 0;
    return XGetWMNormalHints(display, window, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0
           && (hints.flags & PMaxSize) != 0 && hints.min_width == limits.minWidth
           && hints.min_height == limits.minHeight && hints.max_width == limits.maxWidth
           && hints.max_height == limits.maxHeight;
}

// The event loop takes a copy of the callback of every ready descriptor before it calls the first:
// a keeper that an earlier callback of the same round destroys (its owner makes a new one when the
// window's peer changes) must not be served from freed memory (a heap use after free), while the
// other keeper of the round is served as always.
TEST(WindowSizeLimitsKeeperTest, AKeeperDestroyedByAnEarlierCallbackOfTheSameRoundIsNotServed)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    // Freed blocks are filled, as MALLOC_PERTURB_ has it, so that a keeper served from freed memory
    // fails in any build, not only under the sanitizers.
    struct FilledFreedBlocks {
        FilledFreedBlocks() { mallopt(M_PERTURB, 0x5a); }
        ~FilledFreedBlocks() { mallopt(M_PERTURB, 0); }
    } filled;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const ::Window root = DefaultRootWindow(display);
    const ::Window keptWindow = XCreateSimpleWindow(display, root, 0, 0, 200, 150, 0, 0, 0);
    const ::Window replacedWindow = XCreateSimpleWindow(display, root, 0, 0, 200, 150, 0, 0, 0);
    XSync(display, False);

    std::unique_ptr<WindowSizeLimitsKeeper> replaced;
    tovlin::test::EarlierCallback earlier([&] { replaced.reset(); });
    ASSERT_GE(earlier.fd(), 0);
    auto before = tovlin::test::openDescriptors();
    auto kept = std::make_unique<WindowSizeLimitsKeeper>(handleOf(keptWindow));
    const int keptFd = tovlin::test::descriptorOpenedSince(before);
    before = tovlin::test::openDescriptors();
    replaced = std::make_unique<WindowSizeLimitsKeeper>(handleOf(replacedWindow));
    const int replacedFd = tovlin::test::descriptorOpenedSince(before);
    ASSERT_LT(earlier.fd(), keptFd);
    ASSERT_LT(keptFd, replacedFd);
    const WindowSizeLimits limits{.minWidth = 200, .minHeight = 150, .maxWidth = 200, .maxHeight = 150};
    kept->keep(limits);
    replaced->keep(limits);
    ASSERT_TRUE(hintsHold(display, keptWindow, limits));

    // Both windows' hints lose the limits: each keeper's connection has a report to serve.
    for (const ::Window window : {keptWindow, replacedWindow}) {
        XSizeHints hints{};
        hints.flags = PPosition;
        XSetWMNormalHints(display, window, &hints);
    }
    XSync(display, False);
    ASSERT_FALSE(hintsHold(display, keptWindow, limits));
    ASSERT_TRUE(tovlin::test::awaitReadable(keptFd, kBound));
    ASSERT_TRUE(tovlin::test::awaitReadable(replacedFd, kBound));
    ASSERT_TRUE(earlier.fire(kBound));

    EXPECT_TRUE(tovlin::test::pumpMessagesUntil(
        [&] { return replaced == nullptr && hintsHold(display, keptWindow, limits); }, kBound))
        << "the keeper left of the round keeps its limits";

    kept.reset();
    XDestroyWindow(display, keptWindow);
    XDestroyWindow(display, replacedWindow);
    XCloseDisplay(display);
}

} // namespace
