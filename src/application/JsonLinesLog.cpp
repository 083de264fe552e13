#include "application/JsonLinesLog.h"

#include "platform/PrivateFiles.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/periodic_worker.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace velk::application {

namespace {

/** Appends the text as the content of a JSON string (without the quotes): '"', '\' and the
    control characters escaped, everything else as it is, invalid UTF-8 as U+FFFD. */
void appendJsonStringContent(std::string_view text, std::string& out)
{
    const auto quoted = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out.append(quoted, 1, quoted.size() - 2);
}

/** The text JSON-escaped for the pattern, its "%" doubled so the formatter writes it literally. */
std::string patternText(std::string_view text)
{
    std::string escaped;
    appendJsonStringContent(text, escaped);
    std::string result;
    result.reserve(escaped.size());
    for (const char character : escaped) {
        result.push_back(character);
        if (character == '%')
            result.push_back('%');
    }
    return result;
}

/** The flag 'J': the message as the content of a JSON string. Runs on the logging worker. */
class MessageJsonStringFormatterFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& destination) override
    {
        m_buffer.clear();
        appendJsonStringContent(std::string_view(message.payload.data(), message.payload.size()), m_buffer);
        destination.append(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }

    [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override
    {
        return std::make_unique<MessageJsonStringFormatterFlag>();
    }

private:
    std::string m_buffer; // reused between lines; a formatter belongs to one sink, under its lock
};

bool isContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

/** The length a UTF-8 lead byte announces; 1 for ASCII and for bytes that lead nothing. */
std::size_t announcedLength(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0xF0 && value <= 0xF7)
        return 4;
    if (value >= 0xE0)
        return value <= 0xEF ? 3 : 1;
    if (value >= 0xC0)
        return 2;
    return 1;
}

std::unique_ptr<spdlog::formatter> makeFormatter(const Settings& settings, std::string_view userId)
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\r\n");
    formatter->add_flag<MessageJsonStringFormatterFlag>('J').set_pattern(makeLogPattern(settings, userId));
    return formatter;
}

/** The log file's sink. A message at level "off" (which no facade level maps to) is not written:
    it carries a user id and installs the formatter with it, so a change of user id takes effect
    in the queue's order, after the lines logged before it. Runs on the logging worker, except
    the periodic flush, which has a thread of its own (the file sink takes its own lock) and
    touches the file only when a line was written since the last flush. */
class UserIdOrderedSink final : public spdlog::sinks::sink {
public:
    UserIdOrderedSink(std::shared_ptr<spdlog::sinks::sink> file, const Settings& settings,
                      std::chrono::seconds flushInterval)
        : m_file(std::move(file))
        , m_periodicFlush(
              [this] {
                  if (m_unflushed.exchange(false))
                      m_file->flush();
              },
              flushInterval)
    {
        m_settings.version = settings.version;
        m_settings.hash = settings.hash;
        m_settings.platform = settings.platform;
        m_settings.platformVersion = settings.platformVersion;
    }

    void log(const spdlog::details::log_msg& message) override
    {
        if (message.level == spdlog::level::off) {
            m_file->set_formatter(makeFormatter(m_settings, {message.payload.data(), message.payload.size()}));
        } else {
            m_file->log(message);
            m_unflushed.store(true);
        }
    }
    void flush() override
    {
        m_unflushed.store(false);
        m_file->flush();
    }
    void set_pattern(const std::string& pattern) override { m_file->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override { m_file->set_formatter(std::move(formatter)); }

private:
    std::shared_ptr<spdlog::sinks::sink> m_file;
    Settings m_settings; // the texts of the pattern only: queued changes may outlive the caller's record
    std::atomic<bool> m_unflushed{false};
    // Last: its thread is joined before the members it uses go.
    spdlog::details::periodic_worker m_periodicFlush;
};

} // namespace

std::filesystem::path logFilePath(const Settings& settings)
{
    const std::u8string saveDirectory(settings.saveDirectory.begin(), settings.saveDirectory.end());
    return std::filesystem::path(saveDirectory) / "logs" / "main.jsonl";
}

std::string makeLogPattern(const Settings& settings, std::string_view userId)
{
    const auto hashMember = settings.hash.empty() ? std::string()
                                                  : fmt::format("\"hash\":\"{}\",", patternText(settings.hash));
    const auto userMember = userId.empty() ? std::string() : fmt::format("\"userId\":\"{}\",", patternText(userId));
    return fmt::format("{{\"timestamp\":\"%Y-%m-%dT%T%z\",\"version\":\"{}\",{}\"platform\":\"{}\","
                       "\"platformVersion\":\"{}\",{}\"thread\":%t,\"channel\":\"%n\",\"level\":\"%l\","
                       "\"message\":\"%J\"}}",
                       patternText(settings.version), hashMember, patternText(settings.platform),
                       patternText(settings.platformVersion), userMember);
}

void setupFormater(spdlog::logger& logger, const Settings& settings, std::string_view userId)
{
    const auto& sinks = logger.sinks();
    if (sinks.size() == 1 && std::dynamic_pointer_cast<UserIdOrderedSink>(sinks.front()))
        logger.log(spdlog::source_loc{}, spdlog::level::off, spdlog::string_view_t(userId.data(), userId.size()));
    else
        logger.set_formatter(makeFormatter(settings, userId));
}

std::string_view cutLogMessage(std::string_view text) noexcept
{
    if (text.size() <= kLogMessageLimit)
        return text;
    // Find the lead byte of the character that holds the first byte past the limit; a UTF-8
    // character has at most three continuation bytes.
    std::size_t start = kLogMessageLimit;
    while (start > kLogMessageLimit - 3 && isContinuationByte(text[start]))
        --start;
    const bool splitsCharacter = start < kLogMessageLimit && !isContinuationByte(text[start])
                                 && start + announcedLength(text[start]) > kLogMessageLimit;
    return text.substr(0, splitsCharacter ? start : kLogMessageLimit);
}

void forwardLog(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view text)
{
    logger.log(level, "{}", cutLogMessage(text));
}

quarn::debug::Logger makeForwardLogCallbacks(std::shared_ptr<spdlog::logger> logger)
{
    const auto callback = [&logger](spdlog::level::level_enum level) -> quarn::debug::Logger::Callback {
        return [logger, level](std::string_view text) {
            if (logger)
                forwardLog(*logger, level, text);
        };
    };
    return {
        .debug = callback(spdlog::level::debug),
        .info = callback(spdlog::level::info),
        .warning = callback(spdlog::level::warn),
        .error = callback(spdlog::level::err),
        .critical = callback(spdlog::level::critical),
    };
}

MainLog::MainLog(std::shared_ptr<spdlog::details::thread_pool> pool, std::shared_ptr<spdlog::logger> logger)
    : m_pool(std::move(pool))
    , m_logger(std::move(logger))
{
}

MainLog::~MainLog()
{
    close();
}

std::expected<std::unique_ptr<MainLog>, std::string>
MainLog::open(const Settings& settings, std::string_view userId, MainLogOptions options)
{
    try {
        spdlog::file_event_handlers handlers;
        // Runs before every opening of the file, the new one after a rotation included.
        handlers.before_open = [](const spdlog::filename_t& name) {
            const std::filesystem::path file(name);
            platform::makePrivateDirectory(file.parent_path());
            platform::makePrivateFile(file);
        };
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logFilePath(settings).string(),
                                                                            options.fileSizeLimit, 1, false, handlers);
        file->set_formatter(makeFormatter(settings, userId));
        auto sink = std::make_shared<UserIdOrderedSink>(std::move(file), settings, options.flushInterval);
        auto pool = std::make_shared<spdlog::details::thread_pool>(kLogQueueSize, 1);
        auto logger = std::make_shared<spdlog::async_logger>("main", std::move(sink), pool,
                                                             spdlog::async_overflow_policy::block);
        logger->set_level(spdlog::level::warn);
        // Lines that explain a crash must be on the disk before it: the worker flushes after
        // writing each line at warning or above.
        logger->flush_on(spdlog::level::warn);
        return std::unique_ptr<MainLog>(new MainLog(std::move(pool), std::move(logger)));
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

void MainLog::close()
{
    if (!m_pool)
        return;
    // From here on the facade's levels are dropped at the call instead of reaching a worker that
    // is gone.
    m_logger->set_level(spdlog::level::off);
    m_logger->flush();
    // The pool's end is queued behind every line and the flush, and its worker is joined: the
    // worker's last touch of the sinks happens before they go below, on this thread.
    m_pool.reset();
    m_logger->sinks().clear();
}

} // namespace velk::application
