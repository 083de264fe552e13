/*
 * Registers a descriptor with JUCE's event loop and gates its callback on a shared flag.
 */
#include "platform/linux/ReadyCallback.h"

#include <juce_events/juce_events.h>

#include <utility>

namespace velk::platform::linux_details {

ReadyCallback::ReadyCallback(int fd, std::function<void()> onReady)
    : m_fd(fd), m_isLive(std::make_shared<bool>(true))
{
    // Captures the token rather than this, so a copy outliving the object reads valid memory.
    juce::LinuxEventLoop::registerFdCallback(m_fd, [isLive = m_isLive, onReady = std::move(onReady)](int) {
        if (*isLive)
            onReady();
    });
}

ReadyCallback::~ReadyCallback()
{
    juce::LinuxEventLoop::unregisterFdCallback(m_fd);
    *m_isLive = false;
}

} // namespace velk::platform::linux_details
