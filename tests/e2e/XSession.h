#pragma once

#include "support/ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovlin::e2e {

/** A rectangle in screen or window pixels. */
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    [[nodiscard]] int centreX() const { return x + width / 2; }
    [[nodiscard]] int centreY() const { return y + height / 2; }
};

/** Pixels of a window, 8-bit RGB, row by row. */
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    friend bool operator==(const Picture&, const Picture&) = default;
};

/** A window's client size and whether the window manager may resize it (its size hints). */
struct WindowShape {
    int width = 0;
    int height = 0;
    bool resizable = true;
};

/** An Xvfb server of our own on a free display (-displayfd) and one connection to it, through
    which the test finds windows, reads their pixels, clicks (XTest) and asks them to close. The
    atoms a window manager would make (WM_PROTOCOLS, WM_DELETE_WINDOW, WM_STATE) exist before any
    program starts: JUCE looks them up once, ignores close requests when they were missing, and
    reports an X error on every visibility check without WM_STATE. */
class XSession {
public:
    using Window = unsigned long;

    /** Starts the server (width x height x 24); throws std::runtime_error when it cannot. */
    XSession(int width, int height);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    /** ":N". */
    [[nodiscard]] const std::string& displayName() const { return m_displayName; }
    /** The server's process id. */
    [[nodiscard]] pid_t serverPid() const { return m_server->pid(); }

    /** The mapped top-level windows titled `title`. */
    [[nodiscard]] std::vector<Window> windows(const std::string& title) const;
    [[nodiscard]] WindowShape shape(Window window) const;

    /** The window's client area. */
    [[nodiscard]] Picture capture(Window window) const;
    /** A part of the client area (window pixels); empty when it does not lie inside. */
    [[nodiscard]] Picture capture(Window window, const Box& area) const;
    /** Moves the pointer to the screen point (no button). */
    void movePointer(int x, int y) const;
    /** A press and release of the left button at the screen point. */
    void click(int x, int y) const;
    /** Types the text (ASCII, '\b' for Backspace, '\x1b' for Escape) and presses Return when
        `enter`. With a pace, each key goes down `between` after the one before and is held until
        then, as a person types. */
    void type(const std::string& text, bool enter,
              std::chrono::milliseconds between = std::chrono::milliseconds(0)) const;
    /** Asks the window to close, as a window manager's close button does. */
    void requestClose(Window window) const;

private:
    template <typename Visit>
    void mappedTopLevelWindows(Visit visit) const;

    std::unique_ptr<test::ChildProcess> m_server;
    std::string m_displayName;
    void* m_display = nullptr;
};

/** Calls `condition` until it holds or the time-out passes; whether it held. */
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the polling interval, not a wait for an event
    }
}

} // namespace tovlin::e2e
