#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

/** The main window's size rules, apart from the window: what a size request of the user interface
    does, the resize limits with the native frame, and where the menu bar and the user interface
    sit in the client area. Pure; any thread. */
namespace velk::gui {

/** The widths of the native window frame on each side, in logical pixels. */
struct WindowBorders {
    int left = 0;
    int right = 0;
    int bottom = 0;
    int top = 0;

    friend bool operator==(const WindowBorders&, const WindowBorders&) = default;
};

/** The resize limits given to the window. */
struct ResizeLimits {
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;

    friend bool operator==(const ResizeLimits&, const ResizeLimits&) = default;
};

/** A client size (width, height) that the user interface fixes; the height includes the menu bar. */
using FixedSize = std::pair<int, int>;

/** The smallest size of the user interface in a resizable window. */
inline constexpr int kMinimumContentWidth = 1130;
inline constexpr int kMinimumContentHeight = 730;

/** The frame to keep, from what the window system reports (nothing while it has not said yet).
    Without a window manager there is no frame, and it is known to be zero. With one, a frame is
    kept once one of its sides is wider than 0. */
[[nodiscard]] std::optional<WindowBorders> measuredBorders(const std::optional<WindowBorders>& reportedFrame,
                                                           bool windowManagerRunning);

/** What a size request of the user interface changes. */
struct WindowSizePlan {
    std::optional<FixedSize> fixedSize;        ///< the new fixed size, or none for a resizable window
    std::optional<juce::Point<int>> clientSize; ///< the window's new client size; none in full screen
    std::optional<ResizeLimits> limits;         ///< limits to set before the new size; none in full screen
};

/** A request for a resizable or a fixed window showing width x height of user interface under a
    menu bar of `menuBarHeight`, with the frame when it is known. Outside full screen the limits of
    the new state come first, so a pinned window is released before it grows (a frame not yet known
    counts as zero). In full screen only the fixed size changes (the children move). */
[[nodiscard]] WindowSizePlan planWindowSize(bool resizable, int width, int height, int menuBarHeight,
                                            bool fullScreen, const std::optional<WindowBorders>& borders);

/** The limits once the frame is known: a fixed size pins the window to it plus the frame; a
    resizable window has no maximum and a minimum of 1130 x 730 of user interface plus menu bar
    and frame. */
[[nodiscard]] ResizeLimits resizeLimits(const WindowBorders& borders, const std::optional<FixedSize>& fixedSize,
                                        int menuBarHeight);

/** Where the children of the main component go. */
struct ChildBounds {
    juce::Rectangle<int> menuBar;
    juce::Rectangle<int> content;
};

/** The menu bar across the top (at most `menuBarHeight`, none without one), the user interface
    below it: centred at its fixed size, else filling the rest. */
[[nodiscard]] ChildBounds layoutChildren(int width, int height, std::optional<int> menuBarHeight,
                                         const std::optional<FixedSize>& fixedSize);

} // namespace velk::gui
