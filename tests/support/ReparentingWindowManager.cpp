#include "support/ReparentingWindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

namespace tovlin::test {

namespace {

Display* displayOf(void* display)
{
    return static_cast<Display*>(display);
}

void setCardinals(Display* display, ::Window window, const char* name, const long* values, int count)
{
    XChangeProperty(display, window, XInternAtom(display, name, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values), count);
}

} // namespace

ReparentingWindowManager::ReparentingWindowManager(Frame frame, int topPanel) : m_frame(frame)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    m_display = display;
    m_root = DefaultRootWindow(display);
    const int screen = DefaultScreen(display);
    m_workArea = {0, topPanel, DisplayWidth(display, screen), DisplayHeight(display, screen) - topPanel};

    XSelectInput(display, m_root, SubstructureRedirectMask | SubstructureNotifyMask);
    m_check = XCreateSimpleWindow(display, m_root, -1, -1, 1, 1, 0, 0, 0);
    const ::Window check = m_check;
    for (const ::Window holder : {m_root, check})
        XChangeProperty(display, holder, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&check), 1);
    const Atom supported[] = {XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                              XInternAtom(display, "_NET_FRAME_EXTENTS", False),
                              XInternAtom(display, "_NET_WORKAREA", False)};
    XChangeProperty(display, m_root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 3);
    const long workArea[] = {m_workArea.x, m_workArea.y, m_workArea.width, m_workArea.height};
    setCardinals(display, m_root, "_NET_WORKAREA", workArea, 4);
    XSync(display, False);

    if (pipe(m_stopPipe) != 0) {
        m_stopPipe[0] = m_stopPipe[1] = -1;
        return;
    }
    m_thread = std::thread([this] { run(); });
}

ReparentingWindowManager::~ReparentingWindowManager()
{
    if (m_thread.joinable()) {
        const char stop = 0;
        (void)!write(m_stopPipe[1], &stop, 1);
        m_thread.join();
    }
    for (const int fd : m_stopPipe)
        if (fd >= 0)
            close(fd);
    Display* display = displayOf(m_display);
    if (display == nullptr)
        return;
    for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_WORKAREA"})
        XDeleteProperty(display, m_root, XInternAtom(display, name, False));
    XDestroyWindow(display, m_check);
    // The framed windows go back to the root window with the save-set; the frames go with the connection.
    XCloseDisplay(display);
}

void ReparentingWindowManager::run()
{
    Display* display = displayOf(m_display);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            handle(&event);
        }
        XFlush(display);
        if (poll(fds, 2, -1) < 0)
            continue;
        if ((fds[1].revents & POLLIN) != 0)
            return;
    }
}

void ReparentingWindowManager::handle(void* eventPointer)
{
    Display* display = displayOf(m_display);
    auto& event = *static_cast<XEvent*>(eventPointer);
    switch (event.type) {
    case MapRequest: {
        const ::Window client = event.xmaprequest.window;
        if (const auto found = m_framed.find(client); found != m_framed.end()) {
            XMapWindow(display, found->second.frame);
            XMapWindow(display, client);
        } else {
            frameWindow(client);
        }
        break;
    }
    case ConfigureRequest:
        configure(&event.xconfigurerequest);
        break;
    case UnmapNotify:
        // The framed window withdrew: its frame goes off the screen with it.
        if (const auto found = m_framed.find(event.xunmap.window); found != m_framed.end())
            XUnmapWindow(display, found->second.frame);
        break;
    case DestroyNotify:
        if (const auto found = m_framed.find(event.xdestroywindow.window); found != m_framed.end()) {
            XDestroyWindow(display, found->second.frame);
            m_framed.erase(found);
        }
        break;
    default:
        break;
    }
    XSync(display, False);
}

void ReparentingWindowManager::frameWindow(unsigned long client)
{
    Display* display = displayOf(m_display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, client, &attributes) == 0)
        return;
    if (attributes.override_redirect) {
        XMapWindow(display, client);
        return;
    }
    const long extents[] = {m_frame.left, m_frame.right, m_frame.top, m_frame.bottom};
    setCardinals(display, client, "_NET_FRAME_EXTENTS", extents, 4);
    const auto width = static_cast<unsigned>(attributes.width + m_frame.left + m_frame.right);
    const auto height = static_cast<unsigned>(attributes.height + m_frame.top + m_frame.bottom);
    const ::Window frame = XCreateSimpleWindow(display, m_root, attributes.x, attributes.y, width, height, 0,
                                               BlackPixel(display, DefaultScreen(display)),
                                               WhitePixel(display, DefaultScreen(display)));
    XSelectInput(display, frame, SubstructureRedirectMask | SubstructureNotifyMask);
    XAddToSaveSet(display, client);
    XReparentWindow(display, client, frame, m_frame.left, m_frame.top);
    XMapWindow(display, frame);
    XMapWindow(display, client);
    m_framed[client] = Framed{frame};
    recordFrame(client, {attributes.x, attributes.y, static_cast<int>(width), static_cast<int>(height)});
    tellPlace(client, attributes.x + m_frame.left, attributes.y + m_frame.top, attributes.width, attributes.height);
}

void ReparentingWindowManager::configure(void* requestPointer)
{
    Display* display = displayOf(m_display);
    const auto& request = *static_cast<XConfigureRequestEvent*>(requestPointer);
    const auto found = m_framed.find(request.window);
    if (found == m_framed.end()) {
        XWindowChanges changes{};
        changes.x = request.x;
        changes.y = request.y;
        changes.width = request.width;
        changes.height = request.height;
        changes.border_width = request.border_width;
        XConfigureWindow(display, request.window,
                         static_cast<unsigned>(request.value_mask & (CWX | CWY | CWWidth | CWHeight | CWBorderWidth)),
                         &changes);
        return;
    }
    const ::Window frame = found->second.frame;
    ::Window root = 0;
    int frameX = 0;
    int frameY = 0;
    unsigned frameWidth = 0;
    unsigned frameHeight = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(display, frame, &root, &frameX, &frameY, &frameWidth, &frameHeight, &border, &depth) == 0)
        return;
    int width = static_cast<int>(frameWidth) - m_frame.left - m_frame.right;
    int height = static_cast<int>(frameHeight) - m_frame.top - m_frame.bottom;
    if ((request.value_mask & CWX) != 0)
        frameX = request.x;
    if ((request.value_mask & CWY) != 0)
        frameY = request.y;
    if ((request.value_mask & CWWidth) != 0)
        width = request.width;
    if ((request.value_mask & CWHeight) != 0)
        height = request.height;
    XMoveResizeWindow(display, frame, frameX, frameY, static_cast<unsigned>(width + m_frame.left + m_frame.right),
                      static_cast<unsigned>(height + m_frame.top + m_frame.bottom));
    recordFrame(request.window,
                {frameX, frameY, width + m_frame.left + m_frame.right, height + m_frame.top + m_frame.bottom});
    XMoveResizeWindow(display, request.window, m_frame.left, m_frame.top, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    tellPlace(request.window, frameX + m_frame.left, frameY + m_frame.top, width, height);
}

void ReparentingWindowManager::tellPlace(unsigned long client, int x, int y, int width, int height)
{
    Display* display = displayOf(m_display);
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.display = display;
    event.xconfigure.event = client;
    event.xconfigure.window = client;
    event.xconfigure.x = x;
    event.xconfigure.y = y;
    event.xconfigure.width = width;
    event.xconfigure.height = height;
    event.xconfigure.border_width = 0;
    event.xconfigure.above = 0;
    event.xconfigure.override_redirect = False;
    XSendEvent(display, client, False, StructureNotifyMask, &event);
}

void ReparentingWindowManager::recordFrame(unsigned long client, const Area& frame)
{
    const std::lock_guard lock(m_givenMutex);
    m_given[client].push_back(frame);
}

std::vector<ReparentingWindowManager::Area> ReparentingWindowManager::framesGiven(unsigned long client) const
{
    const std::lock_guard lock(m_givenMutex);
    const auto found = m_given.find(client);
    return found == m_given.end() ? std::vector<Area>{} : found->second;
}

std::optional<ReparentingWindowManager::Area> ReparentingWindowManager::frameOf(unsigned long client)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return std::nullopt;
    std::optional<Area> area;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, client, &root, &parent, &children, &count) != 0) {
        if (children != nullptr)
            XFree(children);
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        if (parent != root && XGetGeometry(display, parent, &root, &x, &y, &width, &height, &border, &depth) != 0)
            area = Area{x, y, static_cast<int>(width), static_cast<int>(height)};
    }
    XCloseDisplay(display);
    return area;
}

} // namespace tovlin::test
