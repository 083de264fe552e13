#pragma once

#include <juce_events/juce_events.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

namespace tovlin::test {

/** The descriptors the process holds now. */
inline std::set<int> openDescriptors()
{
    std::set<int> descriptors;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr)
        return descriptors;
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && std::atoi(name.c_str()) != own)
            descriptors.insert(std::atoi(name.c_str()));
    }
    ::closedir(listing);
    return descriptors;
}

/** The lowest descriptor the process holds now that it did not hold in `before`, or -1. */
inline int descriptorOpenedSince(const std::set<int>& before)
{
    for (const int fd : openDescriptors())
        if (!before.contains(fd))
            return fd;
    return -1;
}

/** Whether the descriptor becomes ready to read within `bound` (a guard, not a measure). */
inline bool awaitReadable(int fd, std::chrono::milliseconds bound)
{
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&watched, 1, static_cast<int>(bound.count())) == 1 && (watched.revents & POLLIN) != 0;
}

/** A callback of JUCE's event loop on a pipe of its own, for tests of objects that an earlier
    callback of the same round destroys. JUCE takes a copy of the callback of every ready
    descriptor and then calls them in the order of their descriptors: made before the objects
    under test, this one has the lower descriptor and runs first in a round where theirs are
    ready too. Message thread. */
class EarlierCallback {
public:
    explicit EarlierCallback(std::function<void()> action) : m_action(std::move(action))
    {
        if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            m_pipe[0] = m_pipe[1] = -1;
        else
            juce::LinuxEventLoop::registerFdCallback(m_pipe[0], [this](int) { run(); });
    }
    ~EarlierCallback()
    {
        if (m_pipe[0] < 0)
            return;
        juce::LinuxEventLoop::unregisterFdCallback(m_pipe[0]);
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    EarlierCallback(const EarlierCallback&) = delete;
    EarlierCallback& operator=(const EarlierCallback&) = delete;

    /** The descriptor the event loop watches; -1 when the pipe could not be made. */
    [[nodiscard]] int fd() const noexcept { return m_pipe[0]; }

    /** Makes the descriptor ready; true once it is. */
    bool fire(std::chrono::milliseconds bound)
    {
        const char byte = 1;
        return m_pipe[1] >= 0 && ::write(m_pipe[1], &byte, 1) == 1 && awaitReadable(m_pipe[0], bound);
    }

private:
    void run()
    {
        char byte = 0;
        while (::read(m_pipe[0], &byte, 1) == 1) {
        }
        m_action();
    }

    std::function<void()> m_action;
    int m_pipe[2] = {-1, -1};
};

} // namespace tovlin::test
