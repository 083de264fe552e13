#include "debug/Log.h"

#include "support/TestLogger.h"

#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace quarn::debug;

namespace {

struct Recorder {
    std::shared_ptr<Logger> logger = std::make_shared<Logger>();
    std::vector<std::string> calls;

    Recorder()
    {
        logger->debug = [this](std::string_view t) { calls.push_back("debug:" + std::string(t)); };
        logger->info = [this](std::string_view t) { calls.push_back("info:" + std::string(t)); };
        logger->warning = [this](std::string_view t) { calls.push_back("warning:" + std::string(t)); };
        logger->error = [this](std::string_view t) { calls.push_back("error:" + std::string(t)); };
        logger->critical = [this](std::string_view t) { calls.push_back("critical:" + std::string(t)); };
    }
};

} // namespace

TEST(LogTest, LevelsReachTheirCallbacksAndOthersAreDropped)
{
    Recorder recorder;
    addLogger(recorder.logger);
    addLogger(recorder.logger); // the same logger twice stays one entry
    for (int level : {-1, 0, 1, 2, 3, 4, 5, 6})
        log(level, std::to_string(level));
    removeLogger(recorder.logger);
    log(2, "after removal");

    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"debug:0", "debug:1", "info:2", "warning:3", "error:4",
                                                        "critical:5"}));
}

TEST(LogTest, EmptyCallbacksAndDestroyedLoggersAreSkipped)
{
    Recorder kept;
    auto gone = std::make_shared<Logger>();
    int goneCalls = 0;
    gone->info = [&](std::string_view) { ++goneCalls; };
    kept.logger->info = nullptr;
    addLogger(gone);
    addLogger(kept.logger);
    std::weak_ptr<Logger> stale = gone;
    gone.reset();

    log(kInfo, "x");
    log(kWarn, "y");
    EXPECT_EQ(goneCalls, 0);
    EXPECT_EQ(kept.calls, (std::vector<std::string>{"warning:y"}));
    removeLogger(kept.logger); // also drops the stale entry
    log(kWarn, "z");
    EXPECT_EQ(kept.calls.size(), 1u);
}

TEST(LogTest, FailedCheckIsLoggedAtLevelFiveWithTrimmedPathAndExecutionGoesOn)
{
    tovlin::test::TestLogger logger;
    bool continued = false;
    const bool m_isinitialized = false;
    QUARN_CHECK(m_isinitialized);
    const auto line = __LINE__ - 1;
    continued = true;

    const auto lines = logger.lines();
    ASSERT_EQ(lines.size(), 1u);
    const auto& reported = lines.front();
    EXPECT_EQ(reported.level, kCritical);
    EXPECT_EQ(reported.text, fmt::format("Assertion \"m_isinitialized\" failed in /tests/debug/LogTest.cpp line {}! ", line));
    EXPECT_TRUE(continued);
}

TEST(LogTest, TrimSourcePathCutsTheSourceRoot)
{
    const std::string root(53, 'r');
    EXPECT_EQ(trimSourcePath(root, 53), root);
    EXPECT_EQ(trimSourcePath(root + "x", 53), "x");
    EXPECT_EQ(trimSourcePath("short", 53), "short");
    static_assert(trimSourcePath("/root/src/a.cpp", 5) == "/src/a.cpp");
    // Paths the compiler was given relative to the build folder.
    static_assert(trimSourcePath("../src/a.cpp", 0) == "/src/a.cpp");
    static_assert(trimSourcePath("../../tests/b.cpp", 0) == "/tests/b.cpp");
    static_assert(trimSourcePath("./src/c.cpp", 0) == "/src/c.cpp");
    static_assert(trimSourcePath("/usr/include/d.h", 0) == "/usr/include/d.h");
}

TEST(LogTest, LongFormattedTextIsLoggedWhole)
{
    tovlin::test::TestLogger logger;
    const std::string text(2000, 'x');
    logError("[{}]", text);
    ASSERT_EQ(logger.lines().size(), 1u);
    EXPECT_EQ(logger.lines().front().text, "[" + text + "]");
}

TEST(LogTest, RemovingALoggerWhileOtherThreadsLogIsSafe)
{
    // This case proves its point under the sanitizers: a logger freed while a log call still used
    // it, or a registry list changed under a reader, is reported as a use after free by
    // scripts/test --sanitize (part of CI); the registry's pointer read by a log call while a
    // removal replaces it unordered is reported as a data race by scripts/test --tsan. In the
    // plain build it shows only that nothing hangs or crashes while the logger registered
    // throughout keeps receiving the lines.
    auto steady = std::make_shared<Logger>();
    auto steadyCalls = std::make_shared<std::atomic<int>>(0);
    steady->warning = [steadyCalls](std::string_view) { ++*steadyCalls; };
    addLogger(steady);

    std::atomic<bool> stop = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            while (!stop)
                logWarn("busy {}", 1);
        });
    }
    // The removals start once the threads are logging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (steadyCalls->load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(steadyCalls->load(), 100);
    for (int round = 0; round < 200; ++round) {
        auto logger = std::make_shared<Logger>();
        // A log call that took its snapshot before the removal may still be running this
        // callback, so it owns what it touches.
        auto calls = std::make_shared<std::atomic<int>>(0);
        logger->warning = [calls](std::string_view) { ++*calls; };
        addLogger(logger);
        removeLogger(logger);
        logger.reset();
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();
    removeLogger(steady);
}

TEST(LogTest, GetOrCreateLoggerReturnsOneNamedLoggerAtLevelWarn)
{
    const auto first = getOrCreateLogger("rmlRenderInterface");
    const auto second = getOrCreateLogger(std::string("rmlRenderInterface"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->level(), spdlog::level::warn);
    EXPECT_EQ(first->sinks().size(), 1u);
    EXPECT_EQ(first->sinks().front(), distSink());
}
