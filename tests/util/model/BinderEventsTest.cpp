// The binder's event callbacks, model-event reactions and dialog handlers, driven through
// documents, the event bus and the folder chooser seam.

#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/AlertDetails.h"
#include "util/model/detail/ProductsServiceRmlDataBinderNotifications.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "backend/AccountRecords.h"
#include "gfx/RenderContext.h"
#include "model/ProductsService.h"
#include "model/details/service/CoreService.h"
#include "model/events/EventSubscriber.h"
#include "model/events/Events.h"
#include "resources/EmbeddedResources.h"
#include "support/EnforcedPermissions.h"
#include "support/JuceEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"
#include "util/model/FailedChecks.h"
#include "application/SignInUrls.h"
#include "localbackend/LocalBackend.h"
#include "support/RecordingOpener.h"
#include "util/model/BinderEventsFixture.h"
#include "util/model/BinderFixture.h"
#include "util/model/SignedInBinderFixture.h"
#include "util/model/RecordingLauncher.h"
#include "util/rml/EventRegister.h"
#include "util/rml/ViewFixture.h"
#include "util/text/StringHelpers.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/Input.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::Not;
using velk::model::PartnerId;
using velk::model::ProductId;
using velk::model::ProductOrderBy;
using velk::model::ProductSortableParameter;
using velk::util::model::AlertDetails;
using velk::util::model::ControllerContext;
using velk::util::model::ProductsServiceRmlDataBinder;
namespace events = velk::model::events;

/** Every callback name a data-event attribute of the embedded documents calls. */
std::set<std::string> documentCallbackNames()
{
    std::set<std::string> names;
    const std::regex attribute(R"re(data-event-[a-z]+\s*=\s*("([^"]*)"|'([^']*)'))re");
    const std::regex statement(R"re(^\s*([A-Za-z_][A-Za-z0-9_]*))re");
    for (const auto& resource : velk::resources::embeddedResources()) {
        const std::string name(resource.name, resource.nameLength);
        if (!name.starts_with("gui/") || !name.ends_with(".rml"))
            continue;
        const std::string text(reinterpret_cast<const char*>(resource.data), resource.size);
        for (std::sregex_iterator it(text.begin(), text.end(), attribute), end; it != end; ++it) {
            const std::string expression = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
            std::size_t start = 0;
            while (start <= expression.size()) {
                const auto stop = std::min(expression.find(';', start), expression.size());
                std::smatch called;
                const std::string part = expression.substr(start, stop - start);
                if (std::regex_search(part, called, statement))
                    names.insert(called[1].str());
                start = stop + 1;
            }
        }
    }
    return names;
}

class BinderEventsTest : public BinderEventsFixture {};

TEST_F(BinderEventsTest, EveryCallbackIsBoundOnceAndTheDocumentsCallOnlyBoundNames)
{
    ASSERT_EQ(binderCallbackNames().size(), 59u);
    const auto noop = [](Rml::DataModelHandle, Rml::Event&, const Rml::VariantList&) {};
    auto model = engine.GetContext().GetDataModel("ProductsService");
    for (const auto& name : binderCallbackNames())
        EXPECT_FALSE(model.BindEventCallback(name, noop)) << name << " is not bound yet";
    EXPECT_TRUE(model.BindEventCallback("notACallbackOfTheBinder", noop));
    // The binder checks at construction that it bound every callback and subscribed every reaction.
    EXPECT_THAT(checks(), IsEmpty());

    const auto called = documentCallbackNames();
    EXPECT_THAT(called, Contains("productInspectShowMissingAssets")); // the scan reads the documents
    const std::set<std::string> bound(binderCallbackNames().begin(), binderCallbackNames().end());
    for (const auto& name : called)
        EXPECT_TRUE(bound.contains(name)) << name << " is called by a document but not bound";
}

TEST_F(BinderEventsTest, ArgumentsAreConvertedOrTheCallIsIgnored)
{
    int parentClicks = 0;
    ASSERT_TRUE(binder().bindEventCallbackForTest(
        "parentClicked", [&](Rml::DataModelHandle, Rml::Event&, const Rml::VariantList&) { ++parentClicks; }));

    Rml::ElementDocument* doc = load(R"rml(
        <p id="toggle" data-event-click="toggleSortOrder()">t</p>
        <p id="sortByText" data-event-click="setSortBy('2')">n</p>
        <p id="sortByWord" data-event-click="setSortBy('x')">x</p>
        <p id="refreshWithArgument" data-event-click="refreshProducts(1)">r</p>
        <p id="refresh" data-event-click="refreshProducts()">r</p>
        <p id="plainPartner" data-event-click="setTargetPartner(5)">p</p>
        <p id="doNotAskAgain" data-event-click="toggleConfirmDoNoAskAgain()">d</p>
        <div data-event-click="parentClicked()"><p id="selectedOnly" data-event-click="actionItemsSelectedOnly">s</p><p id="menuItem">m</p></div>)rml");
    ASSERT_NE(doc, nullptr);
    using Check = std::function<void()>;
    struct Case {
        const char* name;
        Check before;
        const char* id;
        Check after;
    };
    const auto order = [&] { return service().getProductOrderBy(); };
    const Case cases[] = {
        {"no order: Release Date, descending", [&] { service().clearProductOrderBy(); }, "toggle",
         [&] { EXPECT_EQ(order(), (ProductOrderBy{ProductSortableParameter::kReleaseDate, true})); }},
        {"'2' sorts by Name, the direction stays", nullptr, "sortByText",
         [&] { EXPECT_EQ(order(), (ProductOrderBy{ProductSortableParameter::kName, true})); }},
        {"'x' sorts by key 0", nullptr, "sortByWord",
         [&] { EXPECT_EQ(order(), (ProductOrderBy{ProductSortableParameter::kReleaseDate, true})); }},
        {"a plain callback with an argument does nothing", [&] { log.clear(); }, "refreshWithArgument",
         [&] { EXPECT_THAT(failedChecks(log), IsEmpty()); }},
        {"without it the facade is called", [&] { log.clear(); }, "refresh",
         [&] { EXPECT_THAT(failedChecks(log), ElementsAre("m_isinitialized")); }},
        {"a plain number is partner 0, which selects nothing", [&] { log.clear(); }, "plainPartner",
         [&] {
             EXPECT_THAT(checks(), ElementsAre("false"));
             EXPECT_EQ(service().getTargetPartnerId(), PartnerId{1});
         }},
        {"no confirmation: nothing to tick", nullptr, "doNotAskAgain",
         [&] { EXPECT_EQ(shown().size("confirmAlerts"), 0u); }},
        {"one confirmation: its box flips",
         [&] {
             AlertDetails details;
             details.title = "Question";
             details.yesCallback = [](auto, auto) {};
             binder().requestConfirmation(details);
         },
         "doNotAskAgain",
         [&] {
             ASSERT_EQ(shown().size("confirmAlerts"), 1u);
             EXPECT_TRUE(shown().is("confirmAlerts[0].doNotAskAgain"));
         }},
        {"nothing selected: the scope stays, the click stops", nullptr, "selectedOnly",
         [&] {
             EXPECT_FALSE(shown().is("multiSelection.isSelectedOnly"));
             EXPECT_EQ(parentClicks, 0);
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.before)
            testCase.before();
        click(doc, testCase.id);
        testCase.after();
    }
    // The control for the propagation: another click inside the menu reaches its listener.
    click(doc, "menuItem");
    EXPECT_EQ(parentClicks, 1);
}

TEST_F(BinderEventsTest, ModelEventsShowTheirNotificationTexts)
{
    struct Case {
        std::function<void(events::EventBroadcaster&)> publish;
        int key;
    };
    const auto on = []<typename E>(E event) {
        return [event](events::EventBroadcaster& bus) { bus.broadcast(event); };
    };
    const Case cases[] = {
        {on(events::DownloadFailedToFinish{}), 0},
        {on(events::ContentLocationNotFound{}), 2},
        {on(events::DownloadLocationNotFound{}), 3},
        {on(events::LatestVersionRequestFailed{}), 4},
        {on(events::AvailablePartnersRetrievalFailed{}), 5},
        {on(events::PartnerConnectFailed{}), 6},
        {on(events::UserDataRetrievalFailed{}), 7},
        {on(events::ProductsRequestFailed{}), 8},
        {on(events::ProductGroupsRefreshError{}), 8},
        {on(events::AuthorizationSignInFailed{}), 9},
        // A sign-in with the stored session that failed for no refusal of the backend.
        {on(events::RefreshTokenSignInFailed{}), 9},
        {on(events::ProductRemoveFailed{ProductId{3}}), 10},
        {on(events::ContentLocationChangeFailed{}), 11},
        {on(events::DownloadLocationChangeFailed{}), 12},
    };
    Rml::ElementDocument* doc = load(R"rml(<p id="close" data-event-click="notificationClosed(0)">x</p>)rml");
    ASSERT_NE(doc, nullptr);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.key);
        const auto* text = velk::util::model::binder::findNotificationText(testCase.key);
        ASSERT_NE(text, nullptr);
        // Published twice: the toast is shown, so the second one pulses it instead of adding one.
        for (int times = 0; times < 2; ++times) {
            testCase.publish(bus());
            deliver();
        }
        ASSERT_EQ(shown().size("notifications"), 1u);
        EXPECT_EQ(shown().text("notifications[0].tittle"), text->title);
        EXPECT_EQ(shown().text("notifications[0].desc"), velk::util::model::binder::fullDescription(*text));
        click(doc, "close");
        ASSERT_EQ(shown().size("notifications"), 0u);
    }
    EXPECT_THAT(checks(), IsEmpty());
}

TEST_F(BinderEventsTest, EventsPublishedBeforeTheBinderWasBuiltAreNotSeen)
{
    controller.destroyProductsServiceDataBinder();
    bus().broadcast(events::DownloadFailedToFinish{});
    deliver();
    controller.makeProductsServiceDataBinder(&engine.GetContext());
    deliver();
    EXPECT_EQ(shown().size("notifications"), 0u);
    bus().broadcast(events::DownloadFailedToFinish{});
    deliver();
    EXPECT_EQ(shown().size("notifications"), 1u);
}

TEST_F(BinderEventsTest, ANewSearchScrollsTheListToItsStartOnceTheListIsSetUp)
{
    // Before the set-up there is no list: nothing happens.
    bus().broadcast(events::ProductsNewSearchBegin{});
    deliver();

    Rml::ElementDocument* doc = load(R"rml(
        <div id="products-container" style="position: absolute; left: 0px; top: 0px; width: 100px; height: 100px; overflow: hidden;">
            <div id="products-container-cards" style="display: block; height: 1000px; width: 2000px;"></div>
        </div>)rml",
                                 "root");
    ASSERT_NE(doc, nullptr);
    Rml::Element* container = doc->GetElementById("products-container");
    binder().setupDocuments();
    update();
    container->SetScrollTop(300);
    container->SetScrollLeft(300);
    ASSERT_GT(container->GetScrollTop(), 0.0f);
    bus().broadcast(events::ProductsNewSearchBegin{});
    deliver();
    EXPECT_EQ(container->GetScrollTop(), 0.0f);
    EXPECT_EQ(container->GetScrollLeft(), 0.0f);
    binder().clearDocuments();
}

TEST_F(BinderEventsTest, ClosingToastsKeepsThePlacesOfThoseStillShown)
{
    Rml::ElementDocument* doc = load(R"rml(
        <div id="toasts"><p class="toast" data-for="toast : notifications">{{toast.tittle}}</p></div>
        <p id="close0" data-event-click="notificationClosed(0)">0</p>
        <p id="close1" data-event-click="notificationClosed(1)">1</p>
        <p id="close2" data-event-click="notificationClosed(2)">2</p>
        <p id="close9" data-event-click="notificationClosed(9)">9</p>)rml");
    ASSERT_NE(doc, nullptr);
    for (int key : {2, 3, 4})
        binder().displayNotification(key, {"toast " + std::to_string(key), "text"});
    update();
    const auto toasts = [&] {
        Rml::ElementList found;
        doc->GetElementsByClassName(found, "toast");
        return found;
    };
    ASSERT_EQ(toasts().size(), 3u);
    Rml::Element* third = toasts()[2];

    click(doc, "close9"); // out of range: nothing
    EXPECT_EQ(shown().size("notifications"), 3u);
    click(doc, "close1");
    ASSERT_EQ(shown().size("notifications"), 3u);
    ASSERT_EQ(toasts().size(), 3u);
    EXPECT_EQ(toasts()[2], third);
    EXPECT_EQ(onlyText(third), "toast 4");
    click(doc, "close2");
    EXPECT_EQ(shown().size("notifications"), 2u);
    // The list empties only when the toast closed first (1) no longer counts as shown.
    click(doc, "close0");
    EXPECT_EQ(shown().size("notifications"), 0u);
    EXPECT_THAT(toasts(), IsEmpty());
}

TEST_F(BinderEventsTest, CloseOtherMenusLeavesOnlyTheTargetOpen)
{
    Rml::ElementDocument* doc = load(R"rml(
        <div class="filter-dropdown-container open" id="a">a</div>
        <div class="filter-dropdown-container open" id="b">b</div>
        <div class="filter-dropdown-container" id="c">c</div>)rml",
                                 "root");
    ASSERT_NE(doc, nullptr);
    binder().setupDocuments();
    doc->GetElementById("b")->DispatchEvent("closeOtherMenus", Rml::Dictionary());
    EXPECT_FALSE(doc->GetElementById("a")->IsClassSet("open"));
    EXPECT_TRUE(doc->GetElementById("b")->IsClassSet("open"));
    EXPECT_FALSE(doc->GetElementById("c")->IsClassSet("open"));
    binder().clearDocuments();
}

// A click on a drop-down's button opens and closes it; a click in its list closes it, also when
// the item took the focus meanwhile (a dialog it opened), whose blur closed the menu already.
TEST_F(BinderEventsTest, AClickInADropDownsListLeavesItClosed)
{
    Rml::ElementDocument* doc = load(R"rml(
        <div class="filter-dropdown-container" id="menu" tabindex="0" data-event-click="menuOpen" data-event-blur="menuClose">
            <div id="button">b</div>
            <div><p id="item">i</p><p id="plain">p</p></div>
        </div>
        <p id="dialog" tabindex="0">d</p>)rml",
                                 "root");
    ASSERT_NE(doc, nullptr);
    binder().setupDocuments();
    Rml::Element* menu = doc->GetElementById("menu");
    Rml::Element* dialog = doc->GetElementById("dialog");
    velk::util::rml::EventRegisters registers;
    velk::util::rml::addEventRegister(registers, doc->GetElementById("item"), "click",
                                      [dialog](Rml::Event&) { dialog->Focus(); });
    for (const char* item : {"plain", "item"}) {
        SCOPED_TRACE(item);
        click(doc, "button");
        ASSERT_TRUE(menu->IsClassSet("open"));
        click(doc, item);
        EXPECT_FALSE(menu->IsClassSet("open"));
    }
    EXPECT_EQ(engine.GetContext().GetFocusElement(), dialog);
    click(doc, "button");
    EXPECT_TRUE(menu->IsClassSet("open"));
    click(doc, "button");
    EXPECT_FALSE(menu->IsClassSet("open"));
    binder().clearDocuments();
}

// A dialog that opens closes the drop-downs: none stays open behind it, even when the dialog does
// not take the focus from it.
TEST_F(BinderEventsTest, ADialogThatOpensClosesTheDropDowns)
{
    Rml::ElementDocument* doc = load(R"rml(
        <div class="filter-dropdown-container" id="menu" tabindex="0" data-event-click="menuOpen" data-event-blur="menuClose">
            <div id="button">b</div>
            <div><p id="item">i</p></div>
        </div>)rml",
                                 "root");
    ASSERT_NE(doc, nullptr);
    binder().setupDocuments();
    Rml::Element* menu = doc->GetElementById("menu");
    click(doc, "button");
    ASSERT_TRUE(menu->IsClassSet("open"));
    AlertDetails details;
    details.title = "Question";
    details.yesCallback = [](auto, auto) {};
    binder().requestConfirmation(details);
    update();
    EXPECT_FALSE(menu->IsClassSet("open"));
    binder().declineConfirmation();
    update();
    EXPECT_FALSE(menu->IsClassSet("open"));
    binder().clearDocuments();
}

TEST_F(BinderEventsTest, TheContentLocationIsShownLiterallyInTheSetupQuestion)
{
    Rml::ElementDocument* doc = load("<div id='description'></div>");
    ASSERT_NE(doc, nullptr);
    const auto shownPath = [&](const std::string& description) {
        doc->GetElementById("description")->SetInnerRML(description);
        Rml::ElementList spans;
        doc->GetElementsByClassName(spans, "no-word-wrap");
        return spans.size() == 1 ? onlyText(spans[0]) : "<" + std::to_string(spans.size()) + " spans>";
    };
    for (const std::string path : {"/home/u/A & B <b>{{userEmail}}</b>", "/home/u/x\"y'z", "/home/u/</span><p>"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(shownPath(velk::util::model::binder::describeContentLocationSetup(path)), path);
    }

    // Through the event: the selected partner's content location, in a large mark-up question.
    TemporaryDirectory home;
    const auto folder = home.path() / "A & B {{userEmail}}";
    std::filesystem::create_directories(folder);
    service().getCoreService().setupPartners({partner(1)});
    service().setContentLocation(PartnerId{1}, folder.string());
    deliver();
    ASSERT_EQ(service().getContentLocations().at(PartnerId{1}).location, folder.string());

    bus().broadcast(events::NoContentLocationOnStartup{});
    deliver();
    ASSERT_EQ(shown().size("confirmAlerts"), 1u);
    EXPECT_EQ(shown().text("confirmAlerts[0].tittle"), "Setup Content Location");
    EXPECT_EQ(shown().text("confirmAlerts[0].desc"), ""); // the description is mark-up
    EXPECT_TRUE(shown().is("confirmAlerts[0].isLargeAlert"));
    EXPECT_FALSE(shown().is("confirmAlerts[0].isDangerous"));
    EXPECT_EQ(shownPath(shown().text("confirmAlerts[0].descHtml")), folder.string());
}

TEST_F(BinderEventsTest, ChoosersGoThroughTheSeamOneAtATime)
{
    RecordingLauncher launcher;
    TemporaryDirectory chosen;
    bus().broadcast(events::MultipleSelectionFindBrowseForDirectory{});
    bus().broadcast(events::SearchScanAllFindBrowseForDirectory{});
    deliver();
    ASSERT_EQ(launcher.launches.size(), 2u);
    EXPECT_EQ(launcher.launches[0].title, "Find multiple products");
    EXPECT_EQ(launcher.launches[1].title, "Find multiple products");
    // One holder: the second chooser replaced the first, whose result can no longer arrive.
    EXPECT_NE(launcher.launches[0].holder, nullptr);
    EXPECT_EQ(launcher.launches[1].holder, launcher.launches[0].holder);
    EXPECT_FALSE(launcher.deliver(0, juce::File(chosen.path().string())));
    EXPECT_TRUE(launcher.deliver(1, juce::File()));

    // An unknown product opens no chooser.
    bus().broadcast(events::ProductFindBrowseForDirectory{ProductId{99}});
    deliver();
    EXPECT_EQ(launcher.launches.size(), 2u);
}

TEST_F(BinderEventsTest, AnotherInstallLocationReRunsTheActionWithItsOwnCopy)
{
    int yes = 0;
    std::vector<std::pair<bool, std::string>> reruns;
    AlertDetails details;
    details.title = "Download Product";
    details.diskUsage.isBaseLocation = true;
    details.diskUsage.chooserValue = "/current";
    details.yesCallback = [&](auto, auto) { ++yes; };
    details.noCallback = [&](auto, auto) { ++yes; };
    // The re-run requests a new confirmation, which replaces the open one and this closure with it.
    details.diskUsage.locationCallback = [&, keep = std::string(1000, 'x')](
                                             gsl::not_null<ControllerContext*>,
                                             const velk::model::DownloadCustomLocation& location) {
        AlertDetails next;
        next.title = "Download Products";
        next.yesCallback = [](auto, auto) {};
        binder().requestConfirmation(next);
        reruns.emplace_back(location.isParentLocation, location.path + keep.substr(0, 0));
    };
    binder().requestConfirmation(details);

    Rml::ElementDocument* doc = load(R"rml(
        <p id="same" data-event-click="changeDownloadLocation('/current')">s</p>
        <p id="other" data-event-click="changeDownloadLocation('/other')">o</p>)rml");
    ASSERT_NE(doc, nullptr);
    click(doc, "same");
    EXPECT_THAT(reruns, IsEmpty());
    ASSERT_EQ(shown().size("confirmAlerts"), 1u);
    EXPECT_EQ(shown().text("confirmAlerts[0].tittle"), "Download Product");

    click(doc, "other");
    ASSERT_EQ(reruns.size(), 1u);
    EXPECT_EQ(reruns[0], (std::pair<bool, std::string>{true, "/other"}));
    ASSERT_EQ(shown().size("confirmAlerts"), 1u);
    EXPECT_EQ(shown().text("confirmAlerts[0].tittle"), "Download Products");
    // The replaced confirmation's answers were dropped: neither ran, now or at the next frames.
    for (int frame = 0; frame < 3; ++frame)
        controller.runRmlUpdateCallbacks();
    EXPECT_EQ(yes, 0);

    // Without an open confirmation nothing happens.
    binder().declineConfirmation();
    click(doc, "other");
    EXPECT_EQ(reruns.size(), 1u);
}

TEST_F(BinderEventsTest, SignOutAsksFirstAndOnlyYesSignsOut)
{
    bus().broadcast(events::RequestSignOut{});
    deliver();
    ASSERT_EQ(shown().size("confirmAlerts"), 1u);
    EXPECT_EQ(shown().text("confirmAlerts[0].tittle"), "Confirm Logout");
    EXPECT_EQ(shown().text("confirmAlerts[0].desc"), "Are you sure you want to log out?");
    EXPECT_EQ(shown().text("confirmAlerts[0].descHtml"), "");
    EXPECT_EQ(shown().text("confirmAlerts[0].yesBtnText"), "Yes");
    EXPECT_EQ(shown().text("confirmAlerts[0].noBtnText"), "No");
    EXPECT_FALSE(shown().is("confirmAlerts[0].isDangerous"));
    EXPECT_FALSE(shown().is("confirmAlerts[0].isLargeAlert"));

    // "No" runs nothing; "yes" runs its callback two frame steps later.
    Rml::ElementDocument* doc = load(R"rml(
        <p id="no" data-event-click="confirmReply(false); confirmClosed()">n</p>
        <p id="yes" data-event-click="confirmReply(true); confirmClosed()">y</p>)rml");
    ASSERT_NE(doc, nullptr);
    click(doc, "no");
    EXPECT_EQ(shown().size("confirmAlerts"), 0u);
    EXPECT_FALSE(controller.runRmlUpdateCallbacks());
    bus().broadcast(events::RequestSignOut{});
    deliver();
    click(doc, "yes");
    EXPECT_EQ(shown().size("confirmAlerts"), 0u);
    EXPECT_TRUE(controller.runRmlUpdateCallbacks());
}

class BinderSignedInTest : public SignedInBinderFixture {};

TEST_F(BinderSignedInTest, ThePartnerConnectPageOpensOnlyWithAStateAndOnlyOverHttps)
{
    constexpr std::int64_t kPublished = std::int64_t{4} << 32;
    Rml::ElementDocument* doc = load("<p id='connect2' data-event-click='connectToPartner(" +
                                     std::to_string(kPublished + 2) + ")'>2</p><p id='connect1' data-event-click='connectToPartner(" +
                                     std::to_string(kPublished + 1) + ")'>1</p>");
    ASSERT_NE(doc, nullptr);
    // Clicks a connect button and pumps until the binder has handled the partner's connect state.
    const auto connectTo = [&](const char* id, std::int64_t partner) {
        engine->Click(*doc->GetElementById(id));
        const bool answered = pumpMessagesUntil(
            [&] {
                const auto attempt = controller->productsService->getPartnerConnectAttempt();
                return attempt && attempt->partnerId == PartnerId{partner};
            },
            kBackendWait);
        return answered && runQueuedMessages();
    };

    // No connect state yet: the toast, no page.
    controller->getEventBroadcaster()->broadcast(events::PartnerAttemptConnect{});
    controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
    ASSERT_EQ(shown().size("notifications"), 1u);
    EXPECT_EQ(shown().text("notifications[0].tittle"), velk::util::model::binder::findNotificationText(6)->title);

    // A plain http address is not opened.
    plainHttp = true;
    ASSERT_TRUE(connectTo("connect2", 2));
    plainHttp = false;
    ASSERT_TRUE(connectTo("connect1", 1));
    const auto opened = opener.next();
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(opened->size(), 1u);
    const std::string& address = opened->front();
    EXPECT_TRUE(address.starts_with(backend->baseUrl())) << address;
    EXPECT_THAT(queryNames(address), ElementsAre("client_id", "kc_idp_hint", "redirect_uri", "response_type", "state"));
    // The page of partner 1, not the refused one of partner 2.
    const auto& partners = controller->productsService->getAvailablePartners();
    EXPECT_NE(address.find("kc_idp_hint=" + partners[0].authAlias), std::string::npos) << address;
    EXPECT_EQ(shown().size("notifications"), 1u);
}

/** A path as the toasts show it: cut in the middle to one line. */
std::string toastPath(const std::string& path)
{
    return velk::util::text::shortenPathInMiddle(path, velk::util::model::binder::kToastPathCharacters);
}

// A download that fails, and a folder that is refused, say why in their toasts: the server that
// failed or refused, the certificate that is not trusted, the folder that cannot be written and
// the link on the way to the product's folder (named, a long path cut in the middle). A
// "Download Failed" toast still shown takes the cause of each later failure.
TEST_F(BinderSignedInTest, AFailedDownloadAndARefusedFolderNameTheirCause)
{
    namespace fs = std::filesystem;
    auto& service = *controller->productsService;
    const velk::model::ProductData* product = nullptr;
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            for (const auto* candidate : service.getVisibleProducts())
                if (candidate->isOwned && candidate->install.exists == velk::model::ProductExists::kMissing &&
                    !service.isFetchingFromServer())
                    product = candidate;
            return product != nullptr;
        },
        kBackendWait));
    const ProductId id = product->id;
    // Each toast names the product first.
    const std::string named = product->name + (product->variantName ? " - " + *product->variantName : "") + ": ";
    // Only the flows below count: the headless sign-in's own reports are not theirs.
    log.clear();
    const auto version = backend->catalogue().findVersion(product->targetVersionId.value);
    ASSERT_TRUE(version.has_value());
    const auto& package = version->packages.front();
    const std::string downloadFolder = service.getDownloadLocation();
    const std::string installFolder =
        service.downloadProduct(id, std::nullopt, velk::model::DryRun::kYes).installLocation;
    Rml::ElementDocument* doc = load("<p id='close' data-event-click='notificationClosed(0)'>x</p>");
    ASSERT_NE(doc, nullptr);
    // A server whose certificate the service does not trust, handed out as the archives' host.
    std::unique_ptr<velk::localbackend::LocalBackend> untrusted;

    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string description;
    };
    const fs::path archive = fs::path(downloadFolder) / ("tvpack_" + std::to_string(package.id) + "_"
                                                         + std::to_string(package.size) + ".zip");
    const std::vector<Case> cases{
        {"archive failed on the server",
         [&] {
             backend->faults().setRouteStatus(
                 {"/archives/" + std::to_string(package.id) + ".zip", "GET", {}}, 500, 1);
         },
         "The server failed on the download. Please try again later."},
        {"archive refused",
         [&] {
             backend->faults().setRouteStatus(
                 {"/archives/" + std::to_string(package.id) + ".zip", "GET", {}}, 404, 1);
         },
         "The server refused the download. Please try again later."},
        {"archive host's certificate not trusted",
         [&] {
             velk::localbackend::LocalBackendOptions options;
             options.certificateIssuer = velk::localbackend::CertificateIssuer::kUntrustedCa;
             options.serverThreads = 4;
             auto started = velk::localbackend::LocalBackend::start(std::move(options));
             ASSERT_TRUE(started.has_value());
             untrusted = std::move(*started);
             for (const auto& each : version->packages) {
                 const std::string address = "{\"url\": \"" + untrusted->baseUrl() + "/archives/" +
                                             std::to_string(each.id) + ".zip\", \"size\": " +
                                             std::to_string(each.size) + ", \"checksum\": \"0\"}";
                 backend->faults().setRouteResponse(
                     {"/client/api/v2/packages/" + std::to_string(each.id) + "/download", "GET", {}},
                     {200, address, "application/json", {}});
             }
         },
         "The server's certificate is not trusted. Make sure that this device's date and time are correct, or "
         "contact support."},
        {"a folder holding files at the archive's name",
         [&] {
             backend->faults().clear();
             // A folder where the archive is to be written (in place of what an earlier case left),
             // which the download cannot take away without the user's files in it.
             fs::remove(archive);
             fs::create_directories(archive / "taken");
         },
         "Cannot write to " + toastPath(archive) + ". Please validate the Content and Download locations settings."},
        {"a link at the product's folder",
         [&] {
             fs::remove_all(archive);
             fs::create_directories(folder.path() / "elsewhere");
             fs::create_directories(fs::path(installFolder).parent_path());
             fs::create_directory_symlink(folder.path() / "elsewhere", installFolder);
         },
         toastPath(installFolder) + " is a link to another folder, and nothing is installed through links. Replace "
                                    "it with a folder, or choose another location."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.fault();
        ASSERT_TRUE(service.downloadProduct(id, std::nullopt, velk::model::DryRun::kNo).errors.none());
        // The toast of the earlier case stays open: this failure's cause replaces its text.
        EXPECT_TRUE(pumpMessagesUntil(
            [&] {
                return !service.getProductTaskInfo(id).has_value() && shown().size("notifications") != 0 &&
                       shown().text("notifications[0].desc") == named + testCase.description;
            },
            kBackendWait));
        ASSERT_EQ(shown().size("notifications"), 1u);
        EXPECT_EQ(shown().text("notifications[0].tittle"), "Download Failed");
        EXPECT_EQ(shown().text("notifications[0].desc"), named + testCase.description);
    }
    engine->Click(*doc->GetElementById("close"));
    engine->Step(0);
    ASSERT_EQ(shown().size("notifications"), 0u);

    // A read-only folder is refused when it is chosen, and the toast names it.
    const fs::path readOnly = folder.path() / "read-only";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    {
        ScopedPermissionsEnforced enforced;
        ASSERT_TRUE(enforced.isEnforced());
        service.setContentLocation(id.partnerId(), readOnly.string());
        controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
    }
    fs::permissions(readOnly, fs::perms::owner_all);
    EXPECT_NE(service.getContentLocations().at(id.partnerId()).location, readOnly.string());
    ASSERT_EQ(shown().size("notifications"), 1u);
    EXPECT_EQ(shown().text("notifications[0].tittle"), "Invalid Content Location");
    EXPECT_EQ(shown().text("notifications[0].desc"),
              "Cannot write to " + toastPath(readOnly.string()) +
                  ". Make sure that the chosen directory is correct and can be accessed by the file system.");
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

/** The description of the first shown toast of that title; nothing when there is none. */
std::optional<std::string> shownDescription(const ShownModel& shown, std::string_view title)
{
    for (std::size_t i = 0; i < shown.size("notifications"); ++i) {
        const std::string entry = "notifications[" + std::to_string(i) + "]";
        if (shown.text(entry + ".tittle") == title)
            return shown.text(entry + ".desc");
    }
    return std::nullopt;
}

// A product's "Download Failed" toast goes once that product's download succeeds; another
// product's success leaves it.
TEST_F(BinderSignedInTest, AFailedDownloadsToastGoesWhenThatProductSucceeds)
{
    auto& service = *controller->productsService;
    std::vector<ProductId> missing;
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            missing.clear();
            for (const auto* candidate : service.getVisibleProducts())
                if (candidate->isOwned && candidate->install.exists == velk::model::ProductExists::kMissing &&
                    !service.isFetchingFromServer())
                    missing.push_back(candidate->id);
            return missing.size() >= 2;
        },
        kBackendWait));
    // Only the flows below count: the headless sign-in's own reports are not theirs.
    log.clear();
    const auto failOnce = [&](ProductId id) {
        const auto version = backend->catalogue().findVersion(service.getProduct(id)->targetVersionId.value);
        ASSERT_TRUE(version.has_value());
        for (const auto& package : version->packages)
            backend->faults().setRouteStatus({"/archives/" + std::to_string(package.id) + ".zip", "GET", {}}, 404, 1);
    };
    const auto download = [&](ProductId id) {
        ASSERT_TRUE(service.downloadProduct(id, std::nullopt, velk::model::DryRun::kNo).errors.none());
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(id).has_value(); }, kBackendWait));
        runQueuedMessages();
    };
    const auto toastShown = [&] { return shownDescription(shown(), "Download Failed").has_value(); };
    const ProductId first = missing[0];
    const ProductId second = missing[1];

    ASSERT_NO_FATAL_FAILURE(failOnce(first));
    ASSERT_NO_FATAL_FAILURE(download(first));
    ASSERT_TRUE(toastShown());
    // Another product's success: the toast still tells of the first one.
    ASSERT_NO_FATAL_FAILURE(download(second));
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return service.getProduct(second)->install.exists == velk::model::ProductExists::kComplete; }, kBackendWait));
    runQueuedMessages();
    EXPECT_TRUE(toastShown());
    // The first product's success: the toast goes.
    backend->faults().clear();
    ASSERT_NO_FATAL_FAILURE(download(first));
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return service.getProduct(first)->install.exists == velk::model::ProductExists::kComplete; }, kBackendWait));
    runQueuedMessages();
    EXPECT_FALSE(toastShown());
    EXPECT_EQ(shown().size("notifications"), 0u);

    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// A removal refused for a link on the way names the link in its "Removal Error" toast.
TEST_F(BinderSignedInTest, ARemovalRefusedForALinkNamesIt)
{
    namespace fs = std::filesystem;
    auto& service = *controller->productsService;
    const velk::model::ProductData* product = nullptr;
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            for (const auto* candidate : service.getVisibleProducts())
                if (candidate->isOwned && candidate->install.exists == velk::model::ProductExists::kMissing &&
                    !service.isFetchingFromServer())
                    product = candidate;
            return product != nullptr;
        },
        kBackendWait));
    const ProductId id = product->id;
    ASSERT_TRUE(service.downloadProduct(id, std::nullopt, velk::model::DryRun::kNo).errors.none());
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return service.getProduct(id)->install.exists == velk::model::ProductExists::kComplete; }, kBackendWait));
    ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getProductTaskInfo(id).has_value(); }, kBackendWait));
    const fs::path installFolder = *service.getProduct(id)->install.location;
    // The install's marker is written beside the message thread: the folder is replaced once it
    // is there.
    ASSERT_TRUE(pumpMessagesUntil([&] { return fs::is_regular_file(installFolder / ".product_version"); }, kBackendWait));
    fs::rename(installFolder, folder.path() / "elsewhere");
    fs::create_directory_symlink(folder.path() / "elsewhere", installFolder);

    // Only the removal counts: the headless install's own reports are not its.
    log.clear();
    service.removeProduct(id);
    const std::string description = toastPath(installFolder.string()) +
                                    " is a link to another folder, and nothing is removed through links. Replace it "
                                    "with a folder, then remove the product again.";
    EXPECT_TRUE(pumpMessagesUntil(
        [&] {
            return !service.getProductTaskInfo(id).has_value() && shownDescription(shown(), "Removal Error") == description;
        },
        kBackendWait));
    EXPECT_EQ(shownDescription(shown(), "Removal Error"), description);
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// A catalogue request that fails says why in its "Connection Error" toast: an answer that cannot
// be read, a server that failed on its side and a refusal are not blamed on the connection; a
// server that cannot be reached is.
TEST_F(BinderSignedInTest, AFailedProductsRequestNamesItsCause)
{
    using velk::localbackend::CannedResponse;
    using velk::localbackend::RouteMatch;
    const RouteMatch products{"/client/api/v3/productvariants", "GET", {}};
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string description;
    };
    const std::vector<Case> cases{
        {"invalid UTF-8 in the answer",
         [&] {
             backend->faults().setRouteResponse(
                 products, CannedResponse{200, "{\"items\": [\"\xff\xfe\"]}", "application/json", {}});
         },
         "Could not retrieve product data from server. The server's answer could not be read. Please try again "
         "later."},
        {"failed on the server",
         [&] {
             backend->faults().clear();
             backend->faults().setRouteStatus(products, 503);
         },
         "Could not retrieve product data from server. The server failed on the request. Please try again later."},
        {"refused",
         [&] {
             backend->faults().clear();
             backend->faults().setRouteStatus(products, 404);
         },
         "Could not retrieve product data from server. The server refused the request. Please try again later."},
        {"server stopped", [&] { backend->stop(); },
         "Could not retrieve product data from server. Make sure that this device is connected to the internet."},
    };
    auto& service = *controller->productsService;
    Rml::ElementDocument* closer = load(R"rml(<p id="close" data-event-click="notificationClosed(0)">x</p>)rml");
    ASSERT_NE(closer, nullptr);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_TRUE(pumpMessagesUntil([&] { return !service.isFetchingFromServer(); }, kBackendWait));
        // The toasts of the case before are closed as a user would.
        for (int toasts = 0; toasts < 20 && shown().size("notifications") > 0; ++toasts) {
            engine->Click(*closer->GetElementById("close"));
            engine->Step(0);
        }
        testCase.fault();
        service.refreshAllProducts();
        ASSERT_TRUE(
            pumpMessagesUntil([&] { return shownDescription(shown(), "Connection Error").has_value(); }, kBackendWait));
        EXPECT_EQ(shownDescription(shown(), "Connection Error"), testCase.description);
        EXPECT_EQ(shown().text("notifications[0].tittle"), "Connection Error");
    }
}

// The products' "Connection Error" toast of a failed search goes once a search is read; one that
// also tells of another failed catalogue request (here a page of the list) stays until closed.
TEST_F(BinderSignedInTest, AFailedSearchsToastGoesOnceASearchIsRead)
{
    using velk::localbackend::RouteMatch;
    const RouteMatch products{"/client/api/v3/productvariants", "GET", {}};
    auto& service = *controller->productsService;
    const auto searchRead = [&] {
        return pumpMessagesUntil(
            [&] { return !service.isFetchingFromServer() && !service.getProductsSize().isSearchFailed; },
            kBackendWait);
    };
    const auto searchFails = [&] {
        backend->faults().setRouteStatus(products, 503);
        service.refreshAllProducts();
        const bool failed = pumpMessagesUntil(
            [&] {
                return service.getProductsSize().isSearchFailed && !service.isFetchingFromServer() &&
                       shownDescription(shown(), "Connection Error");
            },
            kBackendWait);
        backend->faults().clear();
        return failed;
    };
    ASSERT_TRUE(searchRead());

    ASSERT_TRUE(searchFails());
    service.retrySearch();
    ASSERT_TRUE(searchRead());
    runQueuedMessages();
    EXPECT_EQ(shownDescription(shown(), "Connection Error"), std::nullopt);
    EXPECT_EQ(shown().size("notifications"), 0u);

    // A failed request under a read list (a later page, the owned products), then a failed search,
    // shown as one toast: the read search leaves it.
    controller->getEventBroadcaster()->broadcast(events::ProductsRequestFailed{});
    controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
    ASSERT_TRUE(shownDescription(shown(), "Connection Error").has_value());
    ASSERT_TRUE(searchFails());
    EXPECT_EQ(shown().size("notifications"), 1u);
    service.retrySearch();
    ASSERT_TRUE(searchRead());
    runQueuedMessages();
    EXPECT_TRUE(shownDescription(shown(), "Connection Error").has_value());
}

class BinderStartupTest : public BackendBinderFixture {};

// A start that fails says why in its toasts: a server that cannot be reached, one that does not
// accept the program's client id (titled as the refusal it is) or refuses the request, one that
// fails on its side (a 5xx: try again, no refusal), an answer that cannot be read.
TEST_F(BinderStartupTest, AFailedStartNamesItsCause)
{
    using velk::localbackend::CannedResponse;
    using velk::localbackend::LocalBackend;
    using velk::localbackend::RouteMatch;
    const RouteMatch clientDetails{"/client/api/v3/clientdetails", "GET", {}};
    struct Case {
        const char* name;
        std::function<void(LocalBackend&)> fault;
        std::optional<std::string> clientId;
        std::string title;
        std::string description;
    };
    const std::vector<Case> cases{
        {"unknown client id", {}, "someone-else", "Refused by the Server",
         "Couldn't retrieve the latest version details. The server refused the request: it may not accept this "
         "program's client. Please contact support."},
        {"invalid UTF-8 in the client details",
         [&](LocalBackend& server) {
             server.faults().setRouteResponse(
                 clientDetails,
                 CannedResponse{200, "{\"currentVersion\": \"1.0.0\xc3\x28\"}", "application/json", {}});
         },
         std::nullopt, "Failed Check for Updates",
         "Couldn't retrieve the latest version details. The server's answer could not be read. Please try again "
         "later."},
        {"client details failed on the server",
         [&](LocalBackend& server) { server.faults().setRouteStatus(clientDetails, 500); }, std::nullopt,
         "Failed Check for Updates",
         "Couldn't retrieve the latest version details. The server failed on the request. Please try again later."},
        {"partners failed on the server",
         [](LocalBackend& server) { server.faults().setRouteStatus({"/client/api/v3/partners", "GET", {}}, 500); },
         std::nullopt, "Product Providers Error",
         "Couldn't retrieve product providers information. The server failed on the request. Please try again "
         "later."},
        {"partners refused",
         [](LocalBackend& server) { server.faults().setRouteStatus({"/client/api/v3/partners", "GET", {}}, 404); },
         std::nullopt, "Product Providers Error",
         "Couldn't retrieve product providers information. The server refused the request. Please try again "
         "later."},
        {"server stopped", [](LocalBackend& server) { server.stop(); }, std::nullopt, "Failed Check for Updates",
         "Couldn't retrieve the latest version details. Cannot reach the server. Make sure that this device is "
         "connected to the internet."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        makeBinder(testCase.fault, testCase.clientId);
        ASSERT_TRUE(controller);
        log.clear();
        controller->productsService->initialize();
        ASSERT_TRUE(
            pumpMessagesUntil([&] { return shownDescription(shown(), testCase.title).has_value(); }, kBackendWait));
        EXPECT_EQ(shownDescription(shown(), testCase.title), testCase.description);
        // The open screen is not set up here: only its state update reports the missing view.
        EXPECT_THAT(failedChecks(log), Each(Eq("targetElement != nullptr")));
    }
}

// A start whose stored session the backend refuses (a backend that no longer knows it) returns to
// the open screen saying that the session has ended.
TEST_F(BinderStartupTest, AStoredSessionTheBackendRefusesSaysThatItEnded)
{
    // A first run signs in; its session is stored in the settings file.
    makeBinder();
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return controller->productsService->hasRefreshToken(); }, kBackendWait));

    // The next start meets a backend that keeps no session of the first one.
    makeBinder();
    ASSERT_TRUE(controller);
    controller->productsService->initialize();
    ASSERT_TRUE(pumpMessagesUntil([&] { return shownDescription(shown(), "Session Ended").has_value(); }, kBackendWait));
    EXPECT_EQ(shownDescription(shown(), "Session Ended"), "Your session has ended. Please log in again.");
    EXPECT_EQ(shown().size("notifications"), 1u);
}

// "Selected only" scans only while something is selected: a selection emptied after the scope was
// chosen (its event not delivered yet) asks for no folder.
TEST_F(BinderSignedInTest, AScanOfAnEmptiedSelectionAsksForNothing)
{
    auto& service = *controller->productsService;
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return !service.getVisibleProducts().empty() && !service.isFetchingFromServer(); }, kBackendWait));
    runQueuedMessages();
    RecordingLauncher launcher;
    int scanRequests = 0;
    events::EventSubscriber listener(controller->getEventBroadcaster());
    listener.subscribe<events::MultipleSelectionFindBrowseForDirectory>([&](auto) { ++scanRequests; });
    listener.subscribe<events::SearchScanAllFindBrowseForDirectory>([&](auto) { ++scanRequests; });
    Rml::ElementDocument* doc = load(R"rml(
        <p id="selectedOnly" data-event-click="actionItemsSelectedOnly">s</p>
        <p id="scan" data-event-click="performScanRequestAction()">s</p>)rml");
    ASSERT_NE(doc, nullptr);

    service.select(service.getVisibleProducts().front()->id);
    ASSERT_TRUE(service.hasSelection());
    engine->Click(*doc->GetElementById("selectedOnly"));
    ASSERT_TRUE(shown().is("multiSelection.isSelectedOnly"));
    service.deselectAll();
    engine->Click(*doc->GetElementById("scan"));
    controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
    EXPECT_EQ(scanRequests, 0);
    EXPECT_THAT(launcher.launches, IsEmpty());
}

// The action menu's flags of a complete list read its products: the events of one delivery read
// them once, not once an event.
TEST_F(BinderSignedInTest, ABurstOfEventsReadsTheListsActionFlagsOnce)
{
    auto& service = *controller->productsService;
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            return service.isProductListComplete() && !service.getListedProducts().empty()
                   && !service.isFetchingFromServer();
        },
        kBackendWait));
    runQueuedMessages();
    shown().is("multiSelection.canDownload");
    const std::size_t listed = service.getListedProducts().size();
    const auto reads = [&] { return controller->getProductsServiceDataBinder()->actionFlagProductReads(); };
    const std::size_t before = reads();
    constexpr int kEvents = 20;
    auto& bus = *controller->getEventBroadcaster();
    for (int i = 0; i < kEvents; ++i) {
        bus.broadcast(events::ProductTasksChanged{});
        bus.broadcast(events::SelectionChanged{});
    }
    bus.handleUpdateNowIfNeeded();
    EXPECT_GE(reads() - before, 1u);
    EXPECT_LE(reads() - before, listed) << listed << " products listed";
}

TEST_F(BinderSignedInTest, APartnerWithoutAccountIsOfferedForConnectionAndNotSelected)
{
    constexpr std::int64_t kPublished = std::int64_t{4} << 32;
    auto& service = *controller->productsService;
    const auto target = service.getTargetPartnerId();
    Rml::ElementDocument* doc =
        load("<p id='select3' data-event-click='setTargetPartner(" + std::to_string(kPublished + 3) + ")'>3</p>");
    ASSERT_NE(doc, nullptr);
    log.clear();
    engine->Click(*doc->GetElementById("select3"));
    EXPECT_EQ(service.getTargetPartnerId(), target);
    ASSERT_EQ(shown().size("connectRequests"), 1u);
    EXPECT_EQ(shown().text("connectRequests[0].id"), std::to_string(kPublished + 3));
    EXPECT_THAT(failedChecks(log), IsEmpty());
}

// The connect request is a dialog too: it takes the keyboard and disables the menu bar's
// commands; Return connects as its button does, Escape closes it as its close icon does.
TEST_F(BinderSignedInTest, ReturnAndEscapeAnswerTheConnectRequestAsItsButtonsDo)
{
    constexpr std::int64_t kPublished = std::int64_t{4} << 32;
    auto& service = *controller->productsService;
    Rml::ElementDocument* connect = engine->LoadFile("gui/connect.rml");
    ASSERT_NE(connect, nullptr);
    Rml::ElementDocument* doc =
        load("<p id='select3' data-event-click='setTargetPartner(" + std::to_string(kPublished + 3) + ")'>3</p>");
    ASSERT_NE(doc, nullptr);
    Rml::Context& context = engine->GetContext();
    const auto signOutEnabled = [&] {
        juce::ApplicationCommandTarget* target = controller->commandManager.getFirstCommandTarget(1);
        juce::ApplicationCommandInfo info(1);
        if (target != nullptr)
            target->getCommandInfo(1, info);
        return target != nullptr && (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    };
    ASSERT_NE(doc->GetElementById("select3"), nullptr);
    ASSERT_TRUE(doc->GetElementById("select3")->Focus());
    engine->Click(*doc->GetElementById("select3"));
    ASSERT_EQ(shown().size("connectRequests"), 1u);
    engine->Step(1.0); // slid in
    Rml::ElementList panels;
    connect->GetElementsByClassName(panels, "connect-request-panel");
    ASSERT_EQ(panels.size(), 1u);
    ASSERT_NE(context.GetFocusElement(), nullptr);
    EXPECT_EQ(context.GetFocusElement()->GetOwnerDocument(), connect);
    EXPECT_FALSE(signOutEnabled());

    EXPECT_FALSE(context.ProcessKeyDown(Rml::Input::KI_RETURN, 0));
    EXPECT_TRUE(pumpMessagesUntil(
        [&] {
            const auto attempt = service.getPartnerConnectAttempt();
            return attempt && attempt->partnerId == PartnerId{3};
        },
        kBackendWait));
    EXPECT_EQ(shown().size("connectRequests"), 1u); // connecting leaves it open
    // The location question of the first catalogue shown may have come meanwhile (no document
    // shows it here): it is answered, so that only the connect request is left.
    controller->declineConfirmation();

    EXPECT_FALSE(context.ProcessKeyDown(Rml::Input::KI_ESCAPE, 0));
    EXPECT_TRUE(panels.front()->HasAttribute("close"));
    engine->Step(0);
    engine->Step(1.0); // slid out: its "hide" clears the request
    EXPECT_EQ(shown().size("connectRequests"), 0u);
    EXPECT_EQ(context.GetFocusElement(), doc->GetElementById("select3"));
    // The user is signed in: with the dialog gone, Sign Out is enabled again.
    EXPECT_TRUE(signOutEnabled());
}

TEST_F(BinderSignedInTest, InspectorReactionsFollowOnlyTheEventsProduct)
{
    auto& service = *controller->productsService;
    ASSERT_TRUE(pumpMessagesUntil([&] { return service.getListedProducts().size() >= 3; }, kBackendWait));
    const auto listed = service.getListedProducts();
    const ProductId first = listed[0], second = listed[1], third = listed[2];
    const auto deliver = [&] { controller->getEventBroadcaster()->handleUpdateNowIfNeeded(); };
    runQueuedMessages();
    controller->getEventBroadcaster()->broadcast(events::ProductInspect{first});
    deliver();
    const auto inspectedId = [&] { return shown().text("productInspect.value.product.id"); };
    const auto id = [](ProductId product) { return std::to_string(product.value); };
    ASSERT_TRUE(shown().is("productInspect.hasValue"));
    EXPECT_EQ(inspectedId(), id(first));
    const auto model = engine->GetContext().GetDataModel("ProductsService").GetModelHandle();

    // Another product's task: nothing changes, nothing is marked.
    controller->getEventBroadcaster()->broadcast(events::ProductTaskChanged{second});
    deliver();
    EXPECT_FALSE(model.IsVariableDirty("productInspect"));
    EXPECT_EQ(inspectedId(), id(first));

    // Missing contents of another product: the inspector switches to it, asking to show what is
    // missing; a product that is not installed has nothing missing, so the list shows everything.
    controller->getEventBroadcaster()->broadcast(events::ProductInspectMissingContents{second});
    deliver();
    EXPECT_TRUE(shown().is("productInspect.hasValue"));
    EXPECT_EQ(inspectedId(), id(second));
    EXPECT_FALSE(shown().is("productInspect.value.hasMissing"));
    EXPECT_FALSE(shown().is("productInspect.value.showMissing"));
    controller->getEventBroadcaster()->broadcast(events::ProductInspect{third});
    deliver();
    EXPECT_EQ(inspectedId(), id(third));
    EXPECT_FALSE(shown().is("productInspect.value.showMissing"));
}

} // namespace
} // namespace tovlin::test
