#pragma once

#include "debug/Logger.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
} // namespace spdlog

namespace quarn::debug {

/** Log levels of the facade. Any other value is accepted and ignored. */
enum LogLevel : int {
    kTrace = 0,
    kDebug = 1,
    kInfo = 2,
    kWarn = 3,
    kError = 4,
    kCritical = 5,
};

/** Registers a logger. Nothing changes when a live entry already refers to the same object.
    Any thread; safe while other threads log. */
void addLogger(std::weak_ptr<Logger> logger);

/** Removes every entry that refers to the logger, and every entry whose logger is gone. Any
    thread; safe while other threads log: a log call already running may still finish its call
    into the removed logger, which it keeps alive for that call. */
void removeLogger(const std::weak_ptr<Logger>& logger);

/** Hands the text to the matching callback of every registered, live logger, in order of
    registration. Levels outside 0..5 are dropped. Any thread; the callbacks run on the caller's
    thread. Allocates nothing when the text is dropped. */
void log(int level, std::string_view text);

/** Formats with fmt (texts up to 500 bytes stay on the stack, longer ones grow on the heap and
    are never cut) and logs the result at Level. */
template<int Level, typename... Args>
void logFormatted(fmt::format_string<Args...> format, Args&&... args)
{
    fmt::basic_memory_buffer<char, 500> buffer;
    fmt::vformat_to(fmt::appender(buffer), format, fmt::make_format_args(args...));
    const std::string text(buffer.data(), buffer.size());
    log(Level, text);
}

template<typename... Args>
void logInfo(fmt::format_string<Args...> format, Args&&... args)
{
    logFormatted<kInfo>(format, std::forward<Args>(args)...);
}

template<typename... Args>
void logWarn(fmt::format_string<Args...> format, Args&&... args)
{
    logFormatted<kWarn>(format, std::forward<Args>(args)...);
}

template<typename... Args>
void logError(fmt::format_string<Args...> format, Args&&... args)
{
    logFormatted<kError>(format, std::forward<Args>(args)...);
}

template<typename... Args>
void logCritical(fmt::format_string<Args...> format, Args&&... args)
{
    logFormatted<kCritical>(format, std::forward<Args>(args)...);
}

/** Length of a source root still in front of __FILE__. The build maps the root away (paths read
    "/src/..."), so nothing is cut by default. */
inline constexpr std::size_t kSourceRootLength = 0;

/** The path without its first rootLength characters (a path of rootLength characters or fewer
    stays whole), and without the leading "./" and "../" steps of a path relative to the build
    folder, so "../src/a.cpp" reads "/src/a.cpp". */
[[nodiscard]] constexpr std::string_view trimSourcePath(std::string_view path,
                                                        std::size_t rootLength = kSourceRootLength) noexcept
{
    if (path.size() > rootLength)
        path.remove_prefix(rootLength);
    while (true) {
        if (path.starts_with("../"))
            path.remove_prefix(2);
        else if (path.starts_with("/../"))
            path.remove_prefix(3);
        else if (path.starts_with("./"))
            path.remove_prefix(1);
        else
            return path;
    }
}

/** Logs a failed check at level 5: "Assertion \"<expression>\" failed in <path> line <line>! ". */
void reportAssertion(const char* expression, std::string_view path, std::uint32_t line);

/** The spdlog logger registered under the name, or a new one on the shared console sink at
    level warn that lives for the rest of the process. Any thread. */
[[nodiscard]] std::shared_ptr<spdlog::logger> getOrCreateLogger(const std::string& name);
[[nodiscard]] std::shared_ptr<spdlog::logger> getOrCreateLogger(const char* name);

/** The process-wide distributing sink (created on first use with the console sink in it). */
[[nodiscard]] std::shared_ptr<spdlog::sinks::sink> distSink();

/** The process-wide colour console sink on standard output: colours on, level warn, pattern "%+". */
[[nodiscard]] std::shared_ptr<spdlog::sinks::sink> consoleSink();

} // namespace quarn::debug

/** Checks an internal expectation: when the condition is false the failure is logged at level 5
    and execution goes on with the next statement. A caller that must not continue returns by
    itself after the check. */
#define QUARN_CHECK(condition)                                                                       \
    do {                                                                                             \
        if (!(condition)) [[unlikely]] {                                                             \
            static constexpr std::string_view quarnCheckPath = ::quarn::debug::trimSourcePath(__FILE__); \
            ::quarn::debug::reportAssertion(#condition, quarnCheckPath,                              \
                                            static_cast<std::uint32_t>(__LINE__));                   \
        }                                                                                            \
    } while (false)
