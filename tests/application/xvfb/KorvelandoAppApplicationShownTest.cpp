// The application object with its main window on an X server without a window manager (run under
// xvfb-run by ctest): the window opened by `initialise`, the hand-over of a later start, the close
// button, the teardown, the window gone at once on a quit that waits for a file, the lines logged
// on the way out and the one window of a signed-in start.

#include "application/KorvelandoAppApplication.h"

#include "model/ProductsService.h"
#include "model/details/service/ServiceHarness.h"
#include "support/JuceEnvironment.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "support/WarningIcon.h"
#include "util/gui/DefaultLookAndFeel.h"
#include "util/model/TestSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tovlin::test {
namespace {

namespace fs = std::filesystem;
using velk::application::Settings;

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

/** The folder the settings put everything in. */
fs::path g_folder;
/** The backend the settings name; none: an address nothing answers. */
velk::localbackend::LocalBackend* g_backend = nullptr;

struct TestSettings {
    Settings operator()() const
    {
        auto settings = g_backend == nullptr
            ? makeControllerSettings(g_folder, "https://localhost:1")
            : makeControllerSettings(g_folder, g_backend->baseUrl(), g_backend->identity().options().clientId);
        settings.computeSignInUrl = [](auto&&...) { return std::string(); };
        settings.lookAndFeel = std::make_unique<velk::util::gui::DefaultLookAndFeel>();
        return settings;
    }
};

/** The application, recording the texts handed over (then acting on them as the program does)
    and the requests to quit (without ending the test's message loop). */
class RecordingApplication final : public velk::application::KorvelandoAppApplication<TestSettings> {
public:
    void anotherInstanceStarted(const juce::String& commandLine) override
    {
        handedOver.push_back(commandLine.toStdString());
        KorvelandoAppApplication::anotherInstanceStarted(commandLine);
    }
    void systemRequestedQuit() override { ++quitRequests; }

    std::vector<std::string> handedOver;
    int quitRequests = 0;
};

class KorvelandoAppApplicationShownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        XSetErrorHandler(ignoreXError);
        juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*>(nullptr); };
        g_folder = m_folder.path();
        m_environment.set("XDG_RUNTIME_DIR", m_folder.path().string());
    }
    void TearDown() override
    {
        g_folder.clear();
        g_backend = nullptr;
    }

    TemporaryDirectory m_folder;
    ScopedEnvironment m_environment;
};

TEST_F(KorvelandoAppApplicationShownTest, TheWindowOpensAndLaterStartsReachTheContextOnce)
{
    TestLogger logged;
    RecordingApplication application;
    EXPECT_EQ(application.mainWindow(), nullptr);
    application.initialise("Korvelando-Tovlin://authentication?code=own");
    auto* window = application.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return window->isShowing(); }));
    EXPECT_EQ(window->getName(), "Tovlin");
    EXPECT_NE(dynamic_cast<velk::util::gui::DefaultLookAndFeel*>(&juce::Desktop::getInstance().getDefaultLookAndFeel()),
              nullptr);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 1);

    const std::string redirect = "Korvelando-Tovlin://authentication?code=abc&kc_idp_hint=northwind";
    const auto later = velk::platform::SingleInstance::claim("Tovlin", redirect, {});
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->instance, nullptr) << "the running application holds the channel";
    ASSERT_TRUE(pumpMessagesUntil([&] { return !application.handedOver.empty(); }));
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_EQ(application.handedOver, std::vector<std::string>{redirect}) << "the own command line is not read";
    EXPECT_EQ(logged.count(quarn::debug::kCritical, "m_context != nullptr"), 0u);

    application.shutdown();
    EXPECT_EQ(application.mainWindow(), nullptr);
    EXPECT_EQ(application.context(), nullptr);
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);
    EXPECT_EQ(dynamic_cast<velk::util::gui::DefaultLookAndFeel*>(&juce::Desktop::getInstance().getDefaultLookAndFeel()),
              nullptr)
        << "the settings' look and feel dies with the application";
    const auto next = velk::platform::SingleInstance::claim("Tovlin", "", {});
    ASSERT_TRUE(next.has_value());
    EXPECT_NE(next->instance, nullptr) << "shutdown released the channel";

    // Without a context the text is dropped with the failed check.
    application.anotherInstanceStarted(juce::String(redirect));
    EXPECT_EQ(logged.count(quarn::debug::kCritical, "Assertion \"m_context != nullptr\" failed"), 1u);
}

TEST_F(KorvelandoAppApplicationShownTest, TheCloseButtonAsksTheApplicationToQuit)
{
    RecordingApplication application;
    application.initialise({});
    ASSERT_NE(application.mainWindow(), nullptr);
    application.mainWindow()->closeButtonPressed();
    EXPECT_EQ(application.quitRequests, 1);
    application.shutdown();
}

// A start refused for a lock file with a second name shows its message box, and nothing else,
// drawn by the settings' look and feel: its warning icon lies inside the box.
TEST_F(KorvelandoAppApplicationShownTest, TheRefusalBoxIsDrawnByTheSettingsLookAndFeel)
{
    const fs::path folder = m_folder.path() / "Tovlin";
    ASSERT_TRUE(fs::create_directory(folder));
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(m_folder.path() / "second-name").close();
    fs::permissions(m_folder.path() / "second-name", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_hard_link(m_folder.path() / "second-name", folder / "instance.lock");

    RecordingApplication application;
    application.initialise({});
    EXPECT_EQ(application.mainWindow(), nullptr);
    juce::Component* box = nullptr;
    ASSERT_TRUE(pumpMessagesUntil([&] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (desktop.getComponent(i)->isShowing())
                box = desktop.getComponent(i);
        return box != nullptr;
    }));
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 1);
    EXPECT_NE(dynamic_cast<juce::AlertWindow*>(box), nullptr);
    EXPECT_NE(dynamic_cast<velk::util::gui::DefaultLookAndFeel*>(&box->getLookAndFeel()), nullptr);

    const juce::Image picture = box->createComponentSnapshot(box->getLocalBounds());
    const juce::Rectangle<int> icon = warningIconBounds(picture);
    ASSERT_FALSE(icon.isEmpty());
    EXPECT_TRUE(picture.getBounds().reduced(4).contains(icon)) << icon.toString();
    application.shutdown();
}

/** Watches one window through a connection of its own, from its making on: whether the X server
    still shows it. */
class WindowWatch {
public:
    explicit WindowWatch(::Window window) : m_display(XOpenDisplay(nullptr)), m_window(window)
    {
        if (m_display == nullptr)
            return;
        XSelectInput(m_display, m_window, StructureNotifyMask);
        XWindowAttributes attributes{};
        m_shown = XGetWindowAttributes(m_display, m_window, &attributes) != 0 && attributes.map_state == IsViewable;
    }
    ~WindowWatch()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    [[nodiscard]] bool isShown() const { return m_shown; }

    /** Waits until the server unmaps or destroys the window; whether it did before the time-out
        (a deadlock guard). Any one thread. */
    bool waitUntilGone(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_display != nullptr && m_shown) {
            while (m_shown && XPending(m_display) > 0) {
                XEvent event{};
                XNextEvent(m_display, &event);
                if ((event.type == UnmapNotify && event.xunmap.window == m_window)
                    || (event.type == DestroyNotify && event.xdestroywindow.window == m_window))
                    m_shown = false;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!m_shown || left.count() <= 0)
                break;
            pollfd connection{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&connection, 1, static_cast<int>(left.count()));
        }
        return !m_shown;
    }

private:
    Display* m_display;
    ::Window m_window;
    bool m_shown = false;
};

/** Hands a text to the instance listening in the folder as a later start does and returns its
    one-byte answer (0 for none within the socket's time-out, a deadlock guard). */
char answerOfInstance(const fs::path& folder, const std::string& text)
{
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = (folder / "instance.sock").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const timeval limit{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto length = static_cast<std::uint32_t>(text.size());
    const std::string message = std::string{static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                                            static_cast<char>((length >> 16) & 0xff), static_cast<char>(length >> 24)}
        + text;
    char answer = 0;
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::send(connection, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())
        || ::recv(connection, &answer, 1, 0) != 1)
        answer = 0;
    ::close(connection);
    return answer;
}

// A quit while the service still writes a file (here the settings file, its write held as on a
// disk that takes its time): the window leaves the screen at once, while the write is still held,
// a later start meanwhile is told that the instance is ending (it then waits for the end), and
// the file is whole once the write has been let go.
TEST_F(KorvelandoAppApplicationShownTest, AQuitTakesTheWindowAwayAtOnceAndTheHeldWriteEndsBehindIt)
{
    using velk::model::details::service::CoreServiceTestAccess;
    RecordingApplication application;
    application.initialise({});
    auto* window = application.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return window->isShowing(); }));
    auto* service = application.context()->productsService.get();
    ASSERT_NE(service, nullptr);

    Gate slowDisk;
    std::atomic<bool> held = false;
    std::atomic<bool> released = false;
    CoreServiceTestAccess::setSettingsFileWrite(service->getCoreService(), [&](const auto&... file) {
        held = true;
        // Longer than the watch below: the write goes on only once the watch is over.
        slowDisk.wait(std::chrono::seconds(60));
        released = true;
        return CoreServiceTestAccess::writeSettingsFile(file...);
    });
    service->setInstallLocationConfirmation(false);
    ASSERT_TRUE(pumpMessagesUntil([&] { return held.load(); }));

    WindowWatch watch(static_cast<::Window>(reinterpret_cast<std::uintptr_t>(window->getPeer()->getNativeHandle())));
    ASSERT_TRUE(watch.isShown());
    // The quit runs here, on the message thread, and waits for the held write: the window is
    // looked at from another thread meanwhile, which then lets the write go.
    std::atomic<bool> goneWhileHeld = false;
    std::atomic<char> laterStartAnswer = 0;
    std::thread disk([&] {
        goneWhileHeld = watch.waitUntilGone(std::chrono::seconds(10)) && !released;
        laterStartAnswer = answerOfInstance(m_folder.path() / "Tovlin", "Korvelando-Tovlin://late");
        slowDisk.open();
    });
    application.shutdown();
    disk.join();
    EXPECT_TRUE(goneWhileHeld) << "the window stayed on the screen while the quit waited for the write";
    EXPECT_EQ(laterStartAnswer, 'E') << "a later start is told that the instance is ending";

    const juce::PropertiesFile stored(TestSettings{}().propertiesFileOptions);
    EXPECT_EQ(stored.getValue("install_location_confirmation"), "0");
}

/** Records, through a connection of its own, every top-level window the X server maps from its
    making on. */
class TopLevelMaps {
public:
    TopLevelMaps() : m_display(XOpenDisplay(nullptr))
    {
        if (m_display != nullptr) {
            XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
            XSync(m_display, False);
        }
    }
    ~TopLevelMaps()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    TopLevelMaps(const TopLevelMaps&) = delete;
    TopLevelMaps& operator=(const TopLevelMaps&) = delete;

    /** The windows mapped so far, once per map, in order. */
    std::vector<::Window> mapped()
    {
        if (m_display == nullptr)
            return {};
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event{};
            XNextEvent(m_display, &event);
            if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(m_display))
                m_mapped.push_back(event.xmap.window);
        }
        return m_mapped;
    }

private:
    Display* m_display;
    std::vector<::Window> m_mapped;
};

// A start with a stored sign-in shows one window, once: the main window, which goes from the open
// screen's size to the signed-in one without being hidden or made anew.
TEST_F(KorvelandoAppApplicationShownTest, ASignedInStartMapsOneWindowOnce)
{
    auto started = startSignInBackend();
    ASSERT_TRUE(started.has_value());
    g_backend = started->get();
    m_environment.set("SSL_CERT_FILE", g_backend->caFile().string()); // the system's roots: the backend's
    {
        juce::PropertiesFile stored(TestSettings{}().propertiesFileOptions);
        const auto tokens = g_backend->identity().issueTokens();
        stored.setValue("refresh_token", juce::String(tokens.refreshToken));
        stored.setValue("client_id", juce::String(tokens.clientId));
        ASSERT_TRUE(stored.save());
    }
    TopLevelMaps maps;
    RecordingApplication application;
    application.initialise({});
    auto* window = application.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            const auto* service = application.context()->productsService.get();
            return service != nullptr && service->hasRefreshToken() && window->isShowing()
                && window->mainComponent().getWidth() == 1200;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(runQueuedMessages());
    const auto handle = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(window->getPeer()->getNativeHandle()));
    EXPECT_EQ(maps.mapped(), std::vector<::Window>{handle});
    application.shutdown();
}

// The window, the service and the context log while they go (here what their repeated-line
// limiters held back): those lines still reach the log file.
TEST_F(KorvelandoAppApplicationShownTest, LinesLoggedWhileTheWindowAndTheServiceGoReachTheLogFile)
{
    auto started = startSignInBackend();
    ASSERT_TRUE(started.has_value());
    g_backend = started->get();
    m_environment.set("SSL_CERT_FILE", g_backend->caFile().string()); // the system's roots: the backend's
    {
        RecordingApplication application;
        application.initialise({});
        ASSERT_NE(application.context(), nullptr);
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                const auto* service = application.context()->productsService.get();
                return service != nullptr && service->getAuthUrl().has_value();
            },
            std::chrono::seconds(30)));
        // The first of each kind is logged at once, the other two are held back until its limiter
        // goes.
        const std::string redirect = signInRedirectUri() + "&code=stranger&state=forged";
        for (int i = 0; i < 3; ++i)
            application.anotherInstanceStarted(juce::String(redirect));
        application.shutdown();
    }
    std::vector<std::string> messages;
    std::ifstream in(g_folder / "save" / "logs" / "main.jsonl");
    for (std::string line; std::getline(in, line);) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (!json.is_discarded())
            messages.push_back(json.value("message", ""));
    }
    for (const std::string held : {"Sign-in redirect ignored: no sign-in was begun here (and 1 more like it",
                                   "Sign-in redirect names no known partner: \"\" (and 1 more like it"}) {
        SCOPED_TRACE(held);
        EXPECT_EQ(std::ranges::count_if(messages, [&](const std::string& m) { return m.starts_with(held); }), 1);
    }
}

} // namespace
} // namespace tovlin::test
