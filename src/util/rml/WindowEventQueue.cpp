/*
 * Posts a message to the framework's hidden window when Xlib already holds unread events, and
 * compiles to an empty function off Linux.
 */
#include "util/rml/WindowEventQueue.h"

#if defined(__linux__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include <juce_gui_basics/juce_gui_basics.h>

#if defined(__linux__)
namespace juce {
extern ::Window juce_messageWindowHandle;
} // namespace juce
#endif

namespace velk::util::rml {

void wakeQueuedWindowEvents() noexcept
{
#if defined(__linux__)
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr || juce::juce_messageWindowHandle == 0)
        return;
    auto* x11 = juce::X11Symbols::getInstance();
    // Held until return, so the check, the send and the flush run as one step against other
    // threads using the display.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready counts what Xlib has already read, without touching the socket.
    if (x11->xEventsQueued(display, QueuedAlready) == 0)
        return;
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.display = display;
    wake.xclient.window = juce::juce_messageWindowHandle;
    wake.xclient.format = 32;
    x11->xSendEvent(display, juce::juce_messageWindowHandle, False, NoEventMask, &wake);
    // XSendEvent only buffers the request; the flush passes it to the server.
    x11->xFlush(display);
#endif
}

} // namespace velk::util::rml
