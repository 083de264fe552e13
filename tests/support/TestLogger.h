#pragma once

#include "debug/Logger.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovlin::test {

/** Registers a logger with the log facade for its lifetime and records every line with its
    level. Thread-safe. */
class TestLogger {
public:
    struct Line {
        int level = 0;
        std::string text;
    };

    TestLogger();
    ~TestLogger();
    TestLogger(const TestLogger&) = delete;
    TestLogger& operator=(const TestLogger&) = delete;

    [[nodiscard]] std::vector<Line> lines() const;
    /** Lines of the level that contain the fragment. */
    [[nodiscard]] std::size_t count(int level, const std::string& fragment = {}) const;
    [[nodiscard]] bool contains(const std::string& fragment) const;
    /** Waits, from any thread, until a line holding the fragment is logged; whether one was
        before the time-out. */
    bool waitFor(const std::string& fragment, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear();

private:
    void record(int level, std::string_view text);
    bool containsLocked(const std::string& fragment) const; // m_mutex held

    std::shared_ptr<quarn::debug::Logger> m_logger;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logged; // notified after every line
    std::vector<Line> m_lines;                // guarded by m_mutex
};

} // namespace tovlin::test
