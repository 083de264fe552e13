#pragma once

#include <memory>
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

/** The smallest and the largest size the window manager may give a top-level window, without the
    frame, in the system's pixels. A plain value. */
struct WindowSizeLimits {
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;

    friend bool operator==(const WindowSizeLimits&, const WindowSizeLimits&) = default;
};

/** Keeps a top-level window's minimum and maximum size in its size hints for the window manager,
    whatever else writes them, so a window of fixed size (minimum equal to maximum) is never offered
    to the user as resizable. JUCE's move of a window on X11 writes the hints anew with the position
    and size alone and writes its limits again only once the server reports a new geometry; a move
    to where the window already is gets no report, and JUCE's peer makes one whenever it makes its
    paint image anew (its first paint, and the first after 3 s without one).
    `nativeWindow` is the window's peer handle (JUCE's `getNativeHandle`); once the window is
    destroyed, the keeper's requests about it fail (the process's X error handler, JUCE's in the
    program, takes their errors), and its owner makes a keeper for the new window.
    Linux: a connection of its own to the X server that watches the window's WM_NORMAL_HINTS from
    JUCE's event loop; a change that leaves other limits than the kept ones is answered by writing
    them back, the rest of the hints as found. Without a display it does nothing. Windows: nothing
    (the frame's style keeps the size). Message thread, with JUCE's message manager running; never
    throws. */
class WindowSizeLimitsKeeper {
public:
    explicit WindowSizeLimitsKeeper(void* nativeWindow) noexcept;
    ~WindowSizeLimitsKeeper();

    WindowSizeLimitsKeeper(const WindowSizeLimitsKeeper&) = delete;
    WindowSizeLimitsKeeper& operator=(const WindowSizeLimitsKeeper&) = delete;
    WindowSizeLimitsKeeper(WindowSizeLimitsKeeper&&) = delete;
    WindowSizeLimitsKeeper& operator=(WindowSizeLimitsKeeper&&) = delete;

    /** Keeps these limits from now on. The hints hold them when this returns (the window system
        has them), also after a move whose position and size alone reached the server just
        before. */
    void keep(const WindowSizeLimits& limits) noexcept;

    /** The window kept, as given. */
    [[nodiscard]] void* nativeWindow() const noexcept { return m_nativeWindow; }

private:
    struct Connection;

    /** Answers the changes of the hints reported so far; returns once none is left unanswered. */
    void serve() noexcept;
    /** Writes the kept limits into the hints unless they hold them. */
    void restore() noexcept;

    void* m_nativeWindow;
    std::unique_ptr<Connection> m_connection;
    std::optional<WindowSizeLimits> m_limits;
};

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
