#pragma once

#include "application/BuildInfo.h"
#include "application/JsonLinesLog.h"
#include "application/Settings.h"
#include "debug/Log.h"
#include "debug/Logger.h"
#include "gui/MainWindow.h"
#include "platform/BrokenPipe.h"
#include "platform/FreeMemory.h"
#include "platform/PrivateFiles.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "platform/WindowManager.h"
#include "util/model/ControllerContext.h"
#include "util/rml/RmlUiOpenGlComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <spdlog/logger.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velk::application {

/** The root of the process: the program's JUCE application over the settings functor
    `MakeSettings` (the program uses `GenerateSettings`). Builds the settings record, the
    controller context the user interface and the service share, and the JSON-lines log that the
    log facade writes to; keeps one running instance per user and passes what a later start hands
    over (the browser's sign-in redirect) to the context, and opens the main window.

    Single instance: JUCE's own lock (a file shared by all users) and its broadcast (empty on
    Linux) are not used; `moreThanOneInstanceAllowed` is true and `initialise` claims the
    platform layer's per-user channel instead. A later start hands its command-line parameters
    over and quits with status 0, or with status 1 when the running instance did not take them;
    while the running instance is ending (its window gone, its files still being written) a later
    start waits for it to end and runs in its place.

    Every method runs on the message thread. */
template <typename MakeSettings>
class KorvelandoAppApplication : public juce::JUCEApplication {
public:
    KorvelandoAppApplication()
        : m_settings(MakeSettings{}())
        , m_context(std::make_unique<util::model::ControllerContext>(
              &m_settings, [this](std::string_view userId) { registerCurrentUserId(userId); },
              contextOptions()))
    {
        // A connection the other end has closed (an idle kept-alive connection of the backend, a
        // later start that gave up) makes a write fail instead of ending the program.
        platform::ignoreBrokenPipeSignal();
        // A large structure destroyed a slice at a time costs the message thread its slices only.
        platform::mergeFreedChunksAtOnce();
        QUARN_CHECK(!m_settings.name.empty());
        QUARN_CHECK(!m_settings.version.empty());
        QUARN_CHECK(!m_settings.saveDirectory.empty());
        QUARN_CHECK(!m_settings.defaultLocations.contentLocationParentPath.empty());
        QUARN_CHECK(m_settings.computeSignInUrl != nullptr);
        QUARN_CHECK(!m_settings.contentHost.empty());
        QUARN_CHECK(!m_settings.authClientId.empty());
        QUARN_CHECK(m_settings.computeAuthRedirectUri != nullptr);
        QUARN_CHECK(m_settings.lookAndFeel != nullptr);

        // The save folder holds the user's products and install locations (and the log): the
        // user's only before anything goes in. One that cannot be made is left to the log and
        // the service, which report it.
        platform::makePrivateDirectory(std::filesystem::path(
            std::u8string(m_settings.saveDirectory.begin(), m_settings.saveDirectory.end())));

        // A log that cannot be made (a folder or file that cannot be created or opened) does not
        // stop the program: it runs without a file log and says so once.
        if (auto log = MainLog::open(m_settings, m_currentUserId); log) {
            m_log = std::move(*log);
            m_debugLogger = std::make_shared<quarn::debug::Logger>(makeForwardLogCallbacks(m_log->logger()));
            quarn::debug::addLogger(m_debugLogger);
        } else {
            std::cerr << m_settings.name << ": running without a log file: " << log.error() << std::endl;
        }
    }

    /** Closes the log last, once nothing is left that writes to it: every line logged before
        is on the disk and the log's worker has ended when the object is gone. */
    ~KorvelandoAppApplication() override
    {
        m_mainWindow.reset();
        releaseLookAndFeel();
        m_quitSignals.reset();
        m_context.reset();
        m_instance.reset();
        closeLog();
    }

    const juce::String getApplicationName() override { return juce::String::fromUTF8(m_settings.name.c_str()); }
    const juce::String getApplicationVersion() override { return juce::String::fromUTF8(m_settings.version.c_str()); }
    bool moreThanOneInstanceAllowed() override { return true; }

    /** Claims the single-instance channel; a later start hands its parameters over and quits
        with status 0, without a window. The own parameters are not read. A start that could not
        hand them to the running instance says why on standard error and quits with status 1.
        A start while the running instance is ending waits for its end and then runs itself
        (when that takes longer than the platform's patience, a message box says so). When the
        channel's folder is not the user's own, holds an entry of another user or a lock file
        others could open or the user cannot, or anything but a regular file at the lock's name,
        a message box names it and that owner (and the entry, or the lock's second name, mode or
        kind) and
        the program quits with status 1 once it is dismissed, with no main window. Every window,
        that box too, is drawn by the settings' look and feel, the desktop's default from the
        moment a window may open. A start that
        would open a window where no desktop can be reached says why on standard error and in the
        log and quits with status 1; when the
        channel cannot be set up for another reason the program runs alone (a line on standard
        error and in the log).
        SIGTERM and SIGHUP then quit as the window's close button does, and the main window
        opens. */
    void initialise(const juce::String&) override
    {
        auto claimed = platform::SingleInstance::claim(m_settings.name,
            getCommandLineParameters().toStdString(), [this](std::string text) {
                anotherInstanceStarted(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
            });
        const std::string reason = claimed
            ? std::string()
            : platform::describe(claimed.error(), platform::SingleInstance::folderFor(m_settings.name));
        if (!claimed && isAnotherInstanceRunning(claimed.error())) {
            // A second program beside the running one would spend the stored one-time refresh
            // token and sign the first one out.
            std::cerr << m_settings.name << ": not started: " << reason << std::endl;
            setApplicationReturnValue(1);
            quit();
            return;
        }
        // Every start from here on opens a window (the main window or a message box), which the
        // windowing system cannot do without a desktop.
        const bool handedOver = claimed && claimed->instance == nullptr;
        if (!handedOver) {
            if (const auto noDesktop = platform::whyNoDesktop()) {
                std::cerr << m_settings.name << ": not started: " << *noDesktop << std::endl;
                quarn::debug::logError("Not started: {}", *noDesktop);
                setApplicationReturnValue(1);
                quit();
                return;
            }
            // Every window from here on, the message box of a refused start too, is drawn by the
            // settings' look and feel.
            juce::Desktop::getInstance().setDefaultLookAndFeel(m_settings.lookAndFeel.get());
            m_lookAndFeelInstalled = true;
        }
        if (!claimed
            && (claimed.error() == platform::SingleInstanceError::kFolderUnusable
                || claimed.error() == platform::SingleInstanceError::kRunningInstanceEnding)) {
            // The channel's folder is not the user's own (another user may have made it): without
            // the channel every sign-in redirect would open another program that ignores it, and
            // a later start would run beside this one. An earlier instance still ending after the
            // wait would have this one read its files half-written.
            std::cerr << m_settings.name << ": not started: " << reason << std::endl;
            quarn::debug::logError("Not started: {}", reason);
            util::rml::showSetupFailureAndQuit(
                juce::String::fromUTF8((m_settings.name + " cannot start: " + reason).c_str()));
            return;
        }
        if (!claimed) {
            std::cerr << m_settings.name << ": running without the single-instance channel: " << reason << std::endl;
            quarn::debug::logWarn("Running without the single-instance channel: {}", reason);
        } else if (!claimed->instance) {
            setApplicationReturnValue(0);
            quit();
            return;
        } else {
            m_instance = std::move(claimed->instance);
        }
        m_quitSignals = platform::QuitSignals::install([this] { systemRequestedQuit(); });
        m_mainWindow.reset();
        m_mainWindow = std::make_unique<gui::MainWindow>(m_settings.name, m_context.get());
    }

    /** Takes the main window off the screen at once and tells later starts that this instance
        is ending; then closes the window (and with it the user interface and the service, which
        waits for the files it still writes), releases the context, gives the quit signals back to
        the system and releases the channel, so a later start runs only once those files are
        whole; last removes the log facade's link to the log and closes the log, so what they
        logged on their way out is on the disk and later lines go nowhere. */
    void shutdown() override
    {
        beginEnding();
        m_mainWindow.reset();
        releaseLookAndFeel();
        m_context.reset();
        m_quitSignals.reset();
        m_instance.reset();
        closeLog();
    }

    /** Hands the text a later start passed over to the context, which acts on a sign-in
        redirect. */
    void anotherInstanceStarted(const juce::String& commandLine) override
    {
        QUARN_CHECK(m_context != nullptr);
        if (m_context == nullptr)
            return;
        const std::string text = commandLine.toStdString();
        m_context->processCommandLine(text);
    }

    /** Quits without asking: the main window leaves the screen at once, before the loop ends;
        the main window's close button and SIGTERM come here too. */
    void systemRequestedQuit() override
    {
        beginEnding();
        quit();
    }

    /** Records the signed-in user's id (empty: none); a new id re-installs the log's formatter,
        so later lines carry it as "userId" (or none). */
    void registerCurrentUserId(std::string_view userId)
    {
        if (userId == m_currentUserId)
            return;
        m_currentUserId = std::string(userId);
        if (m_log)
            setupFormater(*m_log->logger(), m_settings, m_currentUserId);
    }

    /** The log, or null when it could not be made. */
    [[nodiscard]] std::shared_ptr<spdlog::logger> logger() const { return m_log ? m_log->logger() : nullptr; }
    /** The context; null after `shutdown`. */
    [[nodiscard]] util::model::ControllerContext* context() const noexcept { return m_context.get(); }
    /** The main window; null before `initialise`, after `shutdown` and in a later start. */
    [[nodiscard]] gui::MainWindow* mainWindow() const noexcept { return m_mainWindow.get(); }

private:
    /** The main window leaves the screen and later starts wait for this instance's end: what
        the service still writes on its way out is written behind no window, and no second
        instance reads those files before they are whole. */
    void beginEnding()
    {
        // Ending before the window goes: a start made once it is gone is told so.
        if (m_instance)
            m_instance->announceEnding();
        if (m_mainWindow)
            m_mainWindow->withdraw();
    }

    /** Whether the claim failed while another instance holds the channel. */
    static bool isAnotherInstanceRunning(platform::SingleInstanceError error)
    {
        return error == platform::SingleInstanceError::kRunningInstanceUnreachable
            || error == platform::SingleInstanceError::kMessageTooLong;
    }

    /** The build's trust: the system's certificate authorities and the configured extra file. */
    static util::model::ControllerContext::Options contextOptions()
    {
        util::model::ControllerContext::Options options;
        options.trust.extraCaFile = std::string(configuredExtraCaFile());
        return options;
    }

    /** Removes the log facade's link to the log, then writes what is queued and ends the log's
        worker. A second call does nothing more. */
    void closeLog()
    {
        if (m_debugLogger)
            quarn::debug::removeLogger(m_debugLogger);
        if (m_log)
            m_log->close();
    }

    /** The desktop's default look and feel back to the framework's own once no window uses the
        settings' one, which dies with the settings. */
    void releaseLookAndFeel()
    {
        if (m_lookAndFeelInstalled)
            juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
        m_lookAndFeelInstalled = false;
    }

    Settings m_settings;
    std::unique_ptr<util::model::ControllerContext> m_context;
    std::unique_ptr<gui::MainWindow> m_mainWindow;
    std::string m_currentUserId;
    std::unique_ptr<MainLog> m_log;
    std::shared_ptr<quarn::debug::Logger> m_debugLogger;
    std::unique_ptr<platform::SingleInstance> m_instance;
    std::unique_ptr<platform::QuitSignals> m_quitSignals;
    bool m_lookAndFeelInstalled = false;
};

} // namespace velk::application
