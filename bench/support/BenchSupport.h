#pragma once

// Helpers shared by the benchmarks: timing, medians and timed runs of other programs.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

/** How `runCommand` runs a program. */
struct CommandOptions {
    /** Standard output goes to /dev/null. */
    bool discardOutput = false;
    /** Standard output goes to this file, made afresh, unless empty. */
    std::string outputPath{};
    /** Measures the program's own peak resident memory. A program started from this process
        directly would report at least this process's peak (exec folds the memory it replaces into
        the new program's figure), so the program is started through GNU time, whose own small
        memory is what gets folded in; that adds a process start to the time. */
    bool measurePeakMemory = false;
};

/** What a timed program run took. */
struct CommandRun {
    double seconds = 0.0;
    /** Peak resident memory of the program itself, in KiB; 0 unless measured. */
    long peakResidentKiB = 0;
};

/** Runs the program (looked up in PATH) with the arguments and waits for it. Ends the benchmark
    when it cannot start or does not exit with 0. */
inline CommandRun runCommand(std::vector<std::string> arguments, const CommandOptions& options = {})
{
    std::string peakFile;
    if (options.measurePeakMemory) {
        char pattern[] = "/tmp/tovlin-bench-peak-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0)
            fail("cannot create a temporary file");
        ::close(fd);
        peakFile = pattern;
        arguments.insert(arguments.begin(), {"time", "--format=%M", "--output=" + peakFile, "--"});
    }
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.discardOutput)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else if (!options.outputPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        fail(fmt::format("cannot run {} (run scripts/setup)", arguments.front()));
    int status = 0;
    waitpid(child, &status, 0);
    CommandRun run{seconds(std::chrono::steady_clock::now() - start), 0};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(fmt::format("{} failed with status {}", fmt::join(arguments, " "), status));
    if (options.measurePeakMemory) {
        std::FILE* file = std::fopen(peakFile.c_str(), "r");
        if (file == nullptr || std::fscanf(file, "%ld", &run.peakResidentKiB) != 1)
            fail("GNU time did not report the peak memory");
        std::fclose(file);
        std::remove(peakFile.c_str());
    }
    return run;
}

} // namespace tovlin::bench
