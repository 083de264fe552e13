#include "platform/WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velk::platform {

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

} // namespace velk::platform
