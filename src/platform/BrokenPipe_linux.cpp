#include "platform/BrokenPipe.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace velk::platform {
namespace {

sigset_t brokenPipeOnly() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

void ignoreBrokenPipeSignal() noexcept
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

BrokenPipeGuard::BrokenPipeGuard() noexcept
{
    const sigset_t brokenPipe = brokenPipeOnly();
    sigset_t previous;
    sigemptyset(&previous);
    ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
    m_wasBlocked = sigismember(&previous, SIGPIPE) == 1;
    sigset_t pending;
    sigemptyset(&pending);
    m_wasPending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

BrokenPipeGuard::~BrokenPipeGuard()
{
    const int savedErrno = errno;
    const sigset_t brokenPipe = brokenPipeOnly();
    // A write on a closed connection raises SIGPIPE at the writing thread, where it waits while
    // blocked: take it before unblocking, or it would be delivered then. Signals of one kind do
    // not queue, so one taken is all there are; one that was pending before is left alone.
    if (!m_wasPending) {
        const timespec noWait{};
        while (::sigtimedwait(&brokenPipe, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    if (!m_wasBlocked)
        ::pthread_sigmask(SIG_UNBLOCK, &brokenPipe, nullptr);
    errno = savedErrno;
}

} // namespace velk::platform
