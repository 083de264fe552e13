#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tovlin::test {

/** Waits until the descriptor has something to read (or its end) or the deadline passes;
    whether it has. Looks at least once, so what is waiting already is seen however short the
    time left (a time-out below a millisecond must not read as none at all). */
inline bool waitUntilReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0))) > 0;
}

/** A program started with the arguments and the test's environment, its standard output and
    error read through one pipe. The destructor kills it when it still runs, so a failed test
    leaves no process behind. */
class ChildProcess {
public:
    ChildProcess(std::string program, std::vector<std::string> arguments)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return;
        m_output = pipeEnds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
        arguments.insert(arguments.begin(), std::move(program));
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (m_pid > 0)
            m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)); // Debian 12's header lacks C linkage
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (const int fd : {m_output, m_pidfd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    [[nodiscard]] bool isRunning() const { return m_pid > 0 && m_pidfd >= 0; }
    /** The process id (0 when it did not start). */
    [[nodiscard]] pid_t pid() const { return m_pid; }
    void signal(int number) const { ::kill(m_pid, number); }

    /** Waits up to the time-out for the end; its exit code, or nothing when it did not exit. */
    std::optional<int> waitForExit(std::chrono::milliseconds timeout)
    {
        if (!m_status && waitUntilReadable(m_pidfd, std::chrono::steady_clock::now() + timeout)) {
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid)
                m_status = status;
        }
        if (!m_status || !WIFEXITED(*m_status))
            return std::nullopt;
        return WEXITSTATUS(*m_status);
    }

    /** The signal that ended the program, once waitForExit has seen its end; nothing when it
        exited or has not ended. */
    [[nodiscard]] std::optional<int> endingSignal() const
    {
        if (!m_status || !WIFSIGNALED(*m_status))
            return std::nullopt;
        return WTERMSIG(*m_status);
    }

    /** Reads the output until the text appears or the time-out passes; whether it appeared. */
    bool readUntil(std::string_view text, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_text.find(text) == std::string::npos) {
            if (!waitUntilReadable(m_output, deadline))
                return false;
            char buffer[4096];
            const ssize_t n = ::read(m_output, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            m_text.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    /** Stops reading the output: the program's next write to it finds no reader. */
    void closeOutput()
    {
        if (m_output >= 0)
            ::close(m_output);
        m_output = -1;
    }

    /** The output read so far. */
    [[nodiscard]] const std::string& output() const { return m_text; }

    /** The rest of the output line after the label. */
    [[nodiscard]] std::string valueAfter(std::string_view label) const
    {
        const std::size_t at = m_text.find(label);
        if (at == std::string::npos)
            return {};
        const std::size_t start = m_text.find_first_not_of(' ', at + label.size());
        return m_text.substr(start, m_text.find('\n', start) - start);
    }

private:
    pid_t m_pid = 0;
    int m_pidfd = -1;
    int m_output = -1;
    std::string m_text;
    std::optional<int> m_status;
};

} // namespace tovlin::test
