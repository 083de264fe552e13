#include "application/KorvelandoAppApplication.h"

#include "support/FileMode.h"
#include "support/JuceEnvironment.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/model/TestSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velk::application::Settings;

namespace {

/** The folder the test settings put everything in; empty: an empty record. */
fs::path g_folder;

/** A complete record below `g_folder`, or an empty one. */
struct TestSettings {
    Settings operator()() const
    {
        if (g_folder.empty())
            return {};
        auto settings = tovlin::test::makeControllerSettings(g_folder, "https://localhost:1");
        settings.computeSignInUrl = [](auto&&...) { return std::string(); };
        settings.lookAndFeel = std::make_unique<juce::LookAndFeel_V4>();
        return settings;
    }
};

/** The application, recording what later starts hand over instead of acting on it. */
class RecordingApplication final : public velk::application::KorvelandoAppApplication<TestSettings> {
public:
    void anotherInstanceStarted(const juce::String& commandLine) override { handedOver.push_back(commandLine.toStdString()); }
    std::vector<std::string> handedOver;
};

/** A sink that records the thread that writes to it. */
class WorkerRecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    [[nodiscard]] std::size_t thread() const { return m_thread.load(); }

protected:
    void sink_it_(const spdlog::details::log_msg&) override { m_thread.store(spdlog::details::os::thread_id()); }
    void flush_() override {}

private:
    std::atomic<std::size_t> m_thread{0};
};

class KorvelandoAppApplicationTest : public ::testing::Test {
protected:
    KorvelandoAppApplicationTest()
    {
        // Made outside JUCE's own start-up, as the standalone application it is.
        juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*>(nullptr); };
        g_folder = m_folder.path();
        m_environment.set("XDG_RUNTIME_DIR", (m_folder.path()).string());
    }
    ~KorvelandoAppApplicationTest() override { g_folder.clear(); }

    tovlin::test::TemporaryDirectory m_folder;
    tovlin::test::ScopedEnvironment m_environment;
};

/** The log file's lines whose message is one of the test's, parsed. */
std::vector<nlohmann::json> testLines(const fs::path& file)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (!json.is_discarded() && json.value("message", "").starts_with("line "))
            lines.push_back(std::move(json));
    }
    return lines;
}

} // namespace

TEST_F(KorvelandoAppApplicationTest, TheNineChecksAreReportedAndConstructionGoesOn)
{
    g_folder.clear();
    const fs::path previous = fs::current_path();
    fs::current_path(m_folder.path()); // the empty record's log lands in the relative "logs"
    tovlin::test::TestLogger logged;
    {
        RecordingApplication application;
        EXPECT_NE(application.context(), nullptr);
    }
    fs::current_path(previous);
    std::vector<std::string> checks;
    for (const auto& line : logged.lines()) {
        if (line.level == 5 && line.text.find("KorvelandoAppApplication") != std::string::npos)
            checks.push_back(line.text.substr(0, line.text.find(" failed in ")));
    }
    EXPECT_THAT(checks,
        ::testing::ElementsAre("Assertion \"!m_settings.name.empty()\"", "Assertion \"!m_settings.version.empty()\"",
            "Assertion \"!m_settings.saveDirectory.empty()\"",
            "Assertion \"!m_settings.defaultLocations.contentLocationParentPath.empty()\"",
            "Assertion \"m_settings.computeSignInUrl != nullptr\"", "Assertion \"!m_settings.contentHost.empty()\"",
            "Assertion \"!m_settings.authClientId.empty()\"",
            "Assertion \"m_settings.computeAuthRedirectUri != nullptr\"",
            "Assertion \"m_settings.lookAndFeel != nullptr\""));
}

TEST_F(KorvelandoAppApplicationTest, TheUserIdReachesLaterLinesAndAnEmptyOneDropsIt)
{
    const fs::path logFile = m_folder.path() / "save" / "logs" / "main.jsonl";
    {
        RecordingApplication application;
        ASSERT_NE(application.logger(), nullptr);
        quarn::debug::logError("line {}", 1);
        application.registerCurrentUserId("user-7");
        quarn::debug::logError("line {}", 2);
        application.registerCurrentUserId("user-7");
        quarn::debug::logError("line {}", 3);
        application.registerCurrentUserId("");
        quarn::debug::logError("line {}", 4);
        application.logger()->flush();
        ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return testLines(logFile).size() >= 4; }));
        application.shutdown();
        quarn::debug::logError("line after shutdown");
    }
    const auto lines = testLines(logFile);
    ASSERT_EQ(lines.size(), 4u);
    const char* const expectedUser[] = {nullptr, "user-7", "user-7", nullptr};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].dump());
        EXPECT_EQ(lines[i]["message"], "line " + std::to_string(i + 1));
        EXPECT_EQ(lines[i].contains("userId"), expectedUser[i] != nullptr);
        if (expectedUser[i] != nullptr) {
            EXPECT_EQ(lines[i]["userId"], expectedUser[i]);
        }
    }
}

// However the program ends (its window closed, SIGTERM, the message about OpenGL dismissed), the
// application object goes last: once it is gone, its log's worker has ended and every line logged
// before is on the disk, also the end of a burst the worker had not yet written.
TEST_F(KorvelandoAppApplicationTest, OnceTheApplicationIsGoneItsLogsWorkerHasEndedAndEveryLineIsOnTheDisk)
{
    constexpr int kLines = 2000;
    const auto worker = std::make_shared<WorkerRecordingSink>();
    {
        RecordingApplication application;
        ASSERT_NE(application.logger(), nullptr);
        application.logger()->sinks().push_back(worker); // before the first line reaches the worker
        for (int line = 1; line <= kLines; ++line)
            quarn::debug::logWarn("line {}", line);
        application.shutdown();
    }
    const auto lines = testLines(m_folder.path() / "save" / "logs" / "main.jsonl");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(lines.back()["message"], "line " + std::to_string(kLines));
    const auto thread = worker->thread();
    ASSERT_NE(thread, 0u);
    EXPECT_FALSE(fs::exists("/proc/self/task/" + std::to_string(thread))) << "the log's worker still runs";
}

// The save folder holds the user's products and install locations: the program keeps it to the
// user before anything goes in, also when an older version left it readable by others.
TEST_F(KorvelandoAppApplicationTest, TheSaveFolderIsTheUsersOnlyFromTheStart)
{
    const tovlin::test::ScopedUmask umask(022);
    fs::create_directory(m_folder.path() / "save");
    fs::permissions(m_folder.path() / "save", fs::perms(0755));
    RecordingApplication application;
    EXPECT_NE(application.logger(), nullptr);
    EXPECT_EQ(tovlin::test::fileMode(m_folder.path() / "save"), 0700u);
}

TEST_F(KorvelandoAppApplicationTest, AnUnwritableSaveDirectoryStillStartsWithoutAFileLog)
{
    m_folder.write("save", "a file where the save folder should be");
    ::testing::internal::CaptureStderr();
    RecordingApplication application;
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(application.logger(), nullptr);
    EXPECT_THAT(error, ::testing::HasSubstr("Tovlin: running without a log file: "));
    EXPECT_NE(application.context(), nullptr);
    application.registerCurrentUserId("user-7"); // no log to re-format: nothing happens
}

// The program's backend connections and its single-instance channel write to connections the
// other end may have closed; such a write must fail, not end the program with SIGPIPE.
TEST_F(KorvelandoAppApplicationTest, FromItsStartTheProgramOutlivesWritesToClosedConnections)
{
    // The system's default, as the program starts with it.
    struct sigaction saved {};
    struct sigaction systemDefault {};
    systemDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &systemDefault, &saved);
    std::optional<RecordingApplication> application;
    application.emplace();
    struct sigaction afterStart {};
    ::sigaction(SIGPIPE, nullptr, &afterStart);
    application.reset();
    ::sigaction(SIGPIPE, &saved, nullptr);
    EXPECT_EQ(afterStart.sa_handler, SIG_IGN);
}
