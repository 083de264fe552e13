#pragma once

#include <functional>
#include <memory>

namespace velk::platform::linux_details {

/** A call on the message thread each time a file descriptor is ready to read, through JUCE's
    event loop, for as long as this object lives. JUCE 7.0.5 takes a copy of the callback of every
    ready descriptor before it calls the first of them, so a callback unregistered by an earlier
    one of the same round still runs: the callback registered here holds a token that the
    destructor closes, and a closed token calls nothing. An owner that an earlier callback of the
    round destroys is thus never called. The descriptor stays the owner's, open until this is
    destroyed. Message thread, with JUCE's message manager running; without its event loop
    nothing is called. */
class ReadyCallback {
public:
    ReadyCallback(int fd, std::function<void()> onReady);
    /** Unregisters the callback: `onReady` is not called from now on, not even by a copy the
        event loop took for the round it is in. */
    ~ReadyCallback();

    ReadyCallback(const ReadyCallback&) = delete;
    ReadyCallback& operator=(const ReadyCallback&) = delete;
    ReadyCallback(ReadyCallback&&) = delete;
    ReadyCallback& operator=(ReadyCallback&&) = delete;

private:
    int m_fd;
    /** Shared with the registered callback; false once this is destroyed. */
    std::shared_ptr<bool> m_isLive;
};

} // namespace velk::platform::linux_details
