#pragma once

#include <optional>
#include <string>

namespace velk::platform {

/** Why no window can be opened on the desktop, or nothing when windows can be opened. Linux: the
    X display that DISPLAY names cannot be opened (none is named, none runs there, or it refuses
    this user). Windows: always nothing. Any thread. */
[[nodiscard]] std::optional<std::string> whyNoDesktop();

/** Whether a window manager runs on the desktop: only then do top-level windows get a native
    frame and title bar. Linux: the X server's root window names a supporting window
    (_NET_SUPPORTING_WM_CHECK); without an X display there is none. Any thread; never throws. */
[[nodiscard]] bool isWindowManagerRunning() noexcept;

/** Where a top-level window is and the sizes the window manager may give it, in the system's
    pixels, without the frame. A plain value. */
struct WindowSizeHints {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
};

/** Writes the window's size hints for the window manager: its position and size together with
    its minimum and maximum size, so a window of fixed size (minimum equal to maximum) is never
    offered to the user as resizable. For a call right after the window was moved or resized:
    JUCE's move on X11 writes the limits and then, at once, the position and size alone, and
    writes the limits again only once the server reports the new geometry back.
    `nativeWindow` is the window's peer handle (JUCE's `getNativeHandle`). Linux:
    XSetWMNormalHints through a connection of its own, waited for before it returns (the
    window must exist); without a display it does nothing. Windows: nothing (the frame's style keeps the
    size). Message thread; never throws. */
void writeWindowSizeHints(void* nativeWindow, const WindowSizeHints& hints) noexcept;

/** A rectangle of the desktop in the system's pixels. A plain value. */
struct DesktopArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/** The part of the desktop that windows may cover (the screens less the panels the window
    manager keeps clear), or nothing when the desktop does not say (no window manager). Linux: the
    _NET_WORKAREA of the current desktop, through a connection of its own. Any thread; never
    throws. */
[[nodiscard]] std::optional<DesktopArea> desktopWorkArea() noexcept;

/** Takes a top-level window off the screen at once: it is unmapped and the window manager is
    told that it is withdrawn, and the window system has done so when this returns. The window
    itself stays until its owner destroys it. `nativeWindow` is the window's peer handle (JUCE's
    `getNativeHandle`). Linux: XWithdrawWindow through a connection of its own, waited for;
    without a display it does nothing. Message thread; never throws. */
void withdrawWindow(void* nativeWindow) noexcept;

} // namespace velk::platform
