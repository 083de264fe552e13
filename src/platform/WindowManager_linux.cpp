#include "platform/WindowManager.h"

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

void writeWindowSizeHints(void* nativeWindow, const WindowSizeHints& hints) noexcept
{
    if (nativeWindow == nullptr)
        return;
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    XSizeHints sizeHints{};
    sizeHints.flags = USPosition | USSize | PMinSize | PMaxSize;
    sizeHints.x = hints.x;
    sizeHints.y = hints.y;
    sizeHints.width = hints.width;
    sizeHints.height = hints.height;
    sizeHints.min_width = hints.minWidth;
    sizeHints.min_height = hints.minHeight;
    sizeHints.max_width = hints.maxWidth;
    sizeHints.max_height = hints.maxHeight;
    ::XSetWMNormalHints(display, static_cast<::Window>(reinterpret_cast<std::uintptr_t>(nativeWindow)), &sizeHints);
    ::XSync(display, False);
    ::XCloseDisplay(display);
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
