#pragma once

// Helpers shared by the benchmarks: timing, medians and timed runs of other programs.

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tovlin::bench {

/** A duration in seconds. */
inline double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

/** The middle value (the upper one of an even count). */
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/** Prints the text to standard error and ends the benchmark. */
[[noreturn]] inline void fail(const std::string& text)
{
    fmt::print(stderr, "{}\n", text);
    std::exit(1);
}

/** What a timed program run took. */
struct CommandRun {
    double seconds = 0.0;
    /** Peak resident memory of the program, in KiB. */
    long peakResidentKiB = 0;
};

/** Runs the program (looked up in PATH) with the arguments and waits for it; its standard output
    goes to /dev/null when discardOutput is set. Ends the benchmark when it cannot start or does
    not exit with 0. */
inline CommandRun runCommand(const std::vector<std::string>& arguments, bool discardOutput = false)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (discardOutput)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        fail(fmt::format("cannot run {} (run scripts/setup)", arguments.front()));
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto elapsed = seconds(std::chrono::steady_clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(fmt::format("{} failed with status {}", arguments.front(), status));
    return {elapsed, usage.ru_maxrss};
}

} // namespace tovlin::bench
