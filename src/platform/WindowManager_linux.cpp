#include "platform/WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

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

} // namespace velk::platform
