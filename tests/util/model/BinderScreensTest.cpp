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

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velk::util::model::binder::SettingsTab;

class BinderScreensTest : public ::testing::Test, public BinderFixture {
protected:
    Rml::Element* byId(const char* body, const char* id) { return document(body)->GetElementById(id); }
    std::string display(Rml::Element* element) { return element->GetProperty("display")->ToString(); }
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
    makeBinderAndDocuments(screenHandlers());
    Rml::Element* login = byId("open-screen", "login-btn");
    Rml::Element* panel = byId("open-screen", "partner-login-panel");
    Rml::Element* view = byId("open-screen", "open-screen-view");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(onlyText(byId("open-screen", "version")), "V1.0.0");

    struct Case {
        void (BinderFixture::State::*show)();
        bool ready, loading, disabled;
    };
    const Case cases[] = {
        {&State::showLoadingOpenScreen, false, true, false},
        {&State::showReadyOpenScreen, true, false, true},
        {&State::showDisabledOpenScreen, false, false, false},
    };
    for (const auto& c : cases) {
        (state().*c.show)();
        update();
        EXPECT_EQ(state().openScreenReady, c.ready);
        EXPECT_EQ(login->IsClassSet("loading"), c.loading);
        EXPECT_EQ(login->IsClassSet("disabled"), c.disabled);
        EXPECT_EQ(display(panel), c.ready ? "block" : "none");
        EXPECT_EQ(view->IsClassSet("ready"), c.ready);
    }

    state().hideOpenScreen();
    EXPECT_EQ(byId("open-screen", "open-screen-view"), nullptr);
    state().showOpenScreen();
    EXPECT_EQ(byId("open-screen", "open-screen-view"), view);
    EXPECT_TRUE(view->IsClassSet("loading") || login->IsClassSet("loading")); // not ready: loading again
    EXPECT_THAT(windowSizes, ElementsAre(std::tuple(true, 1200, 900), std::tuple(false, 900, 500)));

    // A reload while signed in keeps the product list visible: the new view is detached at once.
    state().hideOpenScreen();
    reloadDocuments();
    EXPECT_EQ(byId("open-screen", "open-screen-view"), nullptr);
    EXPECT_NE(state().openScreenView.get(), nullptr);
    // Signed out while the documents were away: the next set-up keeps the open screen.
    controller->clearDocumentsOnProductsServiceDataBinder();
    state().showOpenScreen();
    reloadDocuments();
    EXPECT_NE(byId("open-screen", "open-screen-view"), nullptr);
    EXPECT_THAT(failedChecks(log), ::testing::IsEmpty());
}

TEST_F(BinderScreensTest, ServiceEventsSizeTheWindowWhetherOrNotTheOpenScreenIsShown)
{
    namespace events = velk::model::events;
    auto& bus = *controller->getEventBroadcaster();
    // Signed out before the documents are set up: the open screen's window; the set-up shows it.
    controller->makeProductsServiceDataBinder(&engine->GetContext());
    bus.broadcast(events::DidSignOut{});
    ASSERT_TRUE(runQueuedMessages());
    EXPECT_THAT(windowSizes, ElementsAre(std::tuple(false, 900, 500)));
    loadAndSetUpDocuments();
    EXPECT_NE(byId("open-screen", "open-screen-view"), nullptr);

    // Started with the open screen's view already detached: the products' window all the same.
    state().hideOpenScreen();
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
    makeBinderAndDocuments(screenHandlers());
    ASSERT_TRUE(startService());
    state().updatePartnersDetails(true);
    state().showReadyOpenScreen();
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

TEST_F(BinderScreensTest, ReleaseNotesAndTheUpdatePanelComeFromTheLatestVersion)
{
    serveLatestVersion("9.0.0", true,
                       "Keeps _word_ and <b>x</b>\n\n<div data-event-click=\"signOut()\">inert</div>\n\n"
                       "<img src=\"/etc/passwd\">\n");
    makeBinderAndDocuments(screenHandlers());
    ASSERT_TRUE(startService());
    state().updateAppVersionUpToDate(true);
    state().updateAppUpdateDetails(true);
    state().openSettings(SettingsTab::kVersionTab);
    update();
    EXPECT_FALSE(state().data.isAppVersionUptoDate);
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
    state().updateAppVersionUpToDate(true);
    state().updateAppUpdateDetails(true);
    EXPECT_FALSE(state().data.isAppVersionUptoDate);
    EXPECT_EQ(display(byId("open-screen", "update-app-panel")), "none");
}

TEST_F(BinderScreensTest, DropDownsSettingsAndInspectorViews)
{
    makeBinderAndDocuments(screenHandlers());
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

    // The status tab closes a shown inspector first.
    state().data.productInspectVisible = true;
    state().openSettings(SettingsTab::kStatusTab);
    EXPECT_FALSE(state().data.productInspectVisible);
    EXPECT_TRUE(state().data.settingsStatusTabVisible);
    EXPECT_FALSE(state().data.settingsMainTabVisible);
    EXPECT_TRUE(state().data.settingsVisible);

    // The view slides in over 0.45 s and, after sliding out, clears itself through "hide".
    update();
    engine->Step(0.44);
    EXPECT_EQ(calls["stackedViewTransitionEnd"], 0);
    engine->Step(0.02);
    EXPECT_EQ(calls["stackedViewTransitionEnd"], 1);
    EXPECT_TRUE(state().data.settingsReady);
    state().closeSettings();
    update();
    engine->Step(0.44);
    EXPECT_EQ(calls["clearSettings"], 0);
    engine->Step(0.02);
    EXPECT_EQ(calls["clearSettings"], 1);
    EXPECT_FALSE(state().data.settingsReady);
    EXPECT_TRUE(state().data.settingsMainTabVisible);
    EXPECT_FALSE(state().data.settingsStatusTabVisible);

    // Another tab value shows none of the four.
    log.clear();
    state().openSettings(static_cast<SettingsTab>(7));
    EXPECT_THAT(failedChecks(log), ElementsAre("false"));
    EXPECT_FALSE(state().data.settingsMainTabVisible || state().data.settingsVersionTabVisible
                 || state().data.settingsStatusTabVisible || state().data.settingsAccountTabVisible);
}

TEST_F(BinderScreensTest, TheSortMenuMarksTheKeyInUseAndOnlyIt)
{
    makeBinderAndDocuments(screenHandlers());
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
        state().data.sortBy = state().data.sortByList.at(key);
        state().markDirty("sortBy");
        update();
        for (std::size_t other = 0; other < items.size(); ++other) {
            EXPECT_EQ(items[other]->HasAttribute("checked"), other == key) << names[other];
            if (other != key) {
                EXPECT_NE(background(items[other]), background(items[key])) << names[other];
            }
        }
    }
}

TEST_F(BinderScreensTest, AReloadWhileInspectingShowsTheSameProductWithoutMarking)
{
    makeBinderAndDocuments(screenHandlers());
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return !service().getListedProducts().empty(); }, std::chrono::seconds(30)));
    const auto product = service().getListedProducts().front();
    state().updateProductInspect(false, product, true);
    EXPECT_TRUE(state().data.productInspectVisible);
    update();

    reloadDocuments();
    EXPECT_TRUE(state().data.productInspect.hasValue);
    EXPECT_EQ(state().data.productInspect.value.product.id, product);
    EXPECT_EQ(state().productInspectControlPanel->productId(), product);
    // The new asset table shows the product (its rows, or placeholders while its files are unknown).
    EXPECT_TRUE(state().assetTable->isShowingPlaceholders() || !state().assetTable->entries().empty());
    // Set up again after the reload's update: nothing of the inspector is marked.
    update();
    state().setupProductInspectDocument();
    EXPECT_FALSE(state().dataModelHandle.IsVariableDirty("productInspect"));
    EXPECT_FALSE(state().dataModelHandle.IsVariableDirty("productInspectVisible"));

    // An unknown product empties the inspector and closes it.
    state().updateProductInspect(false, velk::model::ProductId{12345}, true);
    EXPECT_FALSE(state().data.productInspect.hasValue);
    EXPECT_FALSE(state().data.productInspectVisible);
}

} // namespace
} // namespace tovlin::test
