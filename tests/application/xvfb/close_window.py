#!/usr/bin/env python3
"""Asks the top-level window with the given title to close, as a window manager does: a
WM_DELETE_WINDOW client message (libX11 through ctypes). Waits up to 10 s, on the server's
notifications, for the window to appear. Exit status 0 when sent, 1 when no such window appeared.
With --top, asks the topmost of the windows with the title (a message box over the main window;
without a window manager the window mapped last is on top). With --count, prints how many mapped
top-level windows have the title instead. With --intern,
only makes the atoms WM_PROTOCOLS and WM_DELETE_WINDOW exist, as a window manager does: JUCE looks them up once at
its start without creating them, and ignores the close request when they were missing then.
The X server must run with -noreset, or it forgets them when this client leaves.
    close_window.py [--top | --count | --intern] TITLE"""
import ctypes
import ctypes.util
import select
import sys
import time

x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
Window = ctypes.c_ulong
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                         ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]


class TextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.POINTER(ctypes.c_ubyte)), ("encoding", ctypes.c_ulong), ("format", ctypes.c_int),
                ("nitems", ctypes.c_ulong)]


# WM_NAME as it is stored (JUCE writes it as UTF8_STRING, which XFetchName does not return).
x.XGetWMName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(TextProperty)]
x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XFree.argtypes = [ctypes.c_void_p]
x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
x.XConnectionNumber.argtypes = [ctypes.c_void_p]
x.XPending.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
PROPERTY_CHANGE_MASK = 1 << 22


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Attributes)]


def windows(display, title):
    """The mapped top-level windows with the title, bottom first."""
    root, parent, children, count = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
    x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                 ctypes.byref(children), ctypes.byref(count))
    found = []
    for i in range(count.value):
        name = TextProperty()
        attributes = Attributes()
        if x.XGetWMName(display, children[i], ctypes.byref(name)) and name.value:
            text = bytes(name.value[:name.nitems])
            x.XFree(name.value)
            if (text == title and x.XGetWindowAttributes(display, children[i], ctypes.byref(attributes))
                    and attributes.map_state == 2):  # IsViewable
                found.append(children[i])
    if children:
        x.XFree(children)
    return found


def find(display, title):
    found = windows(display, title)
    return found[0] if found else None


def wait_for_window(display, title, deadline):
    """Waits for the window on the server's notifications: a top-level window mapped (root's
    substructure) or a top-level window's property changed (its title set after mapping)."""
    root = x.XDefaultRootWindow(display)
    x.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY_MASK)
    event = Event()
    while True:
        # Selected before looking, so no change between the look and the wait is missed.
        root_, parent, children, count = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
        x.XQueryTree(display, root, ctypes.byref(root_), ctypes.byref(parent), ctypes.byref(children),
                     ctypes.byref(count))
        for i in range(count.value):
            x.XSelectInput(display, children[i], PROPERTY_CHANGE_MASK)
        if children:
            x.XFree(children)
        window = find(display, title)
        if window is not None:
            return window
        x.XFlush(display)
        while not x.XPending(display):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            select.select([x.XConnectionNumber(display)], [], [], remaining)
        while x.XPending(display):
            x.XNextEvent(display, ctypes.byref(event))


def main():
    count = sys.argv[1] == "--count"
    title = sys.argv[-1].encode()
    display = x.XOpenDisplay(None)
    if not display:
        print("no X display", file=sys.stderr)
        return 1
    if count:
        print(len(windows(display, title)))
        return 0
    protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete_window = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    if sys.argv[1] == "--intern":
        x.XFlush(display)
        return 0
    window = wait_for_window(display, title, time.monotonic() + 10)
    if window is None:
        print(f"no window titled {sys.argv[-1]}", file=sys.stderr)
        return 1
    if sys.argv[1] == "--top":
        window = windows(display, title)[-1]
    event = Event()
    event.client.type = 33  # ClientMessage
    event.client.window = window
    event.client.message_type = protocols
    event.client.format = 32
    event.client.data[0] = delete_window
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    return 0


sys.exit(main())
