#pragma once

#include <functional>
#include <memory>

namespace velk::platform {

/** Turns the system's polite requests to end the process into a call on the message thread, so
    the program shuts down as when its window is closed (log flushed, single-instance socket
    removed) instead of being cut off.

    Linux: SIGTERM (the session ending, `kill`) and SIGHUP (the terminal that started the program
    closed). SIGINT stays JUCE's own, which quits as well. The signal handler only writes a byte
    to a pipe that the message loop watches. One installation at a time per process. */
class QuitSignals {
public:
    using Handler = std::function<void()>;

    /** Installs the handlers; `onQuitRequest` runs on the message thread once per request that
        arrives. Message thread, with juce's message manager running. Null when the pipe cannot
        be made or another installation is alive: the signals then end the process as before. */
    [[nodiscard]] static std::unique_ptr<QuitSignals> install(Handler onQuitRequest);

    /** Puts the previous handlers back. Message thread. */
    virtual ~QuitSignals() = default;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;
    QuitSignals(QuitSignals&&) = delete;
    QuitSignals& operator=(QuitSignals&&) = delete;

protected:
    QuitSignals() = default;
};

} // namespace velk::platform
