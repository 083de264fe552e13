// The application object with its main window on an X server without a window manager (run under
// xvfb-run by ctest): the window opened by `initialise`, the hand-over of a later start, the close
// button and the teardown.

#include "application/KorvelandoAppApplication.h"

#include "support/JuceEnvironment.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/gui/DefaultLookAndFeel.h"
#include "util/model/TestSettings.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <filesystem>
#include <string>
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

struct TestSettings {
    Settings operator()() const
    {
        auto settings = makeControllerSettings(g_folder, "https://localhost:1");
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
    void TearDown() override { g_folder.clear(); }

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

} // namespace
} // namespace tovlin::test
