#pragma once

namespace velk::util::rml {

/** Makes the framework read window events that are already in the display connection's queue.
    On X11 the framework reads events when the connection's socket becomes readable; a call of the
    OpenGL thread on the shared connection (a swap, a query) can pull events into the queue and
    leave the socket empty, and then they wait for the next traffic. When events wait, a message
    to the framework's own hidden window is sent, whose arrival makes the framework read them all.
    Elsewhere nothing. Message thread; never throws. */
void wakeQueuedWindowEvents() noexcept;

} // namespace velk::util::rml
