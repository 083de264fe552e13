#include "platform/WindowManager.h"

#include "platform/linux/ReadyCallback.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace velk::platform {

std::optional<std::string> whyNoDesktop()
{
    if (Display* display = ::XOpenDisplay(nullptr); display != nullptr) {
        ::XCloseDisplay(display);
        return std::nullopt;
    }
    const char* name = ::XDisplayName(nullptr);
    if (name == nullptr || *name == '\0')
        return std::string("no X display is named (DISPLAY is empty)");
    return "the X display \"" + std::string(name) + "\" cannot be opened (none runs there, or it refuses this user)";
}

bool isWindowManagerRunning() noexcept
{
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const Atom check = ::XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    bool running = false;
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (::XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                 &count, &remaining, &data) == Success) {
            running = type == XA_WINDOW && format == 32 && count == 1;
            if (data != nullptr)
                ::XFree(data);
        }
    }
    ::XCloseDisplay(display);
    return running;
}

struct WindowSizeLimitsKeeper::Connection {
    Display* display = nullptr;
    ::Window window = 0;
    /** Serves the connection's reports while the keeper lives, and never after. */
    std::optional<linux_details::ReadyCallback> reports;
};

WindowSizeLimitsKeeper::WindowSizeLimitsKeeper(void* nativeWindow) noexcept : m_nativeWindow(nativeWindow)
{
    if (nativeWindow == nullptr)
        return;
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    const auto window = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(nativeWindow));
    // Event masks are each client's own: JUCE's selection on its connection stays as it is.
    ::XSelectInput(display, window, PropertyChangeMask);
    ::XSync(display, False);
    m_connection = std::make_unique<Connection>();
    m_connection->display = display;
    m_connection->window = window;
    // An earlier callback of the event loop's round may destroy this keeper (its owner makes a
    // new one for a new window): the callback then calls nothing.
    m_connection->reports.emplace(ConnectionNumber(display), [this] { serve(); });
}

WindowSizeLimitsKeeper::~WindowSizeLimitsKeeper()
{
    if (!m_connection)
        return;
    m_connection->reports.reset();
    ::XCloseDisplay(m_connection->display);
}

void WindowSizeLimitsKeeper::keep(const WindowSizeLimits& limits) noexcept
{
    m_limits = limits;
    restore();
    // Reports read while waiting for the server stay in the connection's queue, where the event
    // loop does not see them.
    serve();
}

void WindowSizeLimitsKeeper::serve() noexcept
{
    if (!m_connection)
        return;
    Display* display = m_connection->display;
    for (;;) {
        bool changed = false;
        while (::XPending(display) > 0) {
            XEvent event{};
            ::XNextEvent(display, &event);
            changed = changed
                      || (event.type == PropertyNotify && event.xproperty.window == m_connection->window
                          && event.xproperty.atom == XA_WM_NORMAL_HINTS);
        }
        // Our own write is reported too: the next round finds the limits in place and writes nothing.
        if (!changed)
            return;
        restore();
    }
}

void WindowSizeLimitsKeeper::restore() noexcept
{
    if (!m_connection || !m_limits)
        return;
    Display* display = m_connection->display;
    XSizeHints hints{};
    long supplied = 0;
    if (::XGetWMNormalHints(display, m_connection->window, &hints, &supplied) == 0)
        hints = XSizeHints{};
    const auto& limits = *m_limits;
    if ((hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0 && hints.min_width == limits.minWidth
        && hints.min_height == limits.minHeight && hints.max_width == limits.maxWidth
        && hints.max_height == limits.maxHeight)
        return;
    hints.flags |= PMinSize | PMaxSize;
    hints.min_width = limits.minWidth;
    hints.min_height = limits.minHeight;
    hints.max_width = limits.maxWidth;
    hints.max_height = limits.maxHeight;
    ::XSetWMNormalHints(display, m_connection->window, &hints);
    ::XSync(display, False);
}

namespace {

/** The cardinals of a property of the root window from `offset` on (in 32-bit units), at most
    `count` of them; empty when the property is missing or of another kind. */
std::vector<long> rootCardinals(Display* display, const char* name, long offset, long count)
{
    const Atom property = ::XInternAtom(display, name, True);
    if (property == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (::XGetWindowProperty(display, DefaultRootWindow(display), property, offset, count, False, XA_CARDINAL, &type,
                             &format, &items, &remaining, &data) == Success) {
        // Xlib hands 32-bit items over as longs.
        if (type == XA_CARDINAL && format == 32 && data != nullptr) {
            const auto* cardinals = reinterpret_cast<const long*>(data);
            values.assign(cardinals, cardinals + items);
        }
        if (data != nullptr)
            ::XFree(data);
    }
    return values;
}

} // namespace

std::optional<DesktopArea> desktopWorkArea() noexcept
{
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return std::nullopt;
    const auto current = rootCardinals(display, "_NET_CURRENT_DESKTOP", 0, 1);
    const long desktop = current.empty() ? 0 : current.front();
    std::optional<DesktopArea> area;
    if (desktop >= 0 && desktop < std::numeric_limits<long>::max() / 4) {
        const auto values = rootCardinals(display, "_NET_WORKAREA", desktop * 4, 4);
        const auto fits = [](long value) { return value >= 0 && value <= std::numeric_limits<int>::max(); };
        if (values.size() == 4 && std::ranges::all_of(values, fits) && values[2] > 0 && values[3] > 0)
            area = DesktopArea{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                               static_cast<int>(values[3])};
    }
    ::XCloseDisplay(display);
    return area;
}

void withdrawWindow(void* nativeWindow) noexcept
{
    if (nativeWindow == nullptr)
        return;
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    ::XWithdrawWindow(display, static_cast<::Window>(reinterpret_cast<std::uintptr_t>(nativeWindow)),
                      DefaultScreen(display));
    ::XSync(display, False);
    ::XCloseDisplay(display);
}

} // namespace velk::platform
