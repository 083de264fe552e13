#pragma once

#include "application/Settings.h"
#include "debug/Logger.h"

#include <spdlog/logger.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog::details {
class thread_pool;
}

namespace velk::application {

/** The size at which the log file is moved to its one backup and started anew. */
inline constexpr std::size_t kLogFileSizeLimit = 52'428'800;
/** The messages the logging library's shared worker queues before callers wait. */
inline constexpr std::size_t kLogQueueSize = 8192;
/** The longest message text a line carries, in bytes. */
inline constexpr std::size_t kLogMessageLimit = 512;
/** How often lines not yet on the disk are flushed (warnings and above are flushed at once). */
inline constexpr std::chrono::seconds kLogFlushInterval{5};

/** The log file: "<save directory>/logs/main.jsonl". */
[[nodiscard]] std::filesystem::path logFilePath(const Settings& settings);

/** The formatter pattern of a log line: a JSON object with "timestamp", "version", "hash" (left
    out when the hash is empty), "platform", "platformVersion", "userId" (left out when the id is
    empty), "thread", "channel", "level" and "message", in this order. The record's texts and the
    user id are JSON-escaped (invalid UTF-8 as U+FFFD) and every "%" in them doubled, so they read
    back as they are and never act as pattern flags. */
[[nodiscard]] std::string makeLogPattern(const Settings& settings, std::string_view userId);

/** Installs a new formatter on the logger (local time, lines ending in "\r\n", the flag 'J' that
    writes the message as the content of a JSON string) with the pattern of `makeLogPattern`.
    On the logger of a `MainLog` the change is queued behind the lines logged before it, so
    only later lines carry the new user id; on any other logger it applies at once. Any thread;
    safe while the worker writes. */
void setupFormater(spdlog::logger& logger, const Settings& settings, std::string_view userId);

/** The message cut to at most 512 bytes, at the start of the character that would be split;
    shorter texts stay whole. Invalid UTF-8 is cut at 512 bytes and written as U+FFFD later. */
[[nodiscard]] std::string_view cutLogMessage(std::string_view text) noexcept;

/** Logs the cut text on the logger at the level. Any thread. */
void forwardLog(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view text);

/** The five callbacks that connect the log facade to the logger: levels 0 and 1 as debug, 2 as
    info, 3 as warning, 4 as error and 5 as critical (with the logger at warning, only the last
    three write lines). The callbacks hold the logger; a null logger makes them do nothing. */
[[nodiscard]] quarn::debug::Logger makeForwardLogCallbacks(std::shared_ptr<spdlog::logger> logger);

/** How the main log is set up. The defaults are the program's. */
struct MainLogOptions {
    /** The size at which the file is rotated. */
    std::size_t fileSizeLimit = kLogFileSizeLimit;
    /** How often lines written below the flush level are flushed; zero: only at warnings. */
    std::chrono::seconds flushInterval = kLogFlushInterval;
};

/** The log file with the one worker thread of its own that writes it (a queue of 8192 messages;
    never the logging library's shared pool), so its end is in its owner's hands: `close` writes
    every line queued, ends the worker and only then lets go of the file. */
class MainLog {
public:
    /** Opens the asynchronous logger "main" of the log file: a rotating file (one backup,
        "main.1.jsonl") opened for appending, level warning, callers waiting while the queue is
        full, the formatter of `setupFormater` with the user id. Each line at warning or above is
        flushed to the file as soon as the worker has written it, so a crash keeps it; a line of a
        lower level (none at the logger's level) is flushed within `flushInterval`. The folder
        "logs" is kept at mode 0700 and the files at 0600, also those rotation starts. The logger
        is not registered with the logging library. Returns the library's message when the folder
        or the file cannot be made or opened. Any thread. */
    [[nodiscard]] static std::expected<std::unique_ptr<MainLog>, std::string>
    open(const Settings& settings, std::string_view userId, MainLogOptions options = {});

    MainLog(const MainLog&) = delete;
    MainLog& operator=(const MainLog&) = delete;
    /** Closes the log. */
    ~MainLog();

    /** The logger. It outlives `close`, after which it drops what it is given. */
    [[nodiscard]] const std::shared_ptr<spdlog::logger>& logger() const noexcept { return m_logger; }
    /** The worker's pool, which other loggers may queue to while the log is open (lines queued
        behind theirs wait for them); they are let go after `close`, so the worker never drops the
        last reference to one. Null after `close`. */
    [[nodiscard]] const std::shared_ptr<spdlog::details::thread_pool>& threadPool() const noexcept { return m_pool; }

    /** Writes every line queued before the call and flushes the file, ends the worker thread,
        and then closes the file; lines logged later are dropped. A second call does nothing.
        The owner's thread. */
    void close();

private:
    MainLog(std::shared_ptr<spdlog::details::thread_pool> pool, std::shared_ptr<spdlog::logger> logger);

    std::shared_ptr<spdlog::details::thread_pool> m_pool;
    std::shared_ptr<spdlog::logger> m_logger;
};

} // namespace velk::application
