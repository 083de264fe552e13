#pragma once

#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovlin::test {

/** Puts a recording "xdg-open" first on PATH for its lifetime: each start writes its arguments
    into a FIFO that `next` reads, so a test waits for the start itself, not for a time. */
class RecordingOpener {
public:
    /** `recorded`: the shell words each start records instead of its arguments. */
    explicit RecordingOpener(const std::string& recorded = "\"$@\"")
    {
        const auto fifo = m_directory.path() / "record";
        ::mkfifo(fifo.c_str(), 0600);
        const auto script = m_directory.path() / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' " << recorded << " > '" << fifo.native() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        m_environment.set("PATH", m_directory.path().native() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        m_fifo = fifo;
        reopen();
    }
    ~RecordingOpener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    /** The arguments of the next start of the opener, or nothing when none came in time. */
    std::optional<std::vector<std::string>> next(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd descriptor{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const auto count = ::read(m_fd, buffer, sizeof buffer);
            if (count > 0) {
                bytes.append(buffer, static_cast<std::size_t>(count));
                continue;
            }
            if (count == 0 && !bytes.empty())
                break; // the writer closed its end: one start recorded
        }
        reopen(); // forget the closed writer, ready for the next start
        std::vector<std::string> arguments;
        for (std::size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(bytes.substr(start, end - start));
        return arguments;
    }

    const std::filesystem::path& directory() const { return m_directory.path(); }

private:
    void reopen()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    TemporaryDirectory m_directory;
    ScopedEnvironment m_environment;
    std::filesystem::path m_fifo;
    int m_fd = -1;
};

} // namespace tovlin::test
