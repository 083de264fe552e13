// The whole program end to end: tovlin_e2e (the program with the layout probe) on an Xvfb server of
// the test's own, with a temporary HOME and runtime folder, the local backend in this process, the
// program's URL scheme and a recording browser for https registered in that HOME. The tests are
// the steps of one session, run in order; a step whose predecessor failed is skipped.

#include "Screens.h"
#include "XSession.h"

#include "localbackend/LocalBackend.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tovlin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Tovlin";

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode(const fs::path& path)
{
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777u) : 0u;
}

/** Runs a helper program to its end; its exit status (-1: it did not end within 60 s). */
int runToEnd(const std::string& program, std::vector<std::string> arguments, std::string* output = nullptr)
{
    test::ChildProcess child(program, std::move(arguments));
    const auto status = child.waitForExit(60s);
    child.readUntil("\x01", 0ms);
    if (output != nullptr)
        *output = child.output();
    return status.value_or(-1);
}

/** Everything one session of the program needs, made once for the suite. */
struct Session {
    fs::path work;
    fs::path runtime;
    fs::path data;
    fs::path probe;
    fs::path browserLog;
    std::unique_ptr<XSession> x;
    std::unique_ptr<velk::localbackend::LocalBackend> backend;
    std::unique_ptr<test::ChildProcess> program;
    XSession::Window window = 0;
    /** Codes and tokens seen in the session, which the log must never hold. */
    std::vector<std::string> secrets;
    /** Cleared by the first step that fails: later steps are skipped. */
    bool intact = true;
    std::string setUpFailure;

    [[nodiscard]] Layout layout() const { return readLayout(probe.string()); }
    [[nodiscard]] fs::path socket() const { return runtime / "Tovlin" / "instance.sock"; }
    [[nodiscard]] fs::path logFile() const { return data / "Korvelando" / "Tovlin" / "logs" / "main.jsonl"; }
};

Session* session = nullptr;

/** Makes the temporary HOME, the environment every child inherits, the URL scheme and the browser. */
void prepareHome(Session& s)
{
    char pattern[] = TOVLIN_E2E_WORK_DIR "/run-XXXXXX";
    fs::create_directories(TOVLIN_E2E_WORK_DIR);
    s.work = ::mkdtemp(pattern);
    s.runtime = s.work / "runtime";
    s.data = s.work / "data";
    s.probe = s.work / "probe.sock";
    s.browserLog = s.work / "browser.log";
    for (const char* folder : {"home", "runtime", "data", "config", "cache", "backend"})
        fs::create_directories(s.work / folder);
    fs::permissions(s.runtime, fs::perms::owner_all);

    // Only what the program and xdg-open need: no desktop variables (xdg-open's generic mode), no
    // BROWSER, and a PATH without zenity or kdialog (JUCE's own folder chooser).
    std::vector<std::pair<std::string, std::string>> keep;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            keep.emplace_back(name, value);
    }
    ::clearenv();
    for (const auto& [name, value] : keep)
        ::setenv(name.c_str(), value.c_str(), 1);
    const std::vector<std::pair<const char*, std::string>> variables{
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
        {"DISPLAY", s.x->displayName()},
        {"HOME", (s.work / "home").string()},
        {"XDG_RUNTIME_DIR", s.runtime.string()},
        {"XDG_DATA_HOME", s.data.string()},
        {"XDG_CONFIG_HOME", (s.work / "config").string()},
        {"XDG_CACHE_HOME", (s.work / "cache").string()},
        {"TOVLIN_E2E_CONTENT_HOST", s.backend->baseUrl()},
        {"TOVLIN_E2E_CA_FILE", s.backend->caFile().string()},
        {"TOVLIN_E2E_PROBE", s.probe.string()},
        {"TOVLIN_E2E_BROWSER_LOG", s.browserLog.string()},
    };
    for (const auto& [name, value] : variables)
        ::setenv(name, value.c_str(), 1);

    std::string output;
    if (runToEnd(TOVLIN_SOURCE_DIR "/scripts/install-url-scheme", {TOVLIN_E2E_PROGRAM}, &output) != 0)
        throw std::runtime_error("install-url-scheme failed: " + output);
    const fs::path applications = s.data / "applications";
    std::ofstream(applications / "e2e-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" TOVLIN_E2E_BROWSER " %u\n"
           "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/https;\n";
    if (runToEnd("/usr/bin/xdg-mime", {"default", "e2e-browser.desktop", "x-scheme-handler/https"}, &output) != 0)
        throw std::runtime_error("xdg-mime failed: " + output);
}

/** The backend's requests so far, one "METHOD path" a line, for failure messages. */
std::string backendRequests()
{
    std::string text;
    for (const auto& request : session->backend->requests().all())
        text += request.method + " " + request.path + "\n";
    return text;
}

class ProgramEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new Session;
        try {
            session->x = std::make_unique<XSession>(1600, 1200);
            velk::localbackend::LocalBackendOptions options;
            options.identity.clientId = "client-app";
            options.serverThreads = 16;
            auto backend = velk::localbackend::LocalBackend::start(std::move(options));
            if (!backend)
                throw std::runtime_error("the local backend did not start: " + backend.error().detail);
            session->backend = std::move(*backend);
            prepareHome(*session);
            session->program = std::make_unique<test::ChildProcess>(TOVLIN_E2E_PROGRAM, std::vector<std::string>{});
        } catch (const std::exception& failure) {
            session->setUpFailure = failure.what();
        }
    }

    static void TearDownTestSuite()
    {
        const fs::path work = session->work;
        const bool keep = !session->intact || !session->setUpFailure.empty();
        delete session;
        if (keep)
            std::cerr << "the session's files are kept in " << work << "\n";
        else if (!work.empty())
            fs::remove_all(work);
        session = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(session->setUpFailure, "");
        if (!session->intact)
            GTEST_SKIP() << "an earlier step failed";
    }

    void TearDown() override
    {
        if (HasFailure())
            session->intact = false;
    }

    /** Waits until the probe's layout satisfies the condition; the last layout read. */
    template <typename Condition>
    static Layout awaitLayout(Condition condition, std::chrono::milliseconds timeout = 30s)
    {
        Layout layout;
        waitUntil(
            [&] {
                layout = session->layout();
                return condition(layout);
            },
            timeout);
        return layout;
    }

    /** The window's picture once two captures in a row are equal (animations settled). */
    static Picture settledPicture()
    {
        Picture last;
        Picture current;
        waitUntil(
            [&] {
                last = std::move(current);
                current = session->x->capture(session->window);
                return !current.rgb.empty() && current == last;
            },
            20s);
        return current;
    }
};

#ifdef TOVLIN_E2E_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The open screen gets ready, and "Log in with" rows answer clicks, only through the binder's
// model-event reactions and event callbacks, which are not built yet.
constexpr bool kBinderReactsToEvents = false;
#define SKIP_WITHOUT_EVENT_REACTIONS()                                                                                \
    if (!kBinderReactsToEvents)                                                                                       \
    GTEST_SKIP() << "needs the binder's event callbacks and model-event reactions"
#define SKIP_UNDER_SANITIZERS()                                                                                       \
    if (kSanitized)                                                                                                   \
    GTEST_SKIP() << "under the sanitizers only the start, the hand-over and the shutdown run"

TEST_F(ProgramEndToEnd, Step1OneWindowOfFixedSize)
{
    ASSERT_TRUE(session->program->isRunning());
    ASSERT_TRUE(waitUntil([] { return !session->x->windows(kTitle).empty(); }, 60s))
        << "no window \"Tovlin\"; output:\n" << session->program->output();
    const auto windows = session->x->windows(kTitle);
    ASSERT_EQ(windows.size(), 1u);
    session->window = windows.front();
    WindowShape shape;
    waitUntil(
        [&shape] {
            shape = session->x->shape(session->window);
            return shape.width == 900 && shape.height == 524 && !shape.resizable;
        },
        10s);
    EXPECT_EQ(shape.width, 900);
    EXPECT_EQ(shape.height, 524);
    EXPECT_FALSE(shape.resizable);
    const Layout layout = awaitLayout([](const Layout& l) { return l.contains("open-screen-view"); });
    EXPECT_TRUE(layout.contains("open-screen-view")) << "no open screen:\n" << layout.text;
}

TEST_F(ProgramEndToEnd, Step1TheOpenScreenMatchesItsGolden)
{
    SKIP_UNDER_SANITIZERS();
    SKIP_WITHOUT_EVENT_REACTIONS();
    const Layout ready = awaitLayout([](const Layout& layout) {
        return layout.hasClass("open-screen-view", "ready") && layout.findText("Korvelando") != Layout::npos;
    });
    ASSERT_TRUE(ready.hasClass("open-screen-view", "ready"))
        << "the open screen never got ready:\n" << ready.text << "\nrequests:\n" << backendRequests();
    const auto failure = compareWithGolden(settledPicture(), "open-screen", {});
    EXPECT_FALSE(failure) << *failure;
}

TEST_F(ProgramEndToEnd, Step6ClosingEndsTheProgramCleanly)
{
    session->x->requestClose(session->window);
    const auto status = session->program->waitForExit(5s);
    session->program->readUntil("\x01", 0ms);
    ASSERT_EQ(status, std::optional<int>(0)) << "output:\n" << session->program->output();
    EXPECT_TRUE(session->x->windows(kTitle).empty());
    EXPECT_FALSE(fs::exists(session->socket()));

    const fs::path log = session->logFile();
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(mode(log.parent_path()), 0700u);
    EXPECT_EQ(mode(log), 0600u);
    std::istringstream lines(readText(log));
    for (std::string line; std::getline(lines, line);) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(entry.is_object()) << "not a JSON object: " << line;
        EXPECT_NE(entry.value("level", ""), "critical") << line;
        for (const std::string& secret : session->secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << "the log holds a code or token: " << line;
    }
    // The logs and the settings file are the user's alone (images and downloads need not be).
    for (const fs::path& folder : {log.parent_path(), session->work / "config" / "Korvelando"}) {
        if (!fs::exists(folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(mode(entry.path()), 0600u) << entry.path();
            }
        }
    }
    EXPECT_EQ(mode(session->work / "config" / "Korvelando" / "Tovlin"), 0700u);
    for (const auto& entry : fs::recursive_directory_iterator(session->work)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("tvpack_") && name.ends_with(".zip")) << entry.path();
    }
}

} // namespace
} // namespace tovlin::e2e
