#pragma once

namespace velk::platform {

/** Makes every later write to a connection or pipe whose other end has gone fail with an error
    instead of ending the process, in every thread, for the rest of the process. A program calls
    it first thing at its start. Children started afterwards get the system's default back (see
    `openUrl`).

    Linux: SIGPIPE is ignored; such writes fail with EPIPE. Windows has no such signal: nothing to
    do. Any thread; never fails. */
void ignoreBrokenPipeSignal() noexcept;

/** Keeps the calling thread's writes to a connection whose other end has gone from ending the
    process while the guard lives, whatever the rest of the process has set up: the defence of a
    library whose writes go through code that cannot be told not to signal (a TLS library's
    socket writes). Other threads are not affected, except threads this one starts meanwhile,
    which begin with the signal blocked.

    Linux: blocks SIGPIPE in the thread; the destructor takes back a SIGPIPE that the thread's
    writes raised meanwhile (unless one was pending already when the guard was made) and unblocks
    the signal unless it was blocked before. Guards nest. Four system calls in all.

    Lives on the stack of one thread: made and destroyed there. */
class BrokenPipeGuard {
public:
    BrokenPipeGuard() noexcept;
    ~BrokenPipeGuard();

    BrokenPipeGuard(const BrokenPipeGuard&) = delete;
    BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;
    BrokenPipeGuard(BrokenPipeGuard&&) = delete;
    BrokenPipeGuard& operator=(BrokenPipeGuard&&) = delete;

private:
    bool m_wasBlocked = false;
    bool m_wasPending = false;
};

} // namespace velk::platform
