/*
 * Checks that writing to a closed connection gives EPIPE instead of ending the process, once by a
 * scoped guard for the calling thread and once by ignoring SIGPIPE for the whole process. The
 * helpers read the handler, the thread's mask and the pending set without changing them, so the
 * tests can compare the state before, during and after a guard. One more helper provokes the
 * signal with a socket pair whose far end is closed.
 */
#include "platform/BrokenPipe.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

using velk::platform::BrokenPipeGuard;

namespace {

/** What the process does on SIGPIPE. */
void (*brokenPipeHandler())(int)
{
    // With a null new action sigaction just reports the current one.
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler;
}

bool isBlockedInThisThread()
{
    // With a null set the first argument has no effect, and the call only reads the mask.
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool isPending()
{
    // Covers signals pending for this thread as well as for the process.
    sigset_t pending;
    ::sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

/** Writes a byte to a connection whose other end is closed, with write (which raises SIGPIPE, as
    a TLS library's writes do); the error it gives. */
int writeToClosedConnection()
{
    int ends[2];
    // -1 is no errno value, so a failed setup cannot pass for EPIPE in the tests.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    ::close(ends[1]);
    errno = 0;
    const auto written = ::write(ends[0], "x", 1);
    // errno is taken before the close below, which could overwrite it.
    const int error = written < 0 ? errno : 0;
    ::close(ends[0]);
    return error;
}

/** Puts the process's SIGPIPE handling back as it was. */
class SavedBrokenPipeHandling {
public:
    // The handler belongs to the process, not to a thread, so without the restore in the
    // destructor the tests that expect SIG_DFL would depend on the order they run in.
    SavedBrokenPipeHandling() { ::sigaction(SIGPIPE, nullptr, &m_saved); }
    ~SavedBrokenPipeHandling() { ::sigaction(SIGPIPE, &m_saved, nullptr); }
    SavedBrokenPipeHandling(const SavedBrokenPipeHandling&) = delete;
    SavedBrokenPipeHandling& operator=(const SavedBrokenPipeHandling&) = delete;

private:
    struct sigaction m_saved {};
};

} // namespace

// Without the guard each of these writes ends the test process.
TEST(BrokenPipeGuard, WritesToAClosedConnectionFailWhileItLivesAndLeaveNothingBehind)
{
    ASSERT_EQ(brokenPipeHandler(), SIG_DFL);
    ASSERT_FALSE(isBlockedInThisThread());
    {
        const BrokenPipeGuard guard;
        {
            const BrokenPipeGuard nested;
            EXPECT_EQ(writeToClosedConnection(), EPIPE);
            // A blocked standard signal does not queue: after two writes there is still a single
            // SIGPIPE pending for the inner guard to take.
            EXPECT_EQ(writeToClosedConnection(), EPIPE);
        }
        EXPECT_TRUE(isBlockedInThisThread()) << "the outer guard still holds the signal back";
        EXPECT_FALSE(isPending()) << "the inner guard took the signal its writes raised";
        EXPECT_EQ(writeToClosedConnection(), EPIPE);
    }
    EXPECT_FALSE(isBlockedInThisThread());
    EXPECT_FALSE(isPending());
    EXPECT_EQ(brokenPipeHandler(), SIG_DFL) << "the process's handling is not the guard's business";
}

TEST(BrokenPipeGuard, AThreadThatHoldsTheSignalBackItselfStillDoesAfterwards)
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    {
        // The signal is already blocked here, so the guard has to remember that and must not
        // unblock it when it ends.
        const BrokenPipeGuard guard;
        EXPECT_EQ(writeToClosedConnection(), EPIPE);
    }
    EXPECT_TRUE(isBlockedInThisThread());
    // Checked before the unblock below, where a SIGPIPE left pending would be delivered and end
    // the process.
    EXPECT_FALSE(isPending());
    ::pthread_sigmask(SIG_UNBLOCK, &brokenPipe, nullptr);
}

TEST(BrokenPipe, OnceIgnoredEveryThreadsWritesToAClosedConnectionFail)
{
    const SavedBrokenPipeHandling saved;
    ASSERT_EQ(brokenPipeHandler(), SIG_DFL);
    velk::platform::ignoreBrokenPipeSignal();
    EXPECT_EQ(brokenPipeHandler(), SIG_IGN);
    int errorInThread = 0;
    // The join comes before the result is read, so the plain int needs no lock.
    std::thread([&errorInThread] { errorInThread = writeToClosedConnection(); }).join();
    EXPECT_EQ(errorInThread, EPIPE);
    EXPECT_EQ(writeToClosedConnection(), EPIPE);
}
