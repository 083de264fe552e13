/*
 * Starts a private X server as a child process and works on it through one Xlib connection: it
 * finds windows, reads their pixels and fakes pointer and key input. The constructor has to bring
 * up the server and then the connection, since the other methods need both. Input methods end with
 * XSync, so the server has processed the events on return, but the program receiving them may not
 * have reacted yet. Window ids can go stale at any moment; the queries then report nothing or an
 * empty picture.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace tovlin::e2e {

namespace {

Display* asDisplay(void* display)
{
    return static_cast<Display*>(display);
}

// Gives an empty string for a window that has no title or is gone. The bytes are taken without
// looking at the property's encoding.
std::string windowName(Display* display, ::Window window)
{
    XTextProperty name{};
    if (XGetWMName(display, window, &name) == 0 || name.value == nullptr)
        return {};
    std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
    XFree(name.value);
    return text;
}

} // namespace

XSession::XSession(int width, int height)
{
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // A display of our own well above :0: JUCE opens ":0.0" when DISPLAY is empty, so a server on
    // :0 would be joined by every other test that starts JUCE's window system meanwhile, and end
    // them when it goes. Xvfb writes the number back on the descriptor -displayfd names (the write
    // end of a pipe that only the server inherits) once it listens; a number taken meanwhile by
    // another server makes it exit, and the next one is tried.
    std::string number;
    for (int candidate = 140; candidate < 240 && number.empty(); ++candidate) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(candidate);
        const std::string lock = "/tmp/.X" + std::to_string(candidate) + "-lock";
        // Either file is enough to skip the number, even one left behind by a server that has
        // ended.
        if (::access(socket.c_str(), F_OK) == 0 || ::access(lock.c_str(), F_OK) == 0)
            continue;
        int ends[2];
        // No close-on-exec flag here, because the write end has to survive into the server; the
        // read end gets the flag on its own.
        if (::pipe2(ends, 0) != 0)
            throw std::runtime_error("no pipe for Xvfb");
        ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        m_server = std::make_unique<test::ChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{":" + std::to_string(candidate), "-displayfd", std::to_string(ends[1]),
                                                      "-screen", "0", screen, "-noreset", "-nolisten", "tcp"});
        ::close(ends[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char c = 0;
        // Our copy of the write end is closed by now, so a server that exits causes end of file
        // and read returns 0, instead of the loop waiting out the 30 seconds.
        while (number.find('\n') == std::string::npos && test::waitUntilReadable(ends[0], deadline)
               && ::read(ends[0], &c, 1) == 1)
            number += c;
        ::close(ends[0]);
        // Only a complete line from a live server counts, such as "140" with its newline. A
        // partial number must be cleared, since a non-empty one would end the search.
        if (!m_server->isRunning() || number.empty() || number.back() != '\n') {
            number.clear();
            if (m_server->isRunning())
                m_server->signal(SIGTERM);
            static_cast<void>(m_server->waitForExit(std::chrono::seconds(10)));
        }
    }
    if (number.empty())
        throw std::runtime_error("Xvfb found no free display from :140 to :239");
    number.pop_back();
    m_displayName = ":" + number;
    // Windows come and go between a query and the next request about them: a request about a gone
    // window fails and is treated as finding nothing, where Xlib's default handler would exit.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    m_display = XOpenDisplay(m_displayName.c_str());
    if (m_display == nullptr)
        throw std::runtime_error("cannot open the display " + m_displayName);
    // Passing False creates the atoms on the server before any program connects. No window manager
    // is started here that would do it, and a client asking only for existing atoms would
    // otherwise get none.
    XInternAtom(asDisplay(m_display), "WM_PROTOCOLS", False);
    XInternAtom(asDisplay(m_display), "WM_DELETE_WINDOW", False);
    XInternAtom(asDisplay(m_display), "WM_STATE", False);
    XSync(asDisplay(m_display), False);
}

// The connection goes first: Xlib ends the process when it finds the server gone under an open
// connection.
XSession::~XSession()
{
    if (m_display != nullptr)
        XCloseDisplay(asDisplay(m_display));
    if (m_server && m_server->isRunning()) {
        m_server->signal(SIGTERM);
        static_cast<void>(m_server->waitForExit(std::chrono::seconds(10)));
    }
}

// Titles must match exactly. Windows sharing one are all returned, in the server's stacking order
// from the bottom up.
std::vector<XSession::Window> XSession::windows(const std::string& title) const
{
    std::vector<Window> found;
    mappedTopLevelWindows([&](Window window) {
        if (windowName(asDisplay(m_display), window) == title)
            found.push_back(window);
    });
    return found;
}

template <typename Visit>
void XSession::mappedTopLevelWindows(Visit visit) const
{
    Display* display = asDisplay(m_display);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // The window may have been destroyed since the query, in which case the call returns 0 and
        // it is skipped.
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            visit(children[i]);
    }
    if (children != nullptr)
        XFree(children);
}

// A window that is gone yields 0 by 0, because the attributes start zeroed. The resizable default
// changes only if the program set both size limits: 800x600 for both gives false, a minimum of
// 400x600 under that maximum gives true.
WindowShape XSession::shape(Window window) const
{
    Display* display = asDisplay(m_display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    WindowShape shape{.width = attributes.width, .height = attributes.height};
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display, window, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0
        && (hints.flags & PMaxSize) != 0)
        shape.resizable = hints.min_width != hints.max_width || hints.min_height != hints.max_height;
    return shape;
}

Picture XSession::capture(Window window) const
{
    const WindowShape size = shape(window);
    return capture(window, {0, 0, size.width, size.height});
}

Picture XSession::capture(Window window, const Box& area) const
{
    Display* display = asDisplay(m_display);
    const WindowShape size = shape(window);
    // The area must lie inside the window, as the server refuses one that sticks out. In a window
    // 800 wide, x 700 with width 100 passes and width 101 does not. This also catches the 0 by 0
    // of a vanished window.
    if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 || area.x + area.width > size.width
        || area.y + area.height > size.height)
        return {};
    Picture picture;
    picture.width = area.width;
    picture.height = area.height;
    XImage* image = XGetImage(display, window, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    picture.rgb.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 3);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The shifts rely on the 24-bit screen's layout of red, green and blue from the top
            // byte down: 0x336699 gives 0x33, 0x66, 0x99. Rows follow each other without padding.
            picture.rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
            picture.rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
            picture.rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return picture;
}

// Coordinates are those of the screen, not of a window; -1 means the screen the pointer is on.
void XSession::movePointer(int x, int y) const
{
    Display* display = asDisplay(m_display);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
}

void XSession::click(int x, int y) const
{
    Display* display = asDisplay(m_display);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// With a pause, "ab" runs as: pause, a down, pause, a up and b down, pause, b up. With none, each
// key is released right after its press.
void XSession::type(const std::string& text, bool enter, std::chrono::milliseconds between) const
{
    Display* display = asDisplay(m_display);
    const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    // At a pace, a key is held until the next one goes down, released just before it (the
    // two reach the program together); the shift of a capital goes with its own key.
    KeyCode held = 0;
    const auto release = [display, &held] {
        if (held != 0)
            XTestFakeKeyEvent(display, held, False, CurrentTime);
        held = 0;
    };
    const auto press = [&](KeySym symbol, bool shift) {
        if (between.count() > 0) {
            // Sends what is queued before sleeping; otherwise the events would sit in Xlib's
            // buffer and arrive bunched together.
            XSync(display, False);
            std::this_thread::sleep_for(between); // the typist's pace, not a wait for an event
        }
        const KeyCode code = XKeysymToKeycode(display, symbol);
        release();
        if (shift)
            XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        // A shifted key is not held, since its shift would still be down when the next key is
        // pressed.
        if (between.count() > 0 && !shift) {
            held = code;
            return;
        }
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    };
    for (const char c : text) {
        // Letters and digits are their own keysym names, but punctuation goes by words such as
        // "slash", so it is mapped by hand below.
        const char name[2] = {c, 0};
        KeySym symbol = XStringToKeysym(name);
        if (c == '/')
            symbol = XK_slash;
        else if (c == '.')
            symbol = XK_period;
        else if (c == '-')
            symbol = XK_minus;
        else if (c == '_')
            symbol = XK_underscore;
        else if (c == ' ')
            symbol = XK_space;
        else if (c == '\b')
            symbol = XK_BackSpace;
        else if (c == '\x1b')
            symbol = XK_Escape;
        // A capital shares its key with the small letter, and the underscore with the minus on a
        // US layout, so shift alone tells them apart.
        press(symbol, (c >= 'A' && c <= 'Z') || c == '_');
    }
    if (enter)
        press(XK_Return, false);
    // No further press follows to release the last key, so it gets its pause and release here.
    if (held != 0) {
        XSync(display, False);
        std::this_thread::sleep_for(between);
        release();
    }
    XSync(display, False);
}

// Sends the message a window manager sends when its close button is used. The program decides what
// to do with it, so the window may still be there on return.
void XSession::requestClose(Window window) const
{
    Display* display = asDisplay(m_display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

} // namespace tovlin::e2e
