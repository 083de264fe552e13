#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

/** The main window's size rules, apart from the window: what a size request of the user interface
    does, the resize limits with the native frame, and where the menu bar and the user interface
    sit in the client area. The window, frame included, never asks for more than the work area of
    its display, so its title bar and menu bar stay on the screen. Pure; any thread. */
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

/** The part of a display that windows may cover (the display less the desktop's panels), in
    logical pixels. */
using WorkArea = juce::Rectangle<int>;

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
    std::optional<FixedSize> fixedSize; ///< the new fixed size, or none for a resizable window
    /** Where the window's client area goes on the screen, at its new size; none in full screen. */
    std::optional<juce::Rectangle<int>> clientBounds;
    std::optional<ResizeLimits> limits; ///< limits to set before the new size; none in full screen

    friend bool operator==(const WindowSizePlan&, const WindowSizePlan&) = default;
};

/** A request for a resizable or a fixed window showing width x height of user interface under a
    menu bar of `menuBarHeight`, with the frame when it is known (not yet known: counted as zero),
    on a display whose work area is `workArea`. Outside full screen the limits of the new state
    come first, so a pinned window is released before it grows; the client area is the size asked
    for, made smaller where the window with its frame would not fit the work area, and centred in
    it (`placeClientArea`). In full screen only the fixed size changes (the children move). */
[[nodiscard]] WindowSizePlan planWindowSize(bool resizable, int width, int height, int menuBarHeight,
                                            bool fullScreen, const std::optional<WindowBorders>& borders,
                                            const WorkArea& workArea);

/** A size request of the user interface: a resizable or a fixed window of width x height of user
    interface (the menu bar comes on top). */
struct SizeRequest {
    bool resizable = false;
    int width = 0;
    int height = 0;

    friend bool operator==(const SizeRequest&, const SizeRequest&) = default;
};

/** The window's last size request and whether it was planned with the frame. The window system
    may learn the frame only after the window is sized (it comes with the window manager's
    reparenting); a request planned without it is planned again once it is known, so the window
    with its frame fits the work area. */
class WindowSizing {
public:
    /** Plans `request` (`planWindowSize`) and remembers it, with whether the frame was known. */
    [[nodiscard]] WindowSizePlan plan(const SizeRequest& request, int menuBarHeight, bool fullScreen,
                                      const std::optional<WindowBorders>& borders, const WorkArea& workArea);

    /** Whether the last request was planned before the frame was known. */
    [[nodiscard]] bool plannedWithoutFrame() const noexcept { return m_request && !m_withFrame; }

    /** The frame is known: the last request planned again with it when it was planned without,
        else nothing (a request planned once with the frame is not planned again). */
    [[nodiscard]] std::optional<WindowSizePlan> planWithFrame(const WindowBorders& borders, int menuBarHeight,
                                                              bool fullScreen, const WorkArea& workArea);

private:
    std::optional<SizeRequest> m_request;
    bool m_withFrame = false;
};

/** The client area of a window of `clientSize` with the frame `borders`: as large as asked where
    the work area holds it with the frame, else as large as the work area allows (at least 1 x 1);
    the window with its frame centred in the work area, never above or left of it. */
[[nodiscard]] juce::Rectangle<int> placeClientArea(juce::Point<int> clientSize, const WindowBorders& borders,
                                                   const WorkArea& workArea);

/** The limits once the frame is known: a fixed size pins the window to it plus the frame; a
    resizable window has no maximum and a minimum of 1130 x 730 of user interface plus menu bar
    and frame. No limit is larger than the work area: on a smaller display the pinned size and
    the minimum shrink to it. */
[[nodiscard]] ResizeLimits resizeLimits(const WindowBorders& borders, const std::optional<FixedSize>& fixedSize,
                                        int menuBarHeight, const WorkArea& workArea);

/** Where the children of the main component go. */
struct ChildBounds {
    juce::Rectangle<int> menuBar;
    juce::Rectangle<int> content;
};

/** The menu bar across the top (at most `menuBarHeight`, none without one), the user interface
    below it: centred at its fixed size (cut to the room left where that is smaller), else filling
    the rest. */
[[nodiscard]] ChildBounds layoutChildren(int width, int height, std::optional<int> menuBarHeight,
                                         const std::optional<FixedSize>& fixedSize);

} // namespace velk::gui
