// The main component with the products service (run under xvfb-run by ctest): the service is started
// with the component's listeners, each listener reaches the desktop (a recording opener on PATH, a
// recording folder chooser in the seam), the menus run the service's commands, and the
// service-closing message takes the listeners and the menu bar away before the service goes.

#include "gui/ExternalPages.h"
#include "gui/MainWindow.h"

// Before Xlib, whose macros (None) the engine's enumerations would meet.
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include "application/GenerateSettings.h"
#include "gui/xvfb/ShownWindowTest.h"
#include "localbackend/LocalBackend.h"
#include "model/ProductsService.h"
#include "model/details/service/CoreService.h"
#include "model/details/service/MenuCommands.h"
#include "model/events/EventSubscriber.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "support/RecordingOpener.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/model/FolderChooser.h"
#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/MenuCommandTarget.h"
#include "util/model/TestSettings.h"
#include "util/rml/HostFixture.h"
#include "util/rml/RmlUiOpenGlComponent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Xlib names an event type so; here it is JUCE's class.
#undef KeyPress

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::IsEmpty;
using velk::gui::MainWindow;
using velk::model::details::service::MenuCommands;
using namespace std::chrono_literals;

/** Puts a recording launcher into the folder-chooser seam for its lifetime. The launcher keeps the
    seam's promise: it holds its (never shown) chooser in the caller's holder and answers only while
    that holder still holds it. */
class RecordingChooser {
public:
    struct Launch {
        std::string title;
        std::string initialFolder;
        juce::Component* parent;
    };

    RecordingChooser() : m_saved(velk::util::model::folderChooserLauncher())
    {
        velk::util::model::folderChooserLauncher() =
            [this](std::unique_ptr<juce::FileChooser>& holder, const juce::String& title, const juce::File& folder,
                   juce::Component* parent, std::function<void(const juce::File&)> onResult) {
                holder.reset();
                holder = std::make_unique<juce::FileChooser>(title, folder, juce::String{}, false, false, parent);
                m_holder = &holder;
                m_chooser = holder.get();
                m_onResult = std::move(onResult);
                launches.push_back({title.toStdString(), folder.getFullPathName().toStdString(), parent});
            };
    }
    ~RecordingChooser() { velk::util::model::folderChooserLauncher() = std::move(m_saved); }
    RecordingChooser(const RecordingChooser&) = delete;
    RecordingChooser& operator=(const RecordingChooser&) = delete;

    /** The dialog closes with `folder` (an empty one: cancelled); false when no chooser is open. */
    bool answer(const juce::File& folder)
    {
        if (!m_onResult || m_holder->get() != m_chooser)
            return false;
        auto onResult = std::exchange(m_onResult, nullptr);
        onResult(folder);
        return true;
    }

    std::vector<Launch> launches;

private:
    velk::util::model::FolderChooserLauncher m_saved;
    std::unique_ptr<juce::FileChooser>* m_holder = nullptr;
    juce::FileChooser* m_chooser = nullptr;
    std::function<void(const juce::File&)> m_onResult;
};

/** The failed checks reported by the main component and the controller context, without the
    service's own (an unreachable backend causes them) and the context's report of a redirect
    without a partner hint. */
std::vector<std::string> failedChecksOfTheShell(const TestLogger& log)
{
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
        const auto& text = line.text;
        if (text.starts_with("Assertion \"") && !text.starts_with("Assertion \"targetPartner != partners.end()\"") &&
            (text.find("/gui/") != std::string::npos || text.find("ControllerContext") != std::string::npos))
            lines.push_back(text);
    }
    return lines;
}

/** Counts the deliveries of one event type on a bus. */
template<typename E>
struct EventCounter {
    explicit EventCounter(velk::model::events::EventBroadcaster& bus) : subscriber(&bus)
    {
        subscriber.subscribe<E>([this](const E&) { ++count; });
    }
    velk::model::events::EventSubscriber subscriber;
    int count = 0;
};

/** A document of that name next to the running executable, removed again at the end. */
struct DocumentNextToExecutable {
    explicit DocumentNextToExecutable(std::string_view name)
        : path(std::filesystem::path(juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                         .getParentDirectory()
                                         .getFullPathName()
                                         .toStdString()) /
               std::filesystem::path(std::u8string(name.begin(), name.end())))
    {
        std::ofstream(path) << "%PDF-1.4\n";
    }
    ~DocumentNextToExecutable() { std::filesystem::remove(path); }
    std::filesystem::path path;
};

using MainComponentServiceTest = ShownWindowTest;

/** Counts the menu bar's refreshes (the model's asynchronous change notice). */
struct MenuRefreshCounter final : juce::MenuBarModel::Listener {
    explicit MenuRefreshCounter(juce::MenuBarModel& model) : model(model) { model.addListener(this); }
    ~MenuRefreshCounter() override { model.removeListener(this); }
    void menuBarItemsChanged(juce::MenuBarModel*) override { ++count; }
    void menuCommandInvoked(juce::MenuBarModel*, const juce::ApplicationCommandTarget::InvocationInfo&) override {}
    juce::MenuBarModel& model;
    int count = 0;
};

/** What the main component held when a closing listener registered before it was told. */
struct ClosingSnapshot final : juce::ChangeListener {
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        listeners = main->listenerCount();
        menuBar = main->menuBar() != nullptr;
        service = main->service() != nullptr;
        serviceExists = context->productsService != nullptr;
    }
    velk::gui::MainComponent* main = nullptr;
    velk::util::model::ControllerContext* context = nullptr;
    std::optional<std::size_t> listeners;
    bool menuBar = true;
    bool service = true;
    bool serviceExists = false;
};

TEST_F(MainComponentServiceTest, TheServiceStartsWithTheListenersWhichGoWithTheMenuBarBeforeTheService)
{
    HostFixture fixture;
    RecordingChooser chooser;
    TestLogger log;
    ClosingSnapshot snapshot;
    fixture.context->serviceClosingBroadcaster.addChangeListener(&snapshot);

    auto window = std::make_unique<MainWindow>("Tovlin", fixture.context.get());
    auto& main = window->mainComponent();
    snapshot.main = &main;
    snapshot.context = fixture.context.get();
    auto* service = fixture.context->productsService.get();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(main.service(), service);
    EXPECT_TRUE(service->isInitialized());
    EXPECT_EQ(main.listenerCount(), 14u);
    ASSERT_NE(main.menuBar(), nullptr);
    EXPECT_EQ(main.menuBar()->getParentComponent(), &main);
    // The shown window hands the keyboard to the interface; each focus change refreshes the menus
    // too, so the counts below start after it.
    ASSERT_TRUE(pumpMessagesUntil([&] { return main.rmlComponent()->hasKeyboardFocus(false); }));

    // Signed out, the service has no target partner: no folder request opens a dialog.
    service->requestContentLocation(velk::model::PartnerId{1});
    service->requestContentLocationWithScan(velk::model::PartnerId{1});
    service->requestDownloadLocation();
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_THAT(chooser.launches, IsEmpty());

    // Sign-in state and activity changes refresh the menus; other events do not.
    {
        MenuRefreshCounter refreshes(main);
        auto& bus = fixture.context->eventBroadcaster;
        using namespace velk::model::events;
        const std::vector<std::pair<const char*, std::function<void()>>> refreshingEvents{
            {"DidSignIn", [&] { bus.broadcast(DidSignIn{}); }},
            {"DidSignOut", [&] { bus.broadcast(DidSignOut{}); }},
            {"AuthorizationSignInFailed", [&] { bus.broadcast(AuthorizationSignInFailed{}); }},
            {"RefreshTokenSignInFailed", [&] { bus.broadcast(RefreshTokenSignInFailed{}); }},
            {"IsFetchingFromServerChanged", [&] { bus.broadcast(IsFetchingFromServerChanged{}); }},
            {"IsRefreshingAllProductsChanged", [&] { bus.broadcast(IsRefreshingAllProductsChanged{}); }}};
        for (const auto& [name, publish] : refreshingEvents) {
            bus.broadcast(OpenSettingsPage{});
            ASSERT_TRUE(runQueuedMessages() && runQueuedMessages());
            const auto before = refreshes.count;
            ASSERT_TRUE(runQueuedMessages() && runQueuedMessages());
            EXPECT_EQ(refreshes.count, before) << "not quiet before " << name;
            publish();
            EXPECT_TRUE(pumpMessagesUntil([&] { return refreshes.count > before; })) << name;
        }
    }

    // The closing message reaches the component first (JUCE calls the last listener first): when
    // the earlier listener hears it, the service still exists and the component holds no listener,
    // no menu bar and no service any more.
    auto& commands = fixture.context->commandManager;
    auto* const serviceCommands = commands.getFirstCommandTarget(MenuCommands::kManual);
    ASSERT_NE(dynamic_cast<velk::util::model::MenuCommandTarget*>(serviceCommands), nullptr);
    window.reset();
    fixture.context->serviceClosingBroadcaster.removeChangeListener(&snapshot);
    EXPECT_NE(commands.getFirstCommandTarget(MenuCommands::kManual), serviceCommands); // not the released one
    EXPECT_EQ(snapshot.listeners, 0u);
    EXPECT_FALSE(snapshot.menuBar);
    EXPECT_FALSE(snapshot.service);
    EXPECT_TRUE(snapshot.serviceExists);
    EXPECT_THAT(failedChecksOfTheShell(log), IsEmpty());

    // The window's size hook went with it: a later request reaches nothing, and a new window
    // installs its own.
    fixture.context->setWindowSize(true, 1200, 900);
    MainWindow next("Tovlin", fixture.context.get());
    fixture.context->setWindowSize(true, 1200, 900);
    EXPECT_FALSE(next.mainComponent().fixedSize().has_value());
    EXPECT_THAT(failedChecksOfTheShell(log), IsEmpty());
}

TEST_F(MainComponentServiceTest, SignedInEachListenerReachesItsEffectAndTheMenusRunTheServicesCommands)
{
    TemporaryDirectory folder;
    const std::string redirectUri = signInRedirectUri();
    auto started = startSignInBackend();
    ASSERT_TRUE(started.has_value());
    auto& backend = **started;
    const auto& clientId = backend.identity().options().clientId;
    const auto settings = makeControllerSettings(folder.path(), backend.baseUrl(), clientId);
    velk::util::model::ControllerContext::Options options;
    options.trust = velk::backend::TlsTrust{backend.caFile()};
    velk::util::model::ControllerContext context(&settings, [](std::string_view) {}, options);

    RecordingOpener opener;
    RecordingChooser chooser;
    TestLogger log;
    MainWindow window("Tovlin", &context);
    auto& service = *context.productsService;
    auto& core = service.getCoreService();
    auto& commands = context.commandManager;

    // The service's commands back the menus: signed out only the help items are enabled.
    const auto enabled = [&](MenuCommands::CommandId id) {
        const auto* info = commands.getCommandForID(id);
        juce::ApplicationCommandInfo current(id);
        return info != nullptr && commands.getTargetForCommand(id, current) != nullptr &&
               (current.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    };
    EXPECT_FALSE(enabled(MenuCommands::kSignOut));
    EXPECT_TRUE(enabled(MenuCommands::kManual));

    // Sign in through the redirect the browser would hand over.
    ASSERT_TRUE(pumpMessagesUntil([&] { return service.getAuthUrl().has_value(); }, 30s));
    const auto challenge = service.beginSignIn();
    ASSERT_TRUE(challenge.has_value());
    const auto code = backend.identity().authorize({clientId, redirectUri, challenge->codeChallenge, "S256"});
    ASSERT_TRUE(code.has_value());
    context.processCommandLine(redirectUri + "&code=" + *code + "&state=" + challenge->state);
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            return service.hasRefreshToken() && core.hasTargetPartner() && service.getTargetContentLocation() != nullptr &&
                   !service.getAllProducts().empty() && !service.isFetchingFromServer();
        },
        30s));
    // The first catalogue asks where its products go: while that question shows, the menus are
    // off; answered, the signed-in user's commands are on.
    auto* binder = context.getProductsServiceDataBinder();
    ASSERT_NE(binder, nullptr);
    ASSERT_TRUE(pumpMessagesUntil([&] { return binder->isDialogShown(); }, 30s));
    EXPECT_FALSE(enabled(MenuCommands::kSignOut));
    EXPECT_FALSE(enabled(MenuCommands::kManual));
    context.declineConfirmation();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !binder->isDialogShown(); }, 30s));
    EXPECT_TRUE(enabled(MenuCommands::kSignOut));
    EXPECT_TRUE(enabled(MenuCommands::kRefreshProducts));

    // The help menu's commands open the documents next to the executable and the contact page.
    const DocumentNextToExecutable manual(velk::gui::kManualFileName);
    const DocumentNextToExecutable guide(velk::gui::kMigrationGuideFileName);
    const DocumentNextToExecutable eula(velk::gui::kEulaFileName);
    for (const auto& [id, expected] : std::vector<std::pair<MenuCommands::CommandId, std::string>>{
             {MenuCommands::kManual, manual.path.string()},
             {MenuCommands::kMigrationGuide, guide.path.string()},
             {MenuCommands::kEula, eula.path.string()},
             {MenuCommands::kContactSupport, std::string(velk::application::kContactPageUrl)}}) {
        juce::ApplicationCommandTarget::InvocationInfo invocation(id);
        invocation.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::fromMenu;
        ASSERT_TRUE(commands.invoke(invocation, false)) << id;
        ASSERT_TRUE(runQueuedMessages());
        EXPECT_EQ(opener.next(), std::optional(std::vector<std::string>{expected})) << id;
    }

    // The store page of a product opens its purchase address.
    const auto* product = service.getAllProducts().front();
    ASSERT_TRUE(product->purchaseUrl.has_value());
    service.openStorePage(product->id);
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_EQ(opener.next(), std::optional(std::vector<std::string>{*product->purchaseUrl}));

    EventCounter<velk::model::events::DownloadLocationsChanged> locationChanges(context.eventBroadcaster);
    EventCounter<velk::model::events::RequestScanAllMissingOwnedProducts> scanRequests(context.eventBroadcaster);
    const auto partner = service.getTargetPartnerId();
    const auto targetLocation = [&] { return service.getTargetContentLocation()->location; };
    const auto before = targetLocation();

    // The content folder: cancelled, or a folder that does not exist, calls nothing.
    const auto contentFolder = folder.path() / "chosen content";
    std::filesystem::create_directories(contentFolder);
    for (const auto& answer : {juce::File(), juce::File((folder.path() / "missing").string())}) {
        service.requestContentLocation(partner);
        ASSERT_TRUE(runQueuedMessages());
        ASSERT_TRUE(chooser.answer(answer));
    }
    ASSERT_EQ(chooser.launches.size(), 2u);
    EXPECT_EQ(chooser.launches[0].title, "Choose your content location");
    EXPECT_EQ(chooser.launches[0].initialFolder, before);
    EXPECT_EQ(chooser.launches[0].parent, &window);
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_EQ(locationChanges.count, 0);
    EXPECT_EQ(targetLocation(), before);

    // A chosen folder: the service is called once.
    service.requestContentLocation(partner);
    ASSERT_TRUE(runQueuedMessages());
    ASSERT_TRUE(chooser.answer(juce::File(contentFolder.string())));
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_EQ(locationChanges.count, 1);
    EXPECT_EQ(targetLocation(), contentFolder.string());
    // (The service itself asks for a scan when a content location changes.)
    EXPECT_EQ(scanRequests.count, 1);

    // With a scan: the folder, then the scan request of that partner.
    const auto scanFolder = folder.path() / "scanned content";
    std::filesystem::create_directories(scanFolder);
    service.requestContentLocationWithScan(partner);
    ASSERT_TRUE(runQueuedMessages());
    ASSERT_EQ(chooser.launches.size(), 4u);
    EXPECT_EQ(chooser.launches[3].initialFolder, contentFolder.string());
    ASSERT_TRUE(chooser.answer(juce::File(scanFolder.string())));
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_EQ(locationChanges.count, 2);
    EXPECT_EQ(targetLocation(), scanFolder.string());
    EXPECT_EQ(scanRequests.count, 3);
    EXPECT_EQ(service.getContentLocationRequestPartner(), partner);

    // The download folder starts in the current one.
    const auto downloadFolder = folder.path() / "chosen downloads";
    std::filesystem::create_directories(downloadFolder);
    const auto currentDownloads = core.getDownloadLocation();
    service.requestDownloadLocation();
    ASSERT_TRUE(runQueuedMessages());
    ASSERT_EQ(chooser.launches.size(), 5u);
    EXPECT_EQ(chooser.launches[4].title, "Choose your download location");
    EXPECT_EQ(chooser.launches[4].initialFolder, currentDownloads);
    ASSERT_TRUE(chooser.answer(juce::File(downloadFolder.string())));
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_EQ(locationChanges.count, 3);
    EXPECT_EQ(core.getDownloadLocation(), downloadFolder.string());

    // While "Confirm Logout" shows, File's Account Page and Status Page are greyed and run neither
    // from the menu nor by their shortcuts; Escape through the window answers it "No" (still
    // signed in), Return its default "Yes".
    EventCounter<velk::model::events::OpenAccountPage> accountPages(context.eventBroadcaster);
    EventCounter<velk::model::events::OpenStatusPage> statusPages(context.eventBroadcaster);
    const auto fromMenu = [&](MenuCommands::CommandId id) {
        juce::ApplicationCommandTarget::InvocationInfo invocation(id);
        invocation.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::fromMenu;
        const bool ran = commands.invoke(invocation, false);
        EXPECT_TRUE(runQueuedMessages());
        return ran;
    };
    ASSERT_NE(window.getPeer(), nullptr);
    const auto pressKey = [&](const juce::KeyPress& key) {
        window.getPeer()->handleKeyPress(key);
        EXPECT_TRUE(runQueuedMessages());
    };
    // The key reaches the confirmation once it is drawn (its document builds it at a frame).
    const auto confirmationOpen = [&] {
        auto* host = window.mainComponent().rmlComponent();
        Rml::ElementList alerts;
        if (host != nullptr && host->documents()[5] != nullptr)
            host->documents()[5]->GetElementsByClassName(alerts, "alert");
        return binder->isDialogShown() && !alerts.empty() && alerts.front()->HasAttribute("open");
    };
    const auto shortcut = [](char key) { return juce::KeyPress(key, juce::ModifierKeys::commandModifier, 0); };
    const auto fileItemsEnabled = [&] {
        std::vector<std::string> items;
        const juce::PopupMenu file = window.mainComponent().getMenuForIndex(0, "File");
        for (juce::PopupMenu::MenuItemIterator it(file); it.next();) {
            const auto& item = it.getItem();
            if (item.itemID == MenuCommands::kStatusPage || item.itemID == MenuCommands::kAccountPage)
                items.push_back(item.text.toStdString() + (item.isEnabled ? " on" : " off"));
        }
        return items;
    };
    // The new content location's scan question, declined first.
    ASSERT_TRUE(pumpMessagesUntil([&] { return binder->isDialogShown(); }, 30s));
    context.declineConfirmation();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !binder->isDialogShown(); }, 30s));
    EXPECT_EQ(scanRequests.count, 3);
    // No dialog: each way runs them.
    EXPECT_EQ(fileItemsEnabled(), (std::vector<std::string>{"Status Page on", "Account Page on"}));
    EXPECT_TRUE(fromMenu(MenuCommands::kAccountPage));
    EXPECT_TRUE(fromMenu(MenuCommands::kStatusPage));
    pressKey(shortcut('a'));
    pressKey(shortcut('i'));
    EXPECT_EQ(accountPages.count, 2);
    EXPECT_EQ(statusPages.count, 2);

    ASSERT_TRUE(fromMenu(MenuCommands::kSignOut));
    ASSERT_TRUE(pumpMessagesUntil(confirmationOpen, 30s));
    EXPECT_EQ(fileItemsEnabled(), (std::vector<std::string>{"Status Page off", "Account Page off"}));
    EXPECT_FALSE(fromMenu(MenuCommands::kAccountPage));
    EXPECT_FALSE(fromMenu(MenuCommands::kStatusPage));
    pressKey(shortcut('a'));
    pressKey(shortcut('i'));
    EXPECT_EQ(accountPages.count, 2);
    EXPECT_EQ(statusPages.count, 2);
    EXPECT_TRUE(binder->isDialogShown());

    pressKey(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(pumpMessagesUntil([&] { return !binder->isDialogShown(); }, 30s));
    EXPECT_TRUE(service.hasRefreshToken()) << "Escape signed out";
    ASSERT_TRUE(fromMenu(MenuCommands::kSignOut));
    ASSERT_TRUE(pumpMessagesUntil(confirmationOpen, 30s));
    pressKey(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(pumpMessagesUntil([&] { return !binder->isDialogShown(); }, 30s)) << "Return did not answer";
    EXPECT_TRUE(pumpMessagesUntil([&] { return !service.hasRefreshToken(); }, 30s)) << "Return did not sign out";

    EXPECT_THAT(failedChecksOfTheShell(log), IsEmpty());
}

} // namespace
} // namespace tovlin::test
