/*
 * Tests the main log, which writes one JSON object per line to main.jsonl through a spdlog worker
 * thread. A message goes from the quarn::debug facade through a forwarding logger into the
 * asynchronous logger's queue, and the worker writes it to the file. Because writing happens later
 * on another thread, most tests close the log before they read the file back. Tests that depend on
 * what is still queued block the worker with a sink of their own on the same thread pool, and must
 * let it go before they close the log.
 */
#include "application/JsonLinesLog.h"

#include "debug/Log.h"
#include "support/FileContent.h"
#include "support/FileMode.h"
#include "support/TemporaryDirectory.h"

#include <nlohmann/json.hpp>
#include <spdlog/async.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>

#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include <regex>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using tovlin::test::fileMode;
using tovlin::test::readText;
using tovlin::test::TemporaryDirectory;
using velk::application::Settings;

namespace {

/** The lines of a log file, each checked to end in "\r\n" and to hold no other line break. */
std::vector<std::string> readLines(const fs::path& file)
{
    // An empty file gives no lines. "a\r\nb\r\n" gives "a" and "b": the first break is found at 1,
    // so the next search starts at 3. A last line without its break is reported and left out of
    // the result.
    const auto text = readText(file);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated last line: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // The search above stops only at the pair, so a lone '\r' or '\n' would still be inside
        // the line and is caught here.
        EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << lines.back();
        start = end + 2;
    }
    return lines;
}

// The ordered type keeps the members as they stand in the line, which the check of their order
// needs; plain nlohmann::json would sort them by key.
nlohmann::ordered_json parseLine(const std::string& line)
{
    // The last argument turns exceptions off: a malformed line comes back as a discarded value, so
    // the failure can show the line itself.
    auto json = nlohmann::ordered_json::parse(line, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << line;
    return json;
}

Settings testSettings(const fs::path& saveDirectory)
{
    Settings settings;
    settings.name = "Tovlin";
    settings.version = "1.2.2";
    settings.hash = "0123abcd";
    settings.platform = "Linux";
    settings.platformVersion = "6.1_0";
    settings.saveDirectory = saveDirectory.string();
    return settings;
}

/** The main log connected to the log facade. `close` disconnects it and closes it, so the file
    can be read back. */
class ConnectedLog {
public:
    // Opens the log first and then registers a forwarder built from its logger. When opening
    // fails, the test is marked as failed and both members stay null, which close() accepts but
    // pool() and logger() do not, as they dereference m_log.
    explicit ConnectedLog(const Settings& settings, std::string_view userId = {},
                          std::size_t fileSizeLimit = velk::application::kLogFileSizeLimit,
                          std::chrono::seconds flushInterval = velk::application::kLogFlushInterval)
    {
        auto log = velk::application::MainLog::open(settings, userId, {fileSizeLimit, flushInterval});
        if (!log) {
            ADD_FAILURE() << log.error();
            return;
        }
        m_log = std::move(*log);
        m_forwarder
            = std::make_shared<quarn::debug::Logger>(velk::application::makeForwardLogCallbacks(m_log->logger()));
        quarn::debug::addLogger(m_forwarder);
    }

    ~ConnectedLog() { close(); }

    [[nodiscard]] const std::shared_ptr<spdlog::details::thread_pool>& pool() const { return m_log->threadPool(); }
    [[nodiscard]] spdlog::logger& logger() const { return *m_log->logger(); }

    // Takes the forwarder out of the facade before closing the log, so no further facade message
    // is sent to a log that is shutting down. The destructor calls it again after an explicit
    // close, so it has to work twice: the forwarder is null by then, and MainLog accepts a
    // repeated close.
    void close()
    {
        if (m_forwarder)
            quarn::debug::removeLogger(m_forwarder);
        m_forwarder.reset();
        if (m_log)
            m_log->close();
    }

private:
    std::unique_ptr<velk::application::MainLog> m_log;
    std::shared_ptr<quarn::debug::Logger> m_forwarder;
};

/** A sink that holds the logging worker in its first message until `release`, so that what is
    logged meanwhile stays queued. */
class HoldingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // A future can be taken from a promise only once, so this may be called once per sink.
    void waitUntilHolding() { m_holding.get_future().wait(); }
    void release() { m_release.set_value(); }

protected:
    // Runs on the worker thread. Both promises serve a single time, so a sink of this class can
    // take one message only; setting m_holding again would throw.
    void sink_it_(const spdlog::details::log_msg&) override
    {
        m_holding.set_value();
        m_release.get_future().wait();
    }
    void flush_() override {}

private:
    std::promise<void> m_holding;
    std::promise<void> m_release;
};

// Gives each test its own save directory and settings. The log's folder does not exist at first,
// so opening the log has to create it.
class JsonLinesLogTest : public ::testing::Test {
protected:
    fs::path logFile() const { return m_directory.path() / "save/logs/main.jsonl"; }

    /** Writes the messages at level warn through the facade and reads the file back. */
    std::vector<std::string> writeLines(const std::vector<std::string>& messages)
    {
        ConnectedLog log(m_settings);
        for (const auto& message : messages)
            quarn::debug::log(quarn::debug::kWarn, message);
        // The close waits until the worker has written the queue; reading earlier could miss
        // lines.
        log.close();
        return readLines(logFile());
    }

    std::vector<std::string> writeMessages(const std::vector<std::string>& messages)
    {
        std::vector<std::string> texts;
        for (const auto& line : writeLines(messages))
            texts.push_back(parseLine(line).value("message", "<none>"));
        return texts;
    }

    TemporaryDirectory m_directory;
    // Needs the path of m_directory, so it has to stay declared after it.
    Settings m_settings = testSettings(m_directory.path() / "save");
};

TEST_F(JsonLinesLogTest, MembersInOrderWithTheRecordsTextsReadBackAsTheyAre)
{
    struct Case {
        std::string hash;
        std::string userId;
        std::string platformVersion;
        std::vector<std::string> keys;
    };
    const std::vector<std::string> all{"timestamp", "version",  "hash",    "platform", "platformVersion",
                                       "userId",    "thread",   "channel", "level",    "message"};
    // Works on a copy of the full list, so the order of the remaining keys is kept. An empty hash
    // or user id is expected to leave its member out altogether, not to write an empty text.
    const auto without = [&all](std::initializer_list<std::string> left) {
        auto keys = all;
        for (const auto& key : left)
            std::erase(keys, key);
        return keys;
    };
    // The last row puts quotes, a backslash, '%' and "{}" into the texts: they must come back
    // unchanged, neither breaking the JSON nor being expanded as spdlog or fmt patterns.
    for (const auto& [hash, userId, platformVersion, keys] : std::initializer_list<Case>{
             {"0123abcd", "", "6.1_0", without({"userId"})},
             {"", "", "6.1_0", without({"hash", "userId"})},
             {"0123abcd", "user-1", "6.1_0", all},
             {"", "a\"b\\c%d", "6.1_0 %Y \"x\" {}", without({"hash"})},
         }) {
        SCOPED_TRACE(userId + " " + platformVersion);
        // A fresh directory for each row, because an existing log is continued and would add the
        // lines of earlier rows.
        TemporaryDirectory directory;
        auto settings = testSettings(directory.path());
        settings.hash = hash;
        settings.platformVersion = platformVersion;
        {
            ConnectedLog log(settings, userId);
            quarn::debug::log(quarn::debug::kWarn, "text");
        }
        const auto lines = readLines(directory.path() / "logs/main.jsonl");
        ASSERT_EQ(lines.size(), 1u);
        const auto json = parseLine(lines[0]);
        std::vector<std::string> found;
        for (const auto& [key, value] : json.items())
            found.push_back(key);
        EXPECT_EQ(found, keys);
        // Date and time to the second, followed by a numeric offset from UTC: "+00:00" fits, "Z"
        // does not.
        EXPECT_TRUE(std::regex_match(json.value("timestamp", ""),
                                     std::regex("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}[+-]\\d{2}:\\d{2}")))
            << lines[0];
        EXPECT_EQ(json.value("version", ""), "1.2.2");
        // The fallback is the empty text, so this also holds for the rows in which the member is
        // left out; the comparison of the keys above tells the two apart.
        EXPECT_EQ(json.value("hash", ""), hash);
        EXPECT_EQ(json.value("platform", ""), "Linux");
        EXPECT_EQ(json.value("platformVersion", ""), platformVersion);
        EXPECT_EQ(json.value("userId", ""), userId);
        // The id is that of the thread that logged, here the test's own, and not that of the
        // worker that writes the line.
        EXPECT_EQ(json.value("thread", -1), spdlog::details::os::thread_id());
        EXPECT_EQ(json.value("channel", ""), "main");
        EXPECT_EQ(json.value("level", ""), "warning");
        EXPECT_EQ(json.value("message", ""), "text");
    }
}

TEST_F(JsonLinesLogTest, AUserIdChangeReachesOnlyLinesLoggedAfterIt)
{
    ConnectedLog log(m_settings);
    const auto holding = std::make_shared<HoldingSink>();
    // A separate logger on the log's own pool, so its message occupies the worker that also writes
    // the main log. This relies on the pool having one worker; a second one would go on writing.
    auto holder = std::make_shared<spdlog::async_logger>("holder", holding, log.pool());
    holder->warn("hold the worker");
    // Without this wait the worker might not have reached the sink yet, and the lines below would
    // not be certain to stay queued behind it.
    holding->waitUntilHolding();
    quarn::debug::log(quarn::debug::kWarn, "before sign-in");
    // Called while "before sign-in" is still unwritten. That line must nevertheless come out
    // without a user id, so a change has to take its place in order with the queued lines instead
    // of applying to whatever is written next.
    velk::application::setupFormater(log.logger(), m_settings, "user-7");
    quarn::debug::log(quarn::debug::kWarn, "signed in");
    velk::application::setupFormater(log.logger(), m_settings, "");
    quarn::debug::log(quarn::debug::kWarn, "signed out");
    // Has to come before the close, which waits for the worker and would otherwise never return.
    holding->release();
    log.close(); // the holder goes after the close, never on the worker

    const auto lines = readLines(logFile());
    ASSERT_EQ(lines.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"before sign-in", ""}, {"signed in", "user-7"}, {"signed out", ""}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto json = parseLine(lines[i]);
        EXPECT_EQ(json.value("message", ""), expected[i].first);
        EXPECT_EQ(json.value("userId", ""), expected[i].second) << lines[i];
    }
}

TEST_F(JsonLinesLogTest, TheCloseWritesWhatIsQueuedAndLaterLinesAreDroppedQuietly)
{
    auto opened = velk::application::MainLog::open(m_settings, {});
    ASSERT_TRUE(opened) << opened.error();
    auto& log = **opened;
    const auto holding = std::make_shared<HoldingSink>();
    auto holder = std::make_shared<spdlog::async_logger>("holder", holding, log.threadPool());
    holder->warn("hold the worker");
    holding->waitUntilHolding();
    // Queued behind the held message, so it cannot have been written before the sink is released.
    log.logger()->warn("queued before the close");
    holding->release();
    log.close(); // the holder goes after the close, never on the worker
    EXPECT_EQ(log.threadPool(), nullptr);
    const auto lines = readLines(logFile());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parseLine(lines[0]).value("message", ""), "queued before the close");

    ::testing::internal::CaptureStderr();
    // The logger outlives the close, so late callers still have a valid object. spdlog reports
    // errors on stderr by default, so an empty capture shows that the late line, the new format
    // and the second close all pass without one.
    velk::application::forwardLog(*log.logger(), spdlog::level::critical, "after the close");
    velk::application::setupFormater(*log.logger(), m_settings, "user-7");
    log.close();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readLines(logFile()).size(), 1u);
}

TEST_F(JsonLinesLogTest, MessagesAreEscapedOnOneLine)
{
    // The blank after \x01 is needed: a hexadecimal escape takes in every hex digit that follows,
    // so "\x01end" would read the 'e' as part of it.
    const auto lines = writeLines({"q\" b\\ lf\n one\x01 end", "\b\t\f\r\x7f", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"});
    ASSERT_EQ(lines.size(), 3u);
    // The raw line is searched because parsing would undo the escapes. Control characters below
    // 0x20 are escaped, while 0x7F and UTF-8 characters are written as they are.
    EXPECT_NE(lines[0].find(R"("message":"q\" b\\ lf\n one\u0001 end")"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"message\":\"\\b\\t\\f\\r\x7f\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"message\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""), std::string::npos) << lines[2];
}

TEST_F(JsonLinesLogTest, InvalidUtf8IsWrittenWithReplacementCharacters)
{
    const std::string replacement = "\xEF\xBF\xBD";
    // Each broken sequence becomes one U+FFFD, not one per byte: the two bytes E2 82, a euro sign
    // without its last byte, give a single replacement.
    EXPECT_EQ(writeMessages({"bad \xFF byte", "cut \xE2\x82", "\xC3"}),
              (std::vector<std::string>{"bad " + replacement + " byte", "cut " + replacement, replacement}));
}

TEST(JsonLinesLogCutTest, TheCutKeepsAtMost512BytesAndWholeCharacters)
{
    const std::string euro = "\xE2\x82\xAC";
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        std::size_t kept;
    };
    // The cut moves back only when it would split a character. After 511 letters the euro sign
    // takes bytes 511 to 513, so 511 bytes are kept; after 509 it ends exactly at 512 and stays.
    // Bytes that belong to no valid character, such as 0xFF or a run of 0x80, do not move the cut.
    for (const auto& [text, kept] : std::initializer_list<Case>{
             {std::string(600, 'a'), 512},
             {std::string(512, 'a'), 512},
             {std::string(511, 'a') + euro + "bbb", 511},
             {std::string(510, 'a') + euro + "bbb", 510},
             {std::string(509, 'a') + euro + "bbb", 512},
             {std::string(509, 'a') + emoji + "b", 509},
             {std::string(508, 'a') + emoji + "b", 512},
             {std::string(511, 'a') + "\xFF" + "bbb", 512},
             {std::string(508, 'a') + std::string(10, '\x80'), 512},
             {std::string(510, 'a') + "\xC3\xA9" + "b", 512},
         }) {
        SCOPED_TRACE(text.size());
        const auto cut = velk::application::cutLogMessage(text);
        EXPECT_EQ(cut.size(), kept);
        // The result is a view that starts at the message's own first byte, so the message has to
        // outlive it.
        EXPECT_EQ(cut.data(), text.data());
    }
}

TEST_F(JsonLinesLogTest, LongMessagesAreWrittenCutAtACharacter)
{
    const std::string euro = "\xE2\x82\xAC";
    // A cut inside the euro sign would leave a stray byte, which would then show up as a
    // replacement character after the 511 letters.
    EXPECT_EQ(writeMessages({std::string(600, 'a'), std::string(511, 'b') + euro + "tail"}),
              (std::vector<std::string>{std::string(512, 'a'), std::string(511, 'b')}));
}

TEST_F(JsonLinesLogTest, OnlyWarningsAndAboveReachTheFile)
{
    {
        ConnectedLog log(m_settings);
        // Runs past both ends of the levels that are written: -1 to 2 and 6 must leave no line, so
        // only 3, 4 and 5 remain.
        for (int level = -1; level <= 6; ++level)
            quarn::debug::log(level, "level " + std::to_string(level));
    }
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& line : readLines(logFile())) {
        const auto json = parseLine(line);
        written.emplace_back(json.value("level", ""), json.value("message", ""));
    }
    EXPECT_EQ(written, (std::vector<std::pair<std::string, std::string>>{
                           {"warning", "level 3"}, {"error", "level 4"}, {"critical", "level 5"}}));
}

// A crash loses what the file stream still buffers; a process killed right after a warning was
// written keeps it. The warning is written once a message queued behind it reaches the worker.
TEST_F(JsonLinesLogTest, AWarningIsOnTheDiskWhenTheProcessIsKilledRightAfterIt)
{
    // The block runs in a child process and the parent reads the file. SIGKILL runs no destructors
    // and flushes no streams, so the line can only be there if it was flushed as part of handling
    // the warning. The worker takes messages in order, so once it is held in the second one it has
    // finished the first.
    EXPECT_EXIT(
        {
            ConnectedLog log(m_settings);
            quarn::debug::log(quarn::debug::kWarn, "the line that explains the crash");
            const auto holding = std::make_shared<HoldingSink>();
            const auto behind = std::make_shared<spdlog::async_logger>("behind", holding, log.pool());
            behind->warn("behind the warning");
            holding->waitUntilHolding();
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const auto lines = readLines(logFile());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parseLine(lines[0]).value("message", ""), "the line that explains the crash");
    EXPECT_EQ(parseLine(lines[0]).value("level", ""), "warning");
}

// Lines below the flush level (none at the logger's own level) reach the disk within the
// interval, while the log stays open.
TEST_F(JsonLinesLogTest, LinesBelowWarningAreFlushedWithinTheInterval)
{
    ConnectedLog log(m_settings, {}, velk::application::kLogFileSizeLimit, std::chrono::seconds(1));
    // The logger lets nothing below warning through by default, so without this the info line
    // would never be queued.
    log.logger().set_level(spdlog::level::info);
    quarn::debug::log(quarn::debug::kInfo, "an info line");
    // Far longer than the interval of one second, to allow for a slow machine; a flush that never
    // comes ends in a failed line count instead of a hang. The log is still open here, so a close
    // cannot be what wrote the line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readText(logFile()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto lines = readLines(logFile());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parseLine(lines[0]).value("message", ""), "an info line");
}

TEST_F(JsonLinesLogTest, RotationKeepsOneBackupAndTheModes)
{
    // 50 * 1024 * 1024, that is 50 MiB.
    EXPECT_EQ(velk::application::kLogFileSizeLimit, 52'428'800u);
    EXPECT_EQ(velk::application::MainLogOptions{}.fileSizeLimit, velk::application::kLogFileSizeLimit);

    constexpr std::size_t kLimit = 1500; // about six lines
    {
        // With a mask of 0 the system removes no permission bits, so the modes checked below must
        // come from the log itself. It is declared before the log and so stays in force until the
        // log is closed.
        const tovlin::test::ScopedUmask mask(0);
        ConnectedLog log(m_settings, {}, kLimit);
        for (int index = 0; index < 20; ++index)
            quarn::debug::log(quarn::debug::kWarn, "message " + std::to_string(index));
    }

    const auto backup = logFile().parent_path() / "main.1.jsonl";
    std::vector<std::string> messages;
    // The backup holds the older lines, so it is read first to get the messages in the order they
    // were logged.
    for (const auto& file : {backup, logFile()}) {
        SCOPED_TRACE(file.string());
        EXPECT_LE(fs::file_size(file), kLimit);
        EXPECT_EQ(fileMode(file), 0600u);
        for (const auto& line : readLines(file))
            messages.push_back(parseLine(line).value("message", ""));
    }
    EXPECT_EQ(fileMode(logFile().parent_path()), 0700u);
    EXPECT_FALSE(fs::exists(logFile().parent_path() / "main.2.jsonl"));
    // The backup and the file hold the last messages without a gap.
    ASSERT_GE(messages.size(), 7u);
    ASSERT_LT(messages.size(), 20u);
    // With 11 messages left, for example, the first must be "message 9", as 20 - 11 + 0 = 9, and
    // the last "message 19".
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i], "message " + std::to_string(20 - messages.size() + i));
}

TEST_F(JsonLinesLogTest, AnExistingLogIsContinuedAndRestricted)
{
    // The old line lacks the log's own members on purpose: it must stay as it is, with the new
    // line appended after it.
    m_directory.write("save/logs/main.jsonl", "{\"old\":1}\r\n");
    // Wider modes than the log uses, to show that opening narrows an existing folder and file and
    // not only those it creates.
    fs::permissions(logFile().parent_path(), fs::perms(0755));
    fs::permissions(logFile(), fs::perms(0644));
    const auto messages = writeLines({"new"});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "{\"old\":1}");
    EXPECT_EQ(parseLine(messages[1]).value("message", ""), "new");
    EXPECT_EQ(fileMode(logFile().parent_path()), 0700u);
    EXPECT_EQ(fileMode(logFile()), 0600u);
}

TEST_F(JsonLinesLogTest, AFolderThatCannotBeMadeIsReported)
{
    // A regular file takes the place of the save directory, so no folder can be created below it.
    // Opening must return an error that names the log file, and leave the blocking file's content
    // untouched.
    const auto file = m_directory.write("save", "a file where the save directory should be");
    const auto log = velk::application::MainLog::open(m_settings, {});
    ASSERT_FALSE(log.has_value());
    EXPECT_NE(log.error().find("main.jsonl"), std::string::npos) << log.error();
    EXPECT_EQ(readText(file), "a file where the save directory should be");
}

} // namespace
