#include "BinderFixture.h"

#include "localbackend/FaultSwitches.h"
#include "localbackend/RouteMatch.h"
#include "model/ProductsService.h"
#include "model/events/EventBroadcaster.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "support/RecordingOpener.h"
#include "util/model/FailedChecks.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/ViewFixture.h"
#include "util/text/Formatters.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace events = velk::model::events;

class BinderScreensTest : public ::testing::Test, public BinderFixture {
protected:
    Rml::Element* byId(const char* body, const char* id) { return document(body)->GetElementById(id); }
    std::string display(Rml::Element* element) { return element->GetProperty("display")->ToString(); }
    /** Makes the documents, signs in on the local backend and opens the inspector of the first
        listed product; that product, or nothing when a step failed. */
    std::optional<velk::model::ProductId> inspectFirstListed()
    {
        makeBinderAndDocuments({}, screenCallbacks());
        if (!startService() || !signIn()
            || !pumpMessagesUntil([&] { return !service().getListedProducts().empty(); }, std::chrono::seconds(30)))
            return std::nullopt;
        const auto product = service().getListedProducts().front();
        publish(events::ProductInspect{product});
        return product;
    }
    /** Serves these partners (id, name, alias) instead of the catalogue's. */
    void servePartners(const std::vector<std::tuple<int, std::string, std::string>>& partners)
    {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [id, name, alias] : partners)
            list.push_back({{"id", id}, {"displayName", name}, {"authAlias", alias},
                            {"iconThumbnailUrl", backend->baseUrl() + "/content/partners/1/icon.png"},
                            {"separateProductsByBrand", true}});
        backend->faults().setRouteResponse({"/client/api/v3/partners", "GET", {}}, {200, list.dump(), "application/json", {}});
    }
    /** Serves client details with this latest version and release notes. */
    void serveLatestVersion(const std::string& version, bool mandatory, const std::string& changelog)
    {
        const nlohmann::json details{{"currentVersion", version}, {"mandatoryUpdate", mandatory},
                                     {"downloadUrl", backend->baseUrl() + "/downloads/setup.exe"},
                                     {"changelog", changelog}, {"authBaseUrl", backend->baseUrl() + "/identity"}};
        backend->faults().setRouteResponse({"/client/api/v3/clientdetails", "GET", {}}, {200, details.dump(), "application/json", {}});
    }
};

TEST_F(BinderScreensTest, OpenScreenStatesAndLeavingAndReturning)
{
    makeBinderAndDocuments({}, screenCallbacks());
    Rml::Element* login = byId("open-screen", "login-btn");
    Rml::Element* panel = byId("open-screen", "partner-login-panel");
    Rml::Element* view = byId("open-screen", "open-screen-view");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(onlyText(byId("open-screen", "version")), "V1.0.0");

    struct Case {
        const char* name;
        std::function<void()> publishEvent;
        bool ready, loading, disabled;
    };
    const Case cases[] = {
        {"signed out, not ready: loading", [&] { publish(events::DidSignOut{}); }, false, true, false},
        {"sign-in page open", [&] { publish(events::OpenSignInPage{}); }, true, false, true},
        {"sign-in page disabled", [&] { publish(events::DisableSignInPage{}); }, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.publishEvent();
        update();
        EXPECT_EQ(login->IsClassSet("loading"), c.loading);
        EXPECT_EQ(login->IsClassSet("disabled"), c.disabled);
        EXPECT_EQ(display(panel), c.ready ? "block" : "none");
        EXPECT_EQ(view->IsClassSet("ready"), c.ready);
    }

    windowSizes.clear();
    publish(events::ProductServiceStarted{});
    EXPECT_EQ(byId("open-screen", "open-screen-view"), nullptr);
    publish(events::DidSignOut{});
    EXPECT_EQ(byId("open-screen", "open-screen-view"), view);
    EXPECT_TRUE(view->IsClassSet("loading") || login->IsClassSet("loading")); // not ready: loading again
    EXPECT_THAT(windowSizes, ElementsAre(std::tuple(true, 1200, 900), std::tuple(false, 900, 500)));

    // A reload while signed in keeps the product list visible: the new view is detached at once,
    // and shown again by the next sign-out.
    publish(events::ProductServiceStarted{});
    reloadDocuments();
    EXPECT_EQ(byId("open-screen", "open-screen-view"), nullptr);
    publish(events::DidSignOut{});
    EXPECT_NE(byId("open-screen", "open-screen-view"), nullptr);
    // Signed out while the documents were away: the next set-up keeps the open screen.
    publish(events::ProductServiceStarted{});
    controller->clearDocumentsOnProductsServiceDataBinder();
    publish(events::DidSignOut{});
    reloadDocuments();
    EXPECT_NE(byId("open-screen", "open-screen-view"), nullptr);
    EXPECT_THAT(failedChecks(log), ::testing::IsEmpty());
}

TEST_F(BinderScreensTest, ServiceEventsSizeTheWindowWhetherOrNotTheOpenScreenIsShown)
{
    auto& bus = *controller->getEventBroadcaster();
    // Signed out before the documents are set up: the open screen's window; the set-up shows it.
    controller->makeProductsServiceDataBinder(&engine->GetContext());
    bus.broadcast(events::DidSignOut{});
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_THAT(windowSizes, ElementsAre(std::tuple(false, 900, 500)));
    loadAndSetUpDocuments();
    EXPECT_NE(byId("open-screen", "open-screen-view"), nullptr);

    // Started with the open screen's view already detached: the products' window all the same.
    publish(events::ProductServiceStarted{});
    windowSizes.clear();
    bus.broadcast(events::ProductServiceStarted{});
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_THAT(windowSizes, ElementsAre(std::tuple(true, 1200, 900)));
    EXPECT_EQ(byId("open-screen", "open-screen-view"), nullptr);
    EXPECT_THAT(failedChecks(log), ::testing::IsEmpty());
}

TEST_F(BinderScreensTest, PartnerRowsShowNamesLiterallyAndOpenTheSignInPage)
{
    servePartners({{1, "Northwind", "northwind"}, {2, "<b>{{userEmail}}</b>", "odd-alias"}, {3, "Third", "third"}});
    makeBinderAndDocuments({}, screenCallbacks());
    ASSERT_TRUE(startService());
    publish(events::AvailablePartnersChanged{});
    publish(events::OpenSignInPage{});
    update();

    Rml::Element* table = byId("open-screen", "partner-btns-table");
    ASSERT_EQ(table->GetNumChildren(), 3);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i)
        names.push_back(onlyText(velk::util::rml::findChildElementById(table->GetChild(i), "partner-name")));
    EXPECT_THAT(names, ElementsAre("Northwind", "<b>{{userEmail}}</b>", "Third"));

    RecordingOpener opener;
    // An address that is not https opens nothing (the next start recorded is the https one).
    const auto signInUrl = settings.computeSignInUrl;
    settings.computeSignInUrl = [](auto...) { return std::string("http://localhost/identity/auth?x=1"); };
    engine->Click(*table->GetChild(1));
    settings.computeSignInUrl = signInUrl;
    engine->Click(*table->GetChild(1));
    const auto started = opener.next();
    ASSERT_TRUE(started.has_value());
    ASSERT_EQ(started->size(), 1u);
    const std::string& url = started->front();
    EXPECT_TRUE(url.starts_with(backend->baseUrl() + "/identity/auth?")) << url;
    EXPECT_THAT(url, HasSubstr("kc_idp_hint=odd-alias"));
    EXPECT_THAT(url, HasSubstr("code_challenge_method=S256"));
    EXPECT_THAT(url, HasSubstr("code_challenge="));
    EXPECT_THAT(url, HasSubstr("state="));
}

// While a partner's sign-in page is open in the browser, the open screen says that the login goes
// on there, until an answer comes (a failed sign-in, or the start that follows a sign-in); a page
// that could not be opened leaves the hint as it was.
TEST_F(BinderScreensTest, TheOpenScreenSaysWhileASignInWaitsForTheBrowser)
{
    servePartners({{1, "Northwind", "northwind"}});
    makeBinderAndDocuments({}, screenCallbacks());
    ASSERT_TRUE(startService());
    publish(events::AvailablePartnersChanged{});
    publish(events::OpenSignInPage{});
    update();
    Rml::Element* panel = byId("open-screen", "partner-login-panel");
    ASSERT_NE(panel, nullptr);
    const auto shownOf = [&](const char* name) {
        update();
        Rml::ElementList found;
        panel->GetElementsByClassName(found, name);
        return !found.empty() && display(found.front()) != "none";
    };
    const auto waiting = [&] { return shownOf("sign-in-waiting") && !shownOf("partner-login-hint"); };
    EXPECT_TRUE(shownOf("partner-login-hint"));
    EXPECT_FALSE(shownOf("sign-in-waiting"));

    RecordingOpener opener;
    Rml::Element* row = byId("open-screen", "partner-btns-table")->GetChild(0);
    const auto signInUrl = settings.computeSignInUrl;
    settings.computeSignInUrl = [](auto...) { return std::string("http://localhost/identity/auth?x=1"); };
    engine->Click(*row);
    EXPECT_FALSE(waiting()) << "nothing was opened";
    settings.computeSignInUrl = signInUrl;
    engine->Click(*row);
    ASSERT_TRUE(opener.next().has_value());
    EXPECT_TRUE(waiting());
    Rml::ElementList notes;
    panel->GetElementsByClassName(notes, "sign-in-waiting");
    EXPECT_EQ(onlyText(notes.at(0)), "Waiting for your login in the browser\u2026");

    publish(events::AuthorizationSignInFailed{});
    EXPECT_FALSE(waiting());
    EXPECT_TRUE(shownOf("partner-login-hint"));

    engine->Click(*row);
    // Each page opened is read, so no opener outlives the test waiting for its reader.
    ASSERT_TRUE(opener.next().has_value());
    EXPECT_TRUE(waiting());
    publish(events::ProductServiceStarted{});
    publish(events::DidSignOut{});
    EXPECT_FALSE(waiting());
}

TEST_F(BinderScreensTest, ReleaseNotesAndTheUpdatePanelComeFromTheLatestVersion)
{
    serveLatestVersion("9.0.0", true,
                       "Keeps _word_ and <b>x</b>\n\n<div data-event-click=\"signOut()\">inert</div>\n\n"
                       "<img src=\"/etc/passwd\">\n");
    makeBinderAndDocuments({}, screenCallbacks());
    ASSERT_TRUE(startService());
    publish(events::IsVersionUpToDateChanged{});
    publish(events::LatestVersionChanged{});
    publish(events::OpenTovlinVersionPage{});
    update();
    EXPECT_FALSE(shown().is("isAppVersionUptoDate"));
    EXPECT_EQ(display(byId("open-screen", "update-app-panel")), "block");

    Rml::ElementList notes;
    document("settings-doc")->GetElementsByClassName(notes, "markdown-parse");
    ASSERT_EQ(notes.size(), 1u);
    const std::string dump = engine->Dump();
    EXPECT_THAT(dump, HasSubstr("_word_"));
    EXPECT_THAT(dump, ::testing::Not(HasSubstr("passwd")));
    // The bold tag stays a tag; the div's text is plain text that calls nothing when clicked.
    Rml::ElementList bold;
    std::function<void(Rml::Element*)> collect = [&](Rml::Element* element) {
        for (int i = 0; i < element->GetNumChildren(); ++i) {
            Rml::Element* child = element->GetChild(i);
            if (child->GetTagName() == "b")
                bold.push_back(child);
            EXPECT_TRUE(child->GetAttributes().empty()) << child->GetTagName();
            EXPECT_NE(child->GetTagName(), "img");
            collect(child);
        }
    };
    collect(notes.front());
    ASSERT_EQ(bold.size(), 1u);
    EXPECT_EQ(onlyText(bold.front()), "x");
    engine->Click(*notes.front());
    update();
    EXPECT_EQ(calls["signOut"], 0);

    // Not mandatory: the panel stays hidden while the application is still out of date.
    backend->faults().clear();
    serveLatestVersion("9.0.0", false, "");
    service().retryInitialize();
    ASSERT_TRUE(pumpMessagesUntil([&] { return service().getLatestVersion() && !service().getLatestVersion()->mandatoryUpdate; },
                                  std::chrono::seconds(30)));
    publish(events::IsVersionUpToDateChanged{});
    publish(events::LatestVersionChanged{});
    EXPECT_FALSE(shown().is("isAppVersionUptoDate"));
    EXPECT_EQ(display(byId("open-screen", "update-app-panel")), "none");
}

TEST_F(BinderScreensTest, DropDownsSettingsAndInspectorViews)
{
    makeBinderAndDocuments({}, screenCallbacks());
    Rml::ElementList menus;
    document("root")->GetElementsByClassName(menus, "filter-dropdown-container");
    ASSERT_GE(menus.size(), 3u);
    Rml::Element* sort = nullptr;
    for (Rml::Element* menu : menus)
        if (menu->IsClassSet("sort-dropdown"))
            sort = menu;
    ASSERT_NE(sort, nullptr);
    sort->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
    EXPECT_TRUE(sort->IsClassSet("open"));
    sort->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
    EXPECT_FALSE(sort->IsClassSet("open"));
    for (Rml::Element* menu : menus)
        menu->SetClass("open", true);
    byId("root", "products-container")->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
    for (Rml::Element* menu : menus)
        EXPECT_FALSE(menu->IsClassSet("open"));
    sort->SetClass("open", true);
    sort->DispatchEvent(Rml::EventId::Blur, Rml::Dictionary());
    EXPECT_FALSE(sort->IsClassSet("open"));

    // The view slides in over 0.45 s and, after sliding out, clears itself through "hide".
    publish(events::OpenStatusPage{});
    EXPECT_TRUE(shown().is("settingsStatusTabVisible"));
    EXPECT_FALSE(shown().is("settingsMainTabVisible"));
    EXPECT_TRUE(shown().is("settingsVisible"));
    engine->Step(0.44);
    EXPECT_EQ(calls["stackedViewTransitionEnd"], 0);
    engine->Step(0.02);
    EXPECT_EQ(calls["stackedViewTransitionEnd"], 1);
    EXPECT_TRUE(shown().is("settingsReady"));
    publish(events::OpenProductsPage{});
    update();
    engine->Step(0.44);
    EXPECT_EQ(calls["clearSettings"], 0);
    engine->Step(0.02);
    EXPECT_EQ(calls["clearSettings"], 1);
    EXPECT_FALSE(shown().is("settingsReady"));
    EXPECT_TRUE(shown().is("settingsMainTabVisible"));
    EXPECT_FALSE(shown().is("settingsStatusTabVisible"));

    // The status tab closes a shown inspector first.
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return !service().getListedProducts().empty(); }, std::chrono::seconds(30)));
    publish(events::ProductInspect{service().getListedProducts().front()});
    ASSERT_TRUE(shown().is("productInspectVisible"));
    publish(events::OpenStatusPage{});
    EXPECT_FALSE(shown().is("productInspectVisible"));
    EXPECT_TRUE(shown().is("settingsStatusTabVisible"));
    EXPECT_TRUE(shown().is("settingsVisible"));
}

TEST_F(BinderScreensTest, TheSortMenuMarksTheKeyInUseAndOnlyIt)
{
    makeBinderAndDocuments({}, screenCallbacks());
    update();
    Rml::ElementList menus;
    document("root")->GetElementsByClassName(menus, "sort-dropdown");
    ASSERT_EQ(menus.size(), 1u);
    // The menu's items, made by its data-for: the list's children that hold a label.
    Rml::ElementList lists;
    menus.front()->GetElementsByClassName(lists, "filter-drop-down");
    ASSERT_EQ(lists.size(), 1u);
    Rml::Element* list = lists.front();
    std::vector<Rml::Element*> items;
    const std::function<void(Rml::Element*)> collect = [&](Rml::Element* parent) {
        for (int i = 0; i < parent->GetNumChildren(); ++i) {
            Rml::Element* child = parent->GetChild(i);
            if (child->GetTagName() == "li" && child->GetNumChildren() > 0)
                items.push_back(child);
            else
                collect(child);
        }
    };
    collect(list);
    ASSERT_EQ(items.size(), 4u);
    const auto background = [](Rml::Element* item) { return item->GetProperty("background-color")->ToString(); };

    const char* const names[] = {"Release Date", "File Size", "Name", "Variant"};
    for (std::size_t key = 0; key < items.size(); ++key) {
        SCOPED_TRACE(names[key]);
        service().setProductOrderBy({static_cast<velk::model::ProductSortableParameter>(key), true});
        controller->getEventBroadcaster()->handleUpdateNowIfNeeded();
        update();
        for (std::size_t other = 0; other < items.size(); ++other) {
            EXPECT_EQ(items[other]->HasAttribute("checked"), other == key) << names[other];
            if (other != key) {
                EXPECT_NE(background(items[other]), background(items[key])) << names[other];
            }
        }
    }
}

/** The inspector's size: the version's installed size, empty until the figures arrive. */
std::string shownSize(const velk::model::ProductData& product)
{
    return product.totalExtractedSize
               ? velk::util::text::formatBytes(velk::model::Bytes{*product.totalExtractedSize}, 1)
               : std::string();
}

TEST_F(BinderScreensTest, AReloadWhileInspectingShowsTheSameProductWithoutMarking)
{
    const auto listed = inspectFirstListed();
    ASSERT_TRUE(listed.has_value());
    const velk::model::ProductId product = *listed;
    EXPECT_TRUE(shown().is("productInspectVisible"));
    update();

    reloadDocuments();
    EXPECT_TRUE(shown().is("productInspect.hasValue"));
    EXPECT_EQ(shown().text("productInspect.value.product.id"), std::to_string(product.value));
    // The new control panel and asset table show the product (the asset table its rows, or
    // placeholders while its files are unknown).
    const velk::model::ProductData* inspected = service().getProduct(product);
    ASSERT_NE(inspected, nullptr);
    EXPECT_EQ(onlyText(byId("product-inspect-document", "size-label")), shownSize(*inspected));
    const int rows = byId("product-inspect-document", "inspect-contents-table")->GetNumChildren();
    if (service().getProductContents(product) != nullptr) {
        EXPECT_GT(rows, 0);
    } else {
        const std::int64_t assets = inspected->totalAssets.value_or(0);
        EXPECT_EQ(rows > 0, assets > 0);
        EXPECT_LE(rows, assets);
    }
    // Set up again after the reload's update: nothing of the inspector is marked.
    update();
    const auto model = engine->GetContext().GetDataModel("ProductsService").GetModelHandle();
    controller->setupDocumentsOnProductsServiceDataBinder();
    EXPECT_FALSE(model.IsVariableDirty("productInspect"));
    EXPECT_FALSE(model.IsVariableDirty("productInspectVisible"));

    // An unknown product empties the inspector and closes it.
    publish(events::ProductInspect{velk::model::ProductId{12345}});
    EXPECT_FALSE(shown().is("productInspect.hasValue"));
    EXPECT_FALSE(shown().is("productInspectVisible"));
}

TEST_F(BinderScreensTest, TheInspectorsPanelFollowsItsProductUntilTheDocumentsAreCleared)
{
    const auto listed = inspectFirstListed();
    ASSERT_TRUE(listed.has_value());
    const velk::model::ProductId product = *listed;
    ASSERT_TRUE(shown().is("productInspectVisible"));
    const velk::model::ProductData* inspected = service().getProduct(product);
    ASSERT_NE(inspected, nullptr);
    const std::string size = shownSize(*inspected);
    Rml::Element* sizeLabel = byId("product-inspect-document", "size-label");
    ASSERT_NE(sizeLabel, nullptr);
    EXPECT_EQ(onlyText(sizeLabel), size);
    // The control panel refreshes on its product's events: a text overwritten comes back.
    const auto panelFollows = [&] {
        sizeLabel->SetInnerText("stale");
        publish(events::ProductImportProgressUpdate{product});
        publish(events::ProductTaskChanged{product});
        return onlyText(sizeLabel) == size;
    };
    EXPECT_TRUE(panelFollows());
    auto& binder = *controller->getProductsServiceDataBinder();

    // With no confirmation open, declining and refreshing the views change nothing.
    binder.declineConfirmation();
    EXPECT_EQ(shown().size("confirmAlerts"), 0u);
    EXPECT_TRUE(binder.refreshProductView());
    EXPECT_TRUE(panelFollows());

    // Cleared, the binder has forgotten the documents' elements and views: the panel follows
    // nothing and a new list puts no card in the old container.
    Rml::Element* cards = byId("root", "products-container-cards");
    ASSERT_NE(cards, nullptr);
    const int cardCount = cards->GetNumChildren();
    controller->clearDocumentsOnProductsServiceDataBinder();
    EXPECT_FALSE(panelFollows());
    EXPECT_EQ(onlyText(sizeLabel), "stale");
    publish(events::ProductsListChanged{});
    update();
    EXPECT_EQ(cards->GetNumChildren(), cardCount);
    EXPECT_TRUE(binder.refreshProductView());

    // The documents closed, the same events and a refresh touch no element.
    for (Rml::ElementDocument* loaded : documents)
        loaded->Close();
    documents.clear();
    update();
    publish(events::ProductImportProgressUpdate{product});
    publish(events::ProductTaskChanged{product});
    publish(events::ProductsListChanged{});
    EXPECT_TRUE(binder.refreshProductView());
    update();
    EXPECT_THAT(failedChecks(log), ::testing::IsEmpty());
}

} // namespace
} // namespace tovlin::test
