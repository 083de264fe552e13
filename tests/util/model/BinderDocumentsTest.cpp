#include "BinderFixture.h"

#include "model/ProductsService.h"
#include "model/events/Events.h"
#include "support/JuceEnvironment.h"
#include "localbackend/FaultSwitches.h"
#include "util/model/AlertDetails.h"
#include "util/model/FailedChecks.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/FileInterface.h"
#include "util/rml/ShownCards.h"
#include "util/rml/ViewFixture.h"

#include <Rml/Context.h>
#include <Rml/Debug.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

namespace tovlin::test {
namespace {

using ::testing::IsEmpty;
using velk::util::model::AlertDetails;
using velk::util::rml::findChildElementById;

class BinderDocumentsTest : public ::testing::Test, public BinderFixture {
protected:
    BinderDocumentsTest() = default;
    explicit BinderDocumentsTest(velk::localbackend::CatalogueOptions catalogue) : BinderFixture({}, catalogue) {}
    bool isDisplayed(Rml::Element* element) { return element->GetProperty("display")->ToString() != "none"; }
    /** The cards (and rows) the product list holds. */
    int productsContainerCardCount()
    {
        update();
        return document("root")->GetElementById("products-container-cards")->GetNumChildren();
    }
    /** The elements of the document with the class, in document order. */
    Rml::ElementList withClass(const char* body, const char* name)
    {
        Rml::ElementList list;
        document(body)->GetElementsByClassName(list, name);
        return list;
    }
    /** The texts the header's count button shows, a blank between them. */
    std::string headerText()
    {
        update();
        std::string text;
        Rml::Element* button = withClass("root", "refresh-items-btn").at(0);
        for (int i = 0; i < button->GetNumChildren(); ++i) {
            Rml::Element* child = button->GetChild(i);
            if (child->GetTagName() == "span" && isDisplayed(child))
                text += (text.empty() ? "" : " ") + onlyText(child);
        }
        return text;
    }
};

TEST_F(BinderDocumentsTest, TheDocumentsLoadCleanlyAndHoldWhatTheBinderLooksUp)
{
    makeBinderAndDocuments();
    EXPECT_THAT(engineWarnings(), IsEmpty());
    ASSERT_EQ(documents.size(), kBinderDocuments.size());
    EXPECT_EQ(documents[4]->GetTitle(), "Connect");

    // Every data-event script of the documents and the template calls only the 59 callbacks.
    const std::set<std::string> callbacks(binderCallbackNames().begin(), binderCallbackNames().end());
    const std::regex attribute(R"re(data-event-[a-z]+="([^"]*)")re");
    const std::regex statement(R"((?:^|;)\s*([A-Za-z_][A-Za-z0-9_]*))");
    auto sources = kBinderDocuments;
    sources.push_back("gui/partner-login-row-template.rml");
    int scripts = 0;
    for (const auto& path : sources) {
        std::string text;
        ASSERT_TRUE(controller->getFileInterface()->LoadFile(path, text)) << path;
        for (std::sregex_iterator it(text.begin(), text.end(), attribute), end; it != end; ++it) {
            const std::string script = (*it)[1];
            ++scripts;
            for (std::sregex_iterator call(script.begin(), script.end(), statement); call != end; ++call)
                EXPECT_TRUE(callbacks.contains((*call)[1])) << path << ": " << script;
        }
    }
    EXPECT_GT(scripts, 60);

    struct Lookup {
        const char* body;
        std::vector<const char*> ids;
    };
    const Lookup lookups[] = {
        {"open-screen", {"open-screen-view", "version", "login-btn", "update-app-panel", "update-app-btn",
                         "partner-login-panel", "partner-btns-table"}},
        {"settings-doc", {"downloadLocationInput", "status-table", "account-partners-table"}},
        {"product-inspect-document", {"inspect-search-container", "search-input", "search-placeholder",
                                      "inspect-contents-table", "product-inspect-control-panel"}},
        {"root", {"tr-header", "subheader-search-container", "product-search-filter", "product-search-placeholder",
                  "subheader-filters-container", "products-container", "products-container-cards",
                  "product-group-table-top", "product-group-clear-btn", "product-group-table-bottom",
                  "product-filter-view-clear-btn"}},
        {"alert", {}},
        {"notifications-overlay", {}},
    };
    for (const auto& lookup : lookups) {
        ASSERT_NE(document(lookup.body), nullptr) << lookup.body;
        for (const char* id : lookup.ids)
            EXPECT_NE(findChildElementById(document(lookup.body), id), nullptr) << lookup.body << " #" << id;
    }
    EXPECT_EQ(findChildElementById(document("root"), "product-search-filter")->GetTagName(), "texteditor");
    for (const auto& [body, name] : std::vector<std::pair<const char*, const char*>>{
             {"root", "filter-dropdown-container"}, {"root", "refresh-items-btn"}, {"root", "actions-btn"},
             {"settings-doc", "stacked-view"}, {"settings-doc", "settings-view"}, {"alert", "alert-container"},
             {"notifications-overlay", "notification-overlay"}})
        EXPECT_FALSE(withClass(body, name).empty()) << body << " ." << name;

    EXPECT_EQ(document("open-screen")->GetElementById("partner-btns-table")->GetNumChildren(), 0);

    // The partner row template gave the binder its prototype with the two parts it fills: each
    // partner's row is one.
    ASSERT_TRUE(startService());
    publish(velk::model::events::AvailablePartnersChanged{});
    Rml::Element* table = document("open-screen")->GetElementById("partner-btns-table");
    ASSERT_GT(table->GetNumChildren(), 0);
    for (int i = 0; i < table->GetNumChildren(); ++i) {
        Rml::Element* row = table->GetChild(i);
        EXPECT_EQ(row->GetTagName(), "tr");
        EXPECT_NE(findChildElementById(row, "partner-thumbnail"), nullptr);
        EXPECT_NE(findChildElementById(row, "partner-name"), nullptr);
    }
}

TEST_F(BinderDocumentsTest, TheSearchTermChangesTheCountAndEmptyListTexts)
{
    makeBinderAndDocuments();
    const auto texts = [&](const char* name) {
        std::vector<std::string> shownTexts;
        for (Rml::Element* element : withClass("root", name))
            if (isDisplayed(element))
                shownTexts.push_back(onlyText(element));
        return shownTexts;
    };
    EXPECT_THAT(texts("products-found"), ::testing::ElementsAre("Products Found"));
    EXPECT_THAT(texts("zero-products-title"), ::testing::ElementsAre("No results found"));
    EXPECT_THAT(texts("search-term"), IsEmpty());

    service().setSearchFilter("<b>term</b>");
    publish(velk::model::events::ProductSearchFilterChanged{});
    update();
    EXPECT_THAT(texts("products-found"), ::testing::ElementsAre("Products Found for"));
    EXPECT_THAT(texts("zero-products-title"), ::testing::ElementsAre("No results found for:"));
    EXPECT_THAT(texts("search-term"), ::testing::ElementsAre("<b>term</b>", "<b>term</b>"));
}

TEST_F(BinderDocumentsTest, TheCountStandsApartFromItsWords)
{
    // The count and its words are flex items, where no white space separates them.
    makeBinderAndDocuments();
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown().number("productsSize") > 0; }, std::chrono::seconds(30)));
    update();
    const auto left = [](Rml::Element* element) { return element->GetAbsoluteOffset(Rml::BoxArea::Border).x; };
    const auto right = [&](Rml::Element* element) {
        return left(element) + element->GetBox().GetSize(Rml::BoxArea::Border).x;
    };
    Rml::Element* count = withClass("root", "products-count").at(0);
    Rml::Element* words = withClass("root", "products-found").at(0);
    ASSERT_EQ(onlyText(count), std::to_string(shown().number("productsSize")));
    EXPECT_GE(left(words) - right(count), 3.0f);

    // The header names a term once its list is in.
    const auto listedFor = [&](const std::string& text) {
        return pumpMessagesUntil(
            [&] { return shown().text("productsSearchText") == text && !service().isFetchingFromServer(); },
            std::chrono::seconds(30));
    };
    service().setSearchFilter("term");
    ASSERT_TRUE(listedFor("term"));
    update();
    Rml::Element* wordsFor = withClass("root", "products-found").at(1);
    Rml::Element* term = withClass("root", "search-term").at(0);
    EXPECT_GE(left(wordsFor) - right(count), 3.0f);
    EXPECT_GE(left(term) - right(wordsFor), 3.0f);

    // A long search text keeps one line and ends in "…" after a whole character (here a word
    // of letters with combining accents).
    service().setSearchFilter("cre\u0300me bru\u0302le\u0301e cre\u0300me bru\u0302le\u0301e cre\u0300me bru\u0302le\u0301e");
    ASSERT_TRUE(listedFor(service().getSearchFilter()));
    update();
    term = withClass("root", "search-term").at(0);
    std::ostringstream layout;
    Rml::Debug::DumpLayout(*term, layout, {.header = false});
    const std::size_t shown = layout.str().find("shown=\"");
    ASSERT_NE(shown, std::string::npos) << layout.str();
    const std::size_t begin = shown + std::string("shown=\"").size();
    const std::string text = layout.str().substr(begin, layout.str().find('"', begin) - begin);
    ASSERT_TRUE(text.ends_with("\u2026")) << text;
    const std::string kept = text.substr(0, text.size() - std::string("\u2026").size());
    EXPECT_TRUE(service().getSearchFilter().starts_with(kept)) << kept;
    // The cut never leaves an accent without its letter: the next character is no combining mark.
    const std::string rest = service().getSearchFilter().substr(kept.size());
    EXPECT_FALSE(rest.starts_with("\u0300") || rest.starts_with("\u0301") || rest.starts_with("\u0302")) << rest;
    EXPECT_LE(term->GetBox().GetSize(Rml::BoxArea::Border).x, 160.0f * engine->GetContext().GetDensityIndependentPixelRatio());
}

// The empty-list texts answer a search that found nothing. A start whose first page could not be
// read shows the connection error's toast and no such text; a readable answer without products
// then shows them.
TEST_F(BinderDocumentsTest, TheEmptyListTextsShowOnlyForAReadableAnswer)
{
    makeBinderAndDocuments();
    const auto bannerShown = [&] {
        update();
        return isDisplayed(withClass("root", "zero-products-banner").at(0));
    };
    const auto connectionError = [&]() -> std::optional<std::string> {
        auto model = shown();
        for (std::size_t i = 0; i < model.size("notifications"); ++i) {
            const std::string entry = "notifications[" + std::to_string(i) + "]";
            if (model.text(entry + ".tittle") == "Connection Error")
                return model.text(entry + ".desc");
        }
        return std::nullopt;
    };
    backend->faults().spoilProductPages(velk::localbackend::ProductPageDefect::kNumbersAsTexts, {}, 1);
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return connectionError() && !service().isFetchingFromServer(); },
                                  std::chrono::seconds(30)));
    EXPECT_EQ(connectionError(), "Could not retrieve product data from server. The server's answer could not be "
                                 "read. Please try again later.");
    EXPECT_EQ(shown().number("productsSize"), 0);
    EXPECT_TRUE(shown().is("productsSearchFailed"));
    EXPECT_FALSE(bannerShown());

    service().setSearchFilter("crimson drum 103");
    publish(velk::model::events::ProductSearchFilterChanged{});
    EXPECT_TRUE(pumpMessagesUntil(bannerShown, std::chrono::seconds(30)));
    EXPECT_EQ(shown().number("productsSize"), 0);
    EXPECT_FALSE(shown().is("productsSearchFailed"));
}

// A list that could not be loaded says so in the header and in the grid, never as a count of 0
// or as "No results found", and its "Try Again" loads it: at a start whose first page cannot be
// read, and after a search whose page cannot be read while the term before it was.
TEST_F(BinderDocumentsTest, AListThatCouldNotBeLoadedSaysSoAndCanBeTriedAgain)
{
    makeBinderAndDocuments({}, {"retrySearch"});
    const auto header = [&] { return headerText(); };
    const auto bannerShown = [&](const char* name) {
        update();
        const auto banners = withClass("root", name);
        return !banners.empty() && isDisplayed(banners.at(0));
    };
    const auto settled = [&] { return !service().isFetchingFromServer(); };
    const auto tryAgain = [&] {
        Rml::Element* retry = withClass("root", "retry-search-btn").at(0);
        EXPECT_FALSE(retry->IsClassSet("disabled"));
        retry->DispatchEvent(Rml::EventId::Click, Rml::Dictionary());
    };

    backend->faults().spoilProductPages(velk::localbackend::ProductPageDefect::kNumbersAsTexts, {}, 1);
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown().is("productsSearchFailed") && settled(); },
                                  std::chrono::seconds(30)));
    EXPECT_EQ(header(), "Products could not be loaded");
    EXPECT_TRUE(bannerShown("products-not-loaded-banner"));
    EXPECT_FALSE(bannerShown("zero-products-banner"));
    EXPECT_TRUE(shown().is("canRetrySearch"));

    tryAgain();
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown().number("productsSize") > 0 && settled(); },
                                  std::chrono::seconds(30)));
    EXPECT_EQ(header(), std::to_string(shown().number("productsSize")) + " Products Found");
    EXPECT_FALSE(bannerShown("products-not-loaded-banner"));
    EXPECT_FALSE(shown().is("canRetrySearch"));

    // The first keystroke's page is read, the next keystroke's is not.
    const std::string name = service().getVisibleProducts().front()->name;
    service().setSearchFilter(name.substr(0, 1));
    ASSERT_TRUE(pumpMessagesUntil(
        [&] {
            return shown().text("searchFilter") == name.substr(0, 1) && settled()
                   && shown().text("productsSearchText") == name.substr(0, 1);
        },
        std::chrono::seconds(30)));
    const auto found = shown().number("productsSize");
    ASSERT_GT(found, 0);
    EXPECT_EQ(header(), std::to_string(found) + " Products Found for " + name.substr(0, 1));
    backend->faults().spoilProductPages(velk::localbackend::ProductPageDefect::kNumbersAsTexts,
                                        {{"textFilter", name.substr(0, 2)}}, 1);
    service().setSearchFilter(name.substr(0, 2));
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown().is("productsSearchFailed") && settled(); },
                                  std::chrono::seconds(30)));
    EXPECT_EQ(header(), "Products could not be loaded for " + name.substr(0, 2));
    EXPECT_EQ(productsContainerCardCount(), 0);
    EXPECT_TRUE(bannerShown("products-not-loaded-banner"));
    EXPECT_FALSE(bannerShown("zero-products-banner"));

    tryAgain();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !shown().is("productsSearchFailed") && settled(); },
                                  std::chrono::seconds(30)));
    EXPECT_EQ(header(), std::to_string(shown().number("productsSize")) + " Products Found for " + name.substr(0, 2));
    EXPECT_GT(productsContainerCardCount(), 0);
}

// The header's count, words and term belong to the list shown. While the search for a typed term
// is out, while the one for a cleared box is out, and while a Refresh runs with a term typed
// meanwhile, it names the list it shows: never the box's term over another list's count, never
// "for" with nothing after it. Each search's first page is held by the backend meanwhile.
TEST_F(BinderDocumentsTest, TheHeaderNamesTheListItShowsWhileASearchIsOut)
{
    makeBinderAndDocuments();
    const velk::localbackend::RouteMatch pages{"/client/api/v3/productvariants", "GET", {}};
    const auto settled = [&] { return !service().isFetchingFromServer() && !service().isRefreshingAllProducts(); };
    const auto count = [&] { return std::to_string(shown().number("productsSize")); };
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown().number("productsSize") > 0 && settled(); },
                                  std::chrono::seconds(30)));
    const std::string all = count();
    const std::string term = service().getVisibleProducts().front()->name.substr(0, 2);

    struct Case {
        const char* name;
        std::string typed;
        bool refresh;
        std::string whileHeld;
        std::string afterwards;
    };
    // "found" stands for the term's count, known once its list is in.
    const Case cases[] = {
        {"a typed term", term, false, all + " Products Found", "found Products Found for " + term},
        {"the box cleared", "", false, "found Products Found for " + term, all + " Products Found"},
        {"a term typed during a Refresh", term, true, all + " Products Found", "found Products Found for " + term},
    };
    std::string found;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto asked = backend->requests().matching(pages).size();
        backend->faults().holdRequests(pages, 1);
        if (c.refresh)
            service().refreshAllProducts();
        service().setSearchFilter(c.typed);
        ASSERT_TRUE(pumpMessagesUntil([&] { return backend->requests().matching(pages).size() > asked; },
                                      std::chrono::seconds(30)));
        // Whatever else the service does meanwhile reaches the documents.
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(runQueuedMessages());
        EXPECT_EQ(shown().text("searchFilter"), c.typed);
        const auto expect = [&](std::string text) {
            if (text.starts_with("found "))
                text.replace(0, 5, found);
            return text;
        };
        EXPECT_EQ(headerText(), expect(c.whileHeld));
        backend->faults().releaseHeldRequests(1);
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                return settled() && service().getProductsSize().searchText == c.typed
                       && shown().text("productsSearchText") == c.typed;
            },
            std::chrono::seconds(30)));
        update();
        if (!c.typed.empty())
            found = count();
        EXPECT_EQ(headerText(), expect(c.afterwards));
    }
}

// Typing in the search box while a term's page is slow: the keystrokes typed meanwhile wait for
// the page out, then only the text in the box is asked for. The header names the list on screen
// throughout and ends on the box's text.
TEST_F(BinderDocumentsTest, KeystrokesTypedWhileASearchIsOutAskOnlyForTheBoxsText)
{
    makeBinderAndDocuments();
    const velk::localbackend::RouteMatch pages{"/client/api/v3/productvariants", "GET", {}};
    const auto settled = [&] { return !service().isFetchingFromServer() && !service().isRefreshingAllProducts(); };
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown().number("productsSize") > 0 && settled(); },
                                  std::chrono::seconds(30)));
    const std::string all = std::to_string(shown().number("productsSize"));
    // Three keystrokes of a name that starts with a word of five letters at least.
    std::string name;
    for (const auto* product : service().getVisibleProducts()) {
        if (name.empty() && product->name.find(' ') >= 5)
            name = product->name;
    }
    ASSERT_FALSE(name.empty());
    const auto asked = [&](const std::string& term) {
        std::size_t count = 0;
        for (const auto& request : backend->requests().matching(pages))
            count += request.queryValue("textFilter") == term ? 1 : 0;
        return count;
    };
    Rml::Element* field = document("root")->GetElementById("product-search-filter");
    ASSERT_NE(field, nullptr);
    const auto type = [&](const std::string& text) {
        field->SetAttribute("value", text);
        field->DispatchEvent(Rml::EventId::Keyup, Rml::Dictionary());
    };

    backend->faults().holdRequests(pages, 1);
    type(name.substr(0, 3));
    ASSERT_TRUE(pumpMessagesUntil([&] { return asked(name.substr(0, 3)) == 1; }, std::chrono::seconds(30)));
    type(name.substr(0, 4));
    type(name.substr(0, 5));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(runQueuedMessages());
    EXPECT_EQ(headerText(), all + " Products Found");
    backend->faults().releaseHeldRequests(1);
    ASSERT_TRUE(pumpMessagesUntil(
        [&] { return settled() && shown().text("productsSearchText") == name.substr(0, 5); },
        std::chrono::seconds(30)));
    EXPECT_EQ(asked(name.substr(0, 4)), 0u);
    EXPECT_EQ(asked(name.substr(0, 5)), 1u);
    EXPECT_EQ(service().getProductsSize().searchText, name.substr(0, 5));
    EXPECT_EQ(shown().text("searchFilter"), name.substr(0, 5));
    EXPECT_EQ(headerText(),
              std::to_string(shown().number("productsSize")) + " Products Found for " + name.substr(0, 5));
}

/** The binder over a catalogue of several pages a partner. */
class BinderPagingTest : public BinderDocumentsTest {
protected:
    BinderPagingTest() : BinderDocumentsTest({.productCount = 1800}) {}
};

// A later page that fails leaves the list cut at the pages before it. Once the fault is gone, the
// cut end asks for the page again when it comes into view again: after a page the backend
// refused, one it sent unreadable and one whose totals no longer fit the list's.
TEST_F(BinderPagingTest, TheEndOfACutListAsksForItsNextPageAgainWhenItComesIntoView)
{
    makeBinderAndDocuments({}, {"productsScroll"});
    const auto settled = [&] { return !service().isFetchingFromServer(); };
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown().number("productsSize") > 0 && settled(); },
                                  std::chrono::seconds(30)));
    Rml::Element* container = document("root")->GetElementById("products-container");
    // A frame step: the engine's update, then the product view's refresh the scroll asked for.
    const auto frame = [&] {
        update();
        controller->runRmlUpdateCallbacks();
        update();
    };
    const auto scrollTo = [&](float top) {
        container->SetScrollTop(top);
        frame();
    };
    const auto scrollToEnd = [&] { scrollTo(container->GetScrollHeight()); };
    // The list's slots (those near the view have their elements in the cards container).
    const auto listed = [&] {
        update();
        return static_cast<int>(controller->getProductsServiceDataBinder()->productSlotCount());
    };
    frame();
    ASSERT_EQ(listed(), 128);

    using velk::localbackend::ProductPageDefect;
    const std::string route = "/client/api/v3/productvariants";
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> faults = {
        {"refused", [&](const std::string& page) { backend->faults().setRouteStatus({route, "GET", {{"pageIndex", page}}}, 503); }},
        {"unreadable",
         [&](const std::string& page) {
             backend->faults().spoilProductPages(ProductPageDefect::kNumbersAsTexts, {{"pageIndex", page}});
         }},
        {"grown totals",
         [&](const std::string& page) {
             backend->faults().spoilProductPages(ProductPageDefect::kTotalGrown, {{"pageIndex", page}});
         }},
    };
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        const int before = listed();
        const std::string page = std::to_string(before / 128);
        const velk::localbackend::RouteMatch pageRoute{route, "GET", {{"pageIndex", page}}};
        const auto asked = backend->requests().matching(pageRoute).size();
        fault(page);
        scrollToEnd();
        ASSERT_TRUE(pumpMessagesUntil(
            [&] { return backend->requests().matching(pageRoute).size() > asked && settled(); },
            std::chrono::seconds(30)));
        ASSERT_TRUE(runQueuedMessages());
        frame();
        ASSERT_EQ(listed(), before);
        // A frame that still fills the view at the end may ask once more while the fault lasts.
        ASSERT_TRUE(pumpMessagesUntil(settled, std::chrono::seconds(30)));
        ASSERT_TRUE(runQueuedMessages());

        // The fault is gone; the user scrolls back and to the cut end again.
        backend->faults().clear();
        scrollTo(0);
        scrollToEnd();
        EXPECT_TRUE(pumpMessagesUntil([&] { return listed() > before && settled(); }, std::chrono::seconds(30)))
            << backend->requests().matching(pageRoute).size() - asked << " requests of page " << page;
        frame();
    }
}

// A sort and a Refresh of a whole list from the window's handles, for a partner without brand
// folders and one with them: the list shows the new order's products, every card the change
// dropped is destroyed within a few frames, and nothing is left half done.
TEST_F(BinderPagingTest, ASortAndARefreshOfAWholeListShowTheNewListAndLetTheOldCardsGo)
{
    makeBinderAndDocuments({}, {"productsScroll", "toggleSortOrder", "refreshProducts", "setTargetPartner"});
    const auto settled = [&] { return !service().isFetchingFromServer() && !service().isRefreshingAllProducts(); };
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown().number("productsSize") > 0 && settled(); },
                                  std::chrono::seconds(30)));
    auto* binder = controller->getProductsServiceDataBinder();
    Rml::Element* container = document("root")->GetElementById("products-container");
    Rml::Element* cards = document("root")->GetElementById("products-container-cards");
    const auto frame = [&] {
        update();
        controller->runRmlUpdateCallbacks();
        update();
    };
    const auto settle = [&] {
        ASSERT_TRUE(pumpMessagesUntil(settled, std::chrono::seconds(30)));
        ASSERT_TRUE(runQueuedMessages());
        for (int i = 0; i < 8 && binder->retiredProductCardCount() > 0; ++i)
            frame();
        frame();
    };
    // The title the first card shows against the first product the service lists.
    const auto firstShown = [&] {
        const auto slots = listSlots(cards);
        Rml::Element* tree = slots.empty() ? nullptr : cardTreeOf(slots.front());
        const Rml::Element* title = tree == nullptr ? nullptr : velk::util::rml::findChildElementById(tree, "tittle");
        return title == nullptr ? std::string("none") : onlyText(title);
    };
    const auto firstListed = [&] {
        const auto listed = service().getListedProducts();
        const auto* product = listed.empty() ? nullptr : service().getProduct(listed.front());
        std::string name = product == nullptr ? std::string("none") : product->name;
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return name;
    };
    std::set<bool> brandFolders;
    const std::vector<velk::model::Partner> partners = service().getAvailablePartners();
    for (std::size_t tab = 0; tab < partners.size(); ++tab) {
        const velk::model::Partner& partner = partners[tab];
        if (!brandFolders.insert(partner.separateProductsByBrand).second)
            continue;
        SCOPED_TRACE(partner.separateProductsByBrand ? "brand folders" : "no brand folders");
        // The partner's tab, clicked: the window's own argument.
        update();
        const auto tabs = withClass("root", "header-partner-tab");
        ASSERT_LT(tab, tabs.size());
        tabs[tab]->DispatchEvent("click", Rml::Dictionary());
        settle();
        ASSERT_EQ(service().getTargetPartnerId(), partner.id);
        // Every page loaded, as the end of the list asks for them.
        for (int i = 0; i < 20 && static_cast<std::int64_t>(binder->productSlotCount()) < service().getProductsSize().count; ++i) {
            container->SetScrollTop(container->GetScrollHeight());
            frame();
            settle();
        }
        const std::int64_t count = service().getProductsSize().count;
        ASSERT_GT(count, 256);
        ASSERT_EQ(static_cast<std::int64_t>(binder->productSlotCount()), count);
        for (const char* handle : {"toggleSortOrder()", "refreshProducts()"}) {
            SCOPED_TRACE(handle);
            container->SetScrollTop(0);
            frame();
            ASSERT_TRUE(shown().call(handle));
            settle();
            EXPECT_EQ(binder->retiredProductCardCount(), 0u);
            EXPECT_EQ(binder->productSlotCount(), service().getListedProducts().size());
            EXPECT_EQ(firstShown(), firstListed());
        }
    }
    EXPECT_EQ(brandFolders.size(), 2u);
    EXPECT_THAT(failedChecks(log), ::testing::IsEmpty());
}

// The list that could not be loaded says why: only a server that could not be reached is blamed on
// the connection; an answer that cannot be read, a server that failed on its side and one that
// refused are named as such.
TEST_F(BinderDocumentsTest, AListThatCouldNotBeLoadedNamesItsCause)
{
    using velk::localbackend::RouteMatch;
    makeBinderAndDocuments({}, {"retrySearch"});
    ASSERT_TRUE(startService());
    ASSERT_TRUE(signIn());
    const auto settled = [&] { return !service().isFetchingFromServer(); };
    ASSERT_TRUE(pumpMessagesUntil([&] { return shown().number("productsSize") > 0 && settled(); },
                                  std::chrono::seconds(30)));
    const auto hint = [&] {
        update();
        return onlyText(withClass("root", "products-not-loaded-hint").at(0));
    };
    struct Case {
        const char* term;
        std::function<void(const std::string& term)> fault;
        std::string hint;
    };
    const auto page = [](const std::string& term) {
        return RouteMatch{"/client/api/v3/productvariants", "GET", {{"textFilter", term}}};
    };
    const std::vector<Case> cases{
        {"cor",
         [&](const std::string& term) {
             backend->faults().spoilProductPages(velk::localbackend::ProductPageDefect::kNumbersAsTexts,
                                                 {{"textFilter", term}});
         },
         "The server's answer could not be read. Please try again later."},
        {"amb", [&](const std::string& term) { backend->faults().setRouteStatus(page(term), 500); },
         "The server failed on the request. Please try again later."},
        {"cri", [&](const std::string& term) { backend->faults().setRouteStatus(page(term), 404); },
         "The server refused the request. Please try again later."},
        {"dru", [&](const std::string& term) { backend->faults().dropAnswers(page(term)); },
         "Make sure that this device is connected to the internet, then try again."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.term);
        backend->faults().clear();
        testCase.fault(testCase.term);
        service().setSearchFilter(testCase.term);
        ASSERT_TRUE(pumpMessagesUntil(
            [&] {
                return shown().is("productsSearchFailed") && shown().text("productsSearchText") == testCase.term
                       && settled();
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(hint(), testCase.hint);
    }
}

Rml::Rectanglef borderBox(Rml::Element* element)
{
    return Rml::Rectanglef::FromPositionSize(element->GetAbsoluteOffset(Rml::BoxArea::Border),
                                            element->GetBox().GetSize(Rml::BoxArea::Border));
}

TEST_F(BinderDocumentsTest, TheEmptyListShowsItsPictureAndTextsOnLinesOfTheirOwn)
{
    makeBinderAndDocuments();
    service().setSearchFilter("crimson drum 103");
    publish(velk::model::events::ProductSearchFilterChanged{});
    update();
    Rml::Element* banner = withClass("root", "zero-products-banner").at(0);
    std::vector<Rml::Element*> parts;
    for (int i = 0; i < banner->GetNumChildren(); ++i)
        if (isDisplayed(banner->GetChild(i)))
            parts.push_back(banner->GetChild(i));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(onlyText(parts[1]), "No results found for:");
    EXPECT_EQ(onlyText(parts[2]), "crimson drum 103");
    for (std::size_t i = 1; i < parts.size(); ++i)
        EXPECT_GE(borderBox(parts[i]).Top(), borderBox(parts[i - 1]).Bottom()) << i;
}

// The search fields draw their text from the top of their content boxes: each stands on the line of
// its placeholder, in the same font.
TEST_F(BinderDocumentsTest, TheSearchTextsStandOnTheirPlaceholdersLines)
{
    makeBinderAndDocuments();
    const std::tuple<const char*, const char*, const char*> fields[] = {
        {"root", "product-search-filter", "product-search-placeholder"},
        {"product-inspect-document", "search-input", "search-placeholder"}};
    for (const auto& [body, fieldId, placeholderId] : fields) {
        SCOPED_TRACE(fieldId);
        Rml::Element* field = document(body)->GetElementById(fieldId);
        Rml::Element* placeholder = document(body)->GetElementById(placeholderId);
        ASSERT_NE(field, nullptr);
        ASSERT_NE(placeholder, nullptr);
        EXPECT_FLOAT_EQ(field->GetAbsoluteOffset(Rml::BoxArea::Content).y,
                        placeholder->GetAbsoluteOffset(Rml::BoxArea::Content).y);
        EXPECT_EQ(field->GetComputedValues().font_size(), placeholder->GetComputedValues().font_size());
        EXPECT_EQ(field->GetComputedValues().line_height().value, placeholder->GetComputedValues().line_height().value);
    }
}

// The chooser shows the chosen folder on one line: a path longer than its box is cut at its start,
// so its last folders stay whole and readable.
TEST_F(BinderDocumentsTest, TheChosenFolderTakesOneLineCutAtItsStart)
{
    makeBinderAndDocuments({}, {"confirmReply", "alertClick", "alertAnimationEnd"});
    // A download confirmation for the path; the one before it is answered "no" and slides out.
    const auto showPath = [&](const std::string& path) {
        for (Rml::Element* no : withClass("alert", "no-btn"))
            engine->Click(*no);
        update();
        engine->Step(1.0);
        AlertDetails alert;
        alert.yesCallback = [](auto, auto) {};
        alert.diskUsage.chooserLabel = "Choose location for install:";
        alert.diskUsage.chooserValue = path;
        alert.diskUsage.primary = velk::util::model::AlertDiskUsage("Location", velk::model::VolumeOperationDetail{});
        controller->getProductsServiceDataBinder()->requestConfirmation(alert);
        update();
        engine->Step(1.0);
        const Rml::ElementList values = withClass("alert", "location-select-value");
        EXPECT_EQ(values.size(), 1u);
        Rml::Element* value = values.empty() ? nullptr : values.front();
        return std::pair{value, value != nullptr && value->GetNumChildren() == 1 ? value->GetChild(0) : nullptr};
    };
    const auto [shortValue, shortText] = showPath("/home/user");
    ASSERT_NE(shortText, nullptr);
    const Rml::Rectanglef shortBox = borderBox(shortText);
    EXPECT_FLOAT_EQ(shortBox.Left(), borderBox(shortValue).Left());

    std::string path = "/home/user/Documents";
    while (path.size() < 300)
        path += "/Korvelando/Silver Choir";
    const auto [value, text] = showPath(path);
    ASSERT_NE(text, nullptr);
    const Rml::Rectanglef box = borderBox(value);
    const Rml::Rectanglef longBox = borderBox(text);
    EXPECT_EQ(onlyText(text), path);
    EXPECT_FLOAT_EQ(longBox.Height(), shortBox.Height());
    EXPECT_FLOAT_EQ(box.Height(), shortBox.Height());
    // The text takes the box and shows "…" and the path's end, cut before a whole character.
    EXPECT_FLOAT_EQ(longBox.Left(), box.Left());
    EXPECT_FLOAT_EQ(longBox.Right(), box.Right());
    EXPECT_EQ(value->GetComputedValues().overflow_x(), Rml::Style::Overflow::Hidden);
    std::ostringstream layout;
    Rml::Debug::DumpLayout(*text, layout, {.header = false});
    const std::string cut = "shown=\"\u2026";
    const std::size_t shown = layout.str().find(cut);
    ASSERT_NE(shown, std::string::npos) << layout.str();
    const std::size_t begin = shown + cut.size();
    const std::string end = layout.str().substr(begin, layout.str().find('"', begin) - begin);
    EXPECT_GT(end.size(), std::string("Silver Choir").size());
    EXPECT_TRUE(path.ends_with(end)) << end;
}

TEST_F(BinderDocumentsTest, TheDiskBlockLaysOutEachVolumeAsABarOverItsFigures)
{
    makeBinderAndDocuments();
    AlertDetails alert;
    alert.yesCallback = [](auto, auto) {};
    alert.diskUsage.chooserLabel = "Choose location for install:";
    alert.diskUsage.chooserValue = "/home/user/Documents";
    alert.diskUsage.primary = sampleDiskUsage("", true);
    alert.diskUsage.secondary = sampleDiskUsage("", false);
    controller->getProductsServiceDataBinder()->requestConfirmation(alert);
    update();
    engine->Step(1.0);

    const auto box = [](Rml::Element* element) {
        const Rml::Vector2f size = element->GetBox().GetSize(Rml::BoxArea::Border);
        return Rml::Rectanglef::FromPositionSize(element->GetAbsoluteOffset(Rml::BoxArea::Border), size);
    };
    const Rml::ElementList rows = withClass("alert", "disk-row");
    ASSERT_EQ(rows.size(), 2u);
    for (Rml::Element* row : rows) {
        ASSERT_EQ(row->GetNumChildren(), 5);
        const Rml::Rectanglef whole = box(row);
        const Rml::Rectanglef bar = box(row->GetChild(0));
        const Rml::Rectanglef name = box(row->GetChild(1));
        const Rml::Rectanglef space = box(row->GetChild(2));
        const Rml::Rectanglef free = box(row->GetChild(3));
        const Rml::Rectanglef required = box(row->GetChild(4));
        EXPECT_GT(whole.Width(), 300.0f);
        // The bar spans the row; the volume and its sizes share the line under it, the free and
        // required space the next line, each pair at the row's two ends.
        EXPECT_FLOAT_EQ(bar.Width(), whole.Width());
        EXPECT_GE(name.Top(), bar.Bottom());
        EXPECT_FLOAT_EQ(space.Top(), name.Top());
        EXPECT_FLOAT_EQ(name.Left(), whole.Left());
        EXPECT_FLOAT_EQ(space.Right(), whole.Right());
        EXPECT_GE(free.Top(), name.Bottom());
        EXPECT_FLOAT_EQ(required.Top(), free.Top());
        EXPECT_FLOAT_EQ(free.Left(), whole.Left());
        EXPECT_FLOAT_EQ(required.Right(), whole.Right());
        EXPECT_GE(box(row).Top(), box(withClass("alert", "location-select").at(0)).Bottom());
    }
    // Green when the request fits the volume, red when it does not.
    const auto colour = [&](std::size_t row) {
        return rows[row]->GetChild(3)->GetComputedValues().color();
    };
    EXPECT_EQ(colour(0), (Rml::Colourb{0x3e, 0xcf, 0x8e, 255}));
    EXPECT_EQ(colour(1), (Rml::Colourb{0xff, 0x6b, 0x6b, 255}));
}

TEST_F(BinderDocumentsTest, AlertLayoutsAndTheSlideTimings)
{
    makeBinderAndDocuments();
    // Each kind of confirmation in its layout; each slides in for 0.8 s.
    const char* layouts[] = {"alert-layout", "large-alert-layout", "single-disk-alert-layout",
                             "multiple-disk-alert-layout"};
    for (std::size_t kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(layouts[kind]);
        AlertDetails alert;
        alert.title = layouts[kind];
        alert.yesCallback = [](auto, auto) {};
        alert.isLargeAlert = kind == 1;
        const velk::util::model::AlertDiskUsage disk("Location", velk::model::VolumeOperationDetail{});
        if (kind >= 2)
            alert.diskUsage.primary = disk;
        if (kind == 3)
            alert.diskUsage.secondary = disk;
        controller->getProductsServiceDataBinder()->requestConfirmation(alert);
        update();
        const auto shownAlerts = withClass("alert", "alert");
        ASSERT_EQ(shownAlerts.size(), 1u);
        for (std::size_t layout = 0; layout < 4; ++layout)
            EXPECT_EQ(shownAlerts[0]->IsClassSet(layouts[layout]), kind == layout) << layouts[layout];
        EXPECT_TRUE(withClass("alert", "alert-container").front()->HasAttribute("fade"));
        const int ended = calls["alertAnimationEnd"];
        engine->Step(0.79);
        EXPECT_EQ(calls["alertAnimationEnd"], ended);
        engine->Step(0.02);
        EXPECT_EQ(calls["alertAnimationEnd"], ended + 1);
        // Closed, so that the next one slides in as a new alert.
        controller->getProductsServiceDataBinder()->declineConfirmation();
        update();
    }

    // A toast leaves 5 s after it is shown, unless it waits for a click.
    auto* binder = controller->getProductsServiceDataBinder();
    binder->displayNotification(1, {"Timed", "text"});
    binder->displayNotification(2, {"Waits", "text"});
    // The binder's own toasts all wait for a click; the first is made a timed one in the model.
    shown().check("notifications[0].closeOnlyOnClick", false);
    ASSERT_FALSE(shown().is("notifications[0].closeOnlyOnClick"));
    ASSERT_TRUE(shown().is("notifications[1].closeOnlyOnClick"));
    engine->Step(0.81);
    EXPECT_EQ(calls["notificationAnimationEnd"], 2);
    const auto shownToasts = withClass("notifications-overlay", "notification");
    ASSERT_EQ(shownToasts.size(), 2u);
    EXPECT_TRUE(shownToasts[1]->IsClassSet("notimer"));
    for (Rml::Element* toast : shownToasts)
        toast->SetAttribute("open", std::string());
    update();
    engine->Step(5.7);
    EXPECT_EQ(calls["notificationAnimationEnd"], 2);
    engine->Step(0.2);
    EXPECT_EQ(calls["notificationAnimationEnd"], 3);
    engine->Step(10);
    EXPECT_EQ(calls["notificationAnimationEnd"], 3);
}

} // namespace
} // namespace tovlin::test
