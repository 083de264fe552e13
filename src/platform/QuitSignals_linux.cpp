/*
 * Carries quit signals from a signal handler to the message loop through a pipe. install() makes
 * the pipe and claims the global write end, then the constructor watches the read end and sets the
 * handlers. Each signal adds a byte, and takeRequests() turns each byte read into one call of the
 * handler. The destructor undoes this, with the descriptors closed last.
 */
#include "platform/QuitSignals.h"

#include "platform/linux/ReadyCallback.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <utility>

namespace velk::platform {
namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGHUP};

/** The pipe's write end while an installation is alive, else -1. */
std::atomic<int> g_writeEnd{-1};

// Runs in the middle of any code, so it keeps to an atomic load and write(), which a signal
// handler may call. It restores errno because the interrupted code may be about to read it.
void onQuitSignal(int)
{
    const int savedErrno = errno;
    if (const int fd = g_writeEnd.load(); fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1); // a full pipe already wakes the loop
    }
    errno = savedErrno;
}

class LinuxQuitSignals final : public QuitSignals {
public:
    LinuxQuitSignals(int readEnd, int writeEnd, Handler onQuitRequest)
        : m_readEnd(readEnd), m_writeEnd(writeEnd), m_onQuitRequest(std::move(onQuitRequest))
    {
        // An earlier callback of the event loop's round may destroy this installation: the
        // requests taken for it then call nothing.
        m_requests.emplace(m_readEnd, [this] { takeRequests(); });
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        // Lets many system calls that the signal interrupts carry on instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
            ::sigaction(kQuitSignals[i], &action, &m_previous[i]);
    }

    ~LinuxQuitSignals() override
    {
        // Withdrawn first: a signal that arrives before the previous handlers are back finds -1
        // and writes nothing.
        g_writeEnd.store(-1);
        for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
            ::sigaction(kQuitSignals[i], &m_previous[i], nullptr);
        // The watch ends before the descriptor it watches is closed.
        m_requests.reset();
        ::close(m_readEnd);
        ::close(m_writeEnd);
    }

    LinuxQuitSignals(const LinuxQuitSignals&) = delete;
    LinuxQuitSignals& operator=(const LinuxQuitSignals&) = delete;
    LinuxQuitSignals(LinuxQuitSignals&&) = delete;
    LinuxQuitSignals& operator=(LinuxQuitSignals&&) = delete;

private:
    void takeRequests()
    {
        std::array<char, 64> bytes{};
        ssize_t count = 0;
        // The read end does not block, so an emptied pipe ends the loop with an error result;
        // three waiting bytes give three calls.
        while ((count = ::read(m_readEnd, bytes.data(), bytes.size())) > 0) {
            for (ssize_t i = 0; i < count; ++i)
                m_onQuitRequest();
        }
    }

    const int m_readEnd;
    const int m_writeEnd;
    const Handler m_onQuitRequest;
    std::array<struct sigaction, kQuitSignals.size()> m_previous{};
    std::optional<linux_details::ReadyCallback> m_requests;
};

} // namespace

std::unique_ptr<QuitSignals> QuitSignals::install(Handler onQuitRequest)
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    int expected = -1;
    // Only one installation can replace the -1. A second one finds the first one's descriptor
    // there, closes its own pipe and leaves the signals untouched.
    if (!g_writeEnd.compare_exchange_strong(expected, ends[1])) {
        ::close(ends[0]);
        ::close(ends[1]);
        return nullptr;
    }
    return std::make_unique<LinuxQuitSignals>(ends[0], ends[1], std::move(onQuitRequest));
}

} // namespace velk::platform
