#include "model/details/service/ServiceHarness.h"
#include "platform/MessageThreadTimer.h"

#include "support/JuceEnvironment.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using velk::localbackend::CannedResponse;
using velk::localbackend::FaultSwitches;
using velk::localbackend::ProductPageDefect;
using velk::localbackend::QueryParameters;
using velk::localbackend::RecordedRequest;
using velk::localbackend::RouteMatch;
using velk::model::DownloadFailureCause;
using velk::model::FailedRequest;
using velk::model::PartnerId;
using velk::model::ProductExclusiveStatusFilter;
using velk::model::ProductGroupId;
using velk::model::ProductId;
using velk::model::ProductOrderBy;
using velk::model::ProductSortableParameter;
using velk::model::ProductTaskType;
using velk::model::ProductVersionId;
using velk::model::details::service::CoreServiceTestAccess;

const RouteMatch kVariantsRoute{"/client/api/v3/productvariants", "GET", {}};

/** A stored sign-in against a catalogue of that many products over that many partners. */
ServiceHarnessOptions withCatalogue(std::uint32_t products, std::uint32_t partners)
{
    auto options = withStoredSignIn();
    options.backend.catalogue.productCount = products;
    options.backend.catalogue.partnerCount = partners;
    return options;
}

/** The search's pages asked for so far: pages of 128 without a purchase filter (the owned
    products' pages have both a filter and 2048 items). */
std::vector<std::string> searchPageIndexes(ServiceHarness& harness)
{
    std::vector<std::string> indexes;
    for (const auto& request : harness.backend().requests().matching(kVariantsRoute)) {
        if (request.queryValue("pageSize") == "128" && !request.queryValue("filter"))
            indexes.push_back(request.queryValue("pageIndex").value_or(""));
    }
    return indexes;
}

/** The ids of the partner's products (or of its owned ones) in the backend's default order
    (newest first). */
std::vector<ProductId> backendOrder(ServiceHarness& harness, std::int64_t partner, bool ownedOnly = false)
{
    const auto& catalogue = harness.backend().catalogue();
    std::vector<ProductId> ids;
    for (const auto index : *catalogue.query({partner, 0, ownedOnly, false, std::nullopt, ""})) {
        const auto variant = static_cast<std::uint32_t>(catalogue.product(index).variantId);
        ids.push_back(ProductId::make(PartnerId{partner}, variant));
    }
    return ids;
}

/** The ids of the first page of the partner's products whose names hold the text (the search
    field's answer), in the backend's default order. */
std::vector<ProductId> firstPageFor(ServiceHarness& harness, std::int64_t partner, const std::string& text)
{
    const auto& catalogue = harness.backend().catalogue();
    std::vector<ProductId> ids;
    for (const auto index : *catalogue.query({partner, 0, false, false, std::nullopt, text})) {
        if (ids.size() == 128)
            break;
        const auto variant = static_cast<std::uint32_t>(catalogue.product(index).variantId);
        ids.push_back(ProductId::make(PartnerId{partner}, variant));
    }
    return ids;
}

std::vector<ProductId> visibleIds(ServiceHarness& harness)
{
    std::vector<ProductId> ids;
    for (const auto* product : harness.service().getVisibleProducts())
        ids.push_back(product->id);
    return ids;
}

std::size_t indexOf(const std::vector<std::string>& names, const std::string& name)
{
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// The answer of an earlier search that arrives after a later one started is dropped.
TEST(CoreServiceCatalogueTest, OfTwoQuickSearchesOnlyTheSecondIsApplied)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    ASSERT_FALSE(service.getVisibleProducts().empty());
    const auto wanted = service.getVisibleProducts().front()->id;
    const auto wantedName = service.getVisibleProducts().front()->name;
    const auto requestsBefore = harness.requestCount(kVariantsRoute.pathPattern);
    harness.events().clear();

    {
        TaskThreadBlocker blocker(harness.core());
        service.setSearchFilter("no product is called this");
        service.setSearchFilter(wantedName);
    }
    ASSERT_TRUE(harness.waitUntilIdle());

    // The first, superseded while it waited for the thread, was not asked for; the second made
    // the list.
    EXPECT_EQ(harness.requestCount(kVariantsRoute.pathPattern), requestsBefore + 1);
    EXPECT_EQ(harness.events().count("ProductSearchFilterChanged"), 2u);
    EXPECT_EQ(harness.events().count("ProductsNewSearchBegin"), 1u);
    EXPECT_EQ(harness.events().count("IsFetchingProductsNewSearch"), 3u);
    EXPECT_THAT(visibleIds(harness), ElementsAre(wanted));
    EXPECT_EQ(service.getSearchFilter(), wantedName);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// 300 products come in pages of 128 as the list shows its last items: a page is asked for once
// the last visible item is within 32 items of the end of what arrived.
TEST(CoreServiceCatalogueTest, PagesFollowTheLastVisibleProduct)
{
    ServiceHarness harness(withCatalogue(300, 1));
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    EXPECT_EQ(service.getVisibleProducts().size(), 128u);
    EXPECT_THAT(searchPageIndexes(harness), ElementsAre("0"));

    service.updateLastVisibleProduct(-1);
    service.updateLastVisibleProduct(95);
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_THAT(searchPageIndexes(harness), ElementsAre("0"));

    harness.events().clear();
    service.updateLastVisibleProduct(96);
    service.updateLastVisibleProduct(120); // the page is under way
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_THAT(searchPageIndexes(harness), ElementsAre("0", "1"));
    EXPECT_EQ(service.getVisibleProducts().size(), 256u);
    const auto names = harness.events().names();
    EXPECT_EQ(harness.events().count("IsFetchingProductsNextPage"), 2u);
    EXPECT_LT(indexOf(names, "IsFetchingProductsNextPage"), indexOf(names, "ProductsListChanged"));

    service.updateLastVisibleProduct(224);
    ASSERT_TRUE(harness.waitUntilIdle());
    service.updateLastVisibleProduct(299);
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_THAT(searchPageIndexes(harness), ElementsAre("0", "1", "2"));
    EXPECT_THAT(visibleIds(harness), ElementsAreArray(backendOrder(harness, 1)));

    // The first page is a new search's, never a further page.
    harness.core().retriveProductsPage({0, 128});
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_THAT(searchPageIndexes(harness), ElementsAre("0", "1", "2"));
    EXPECT_THAT(harness.failedChecks(), ElementsAre("page.index > 0 && page.size > 0"));
}

// A page is judged by the entries the backend sent: one whose every product the reader left out
// still counts, so its request ends and the paging goes on.
TEST(CoreServiceCatalogueTest, APageWhoseProductsWereAllLeftOutStillCounts)
{
    ServiceHarness harness(withCatalogue(300, 1));
    nlohmann::json unreadable = {{"items", nlohmann::json::array()}, {"pageIndex", 1}, {"totalPages", 3},
                                 {"totalCount", 300}, {"hasPreviousPage", true}, {"hasNextPage", true}};
    for (int i = 0; i < 128; ++i)
        unreadable["items"].push_back(nlohmann::json::object());
    harness.backend().faults().setRouteResponse({kVariantsRoute.pathPattern, "GET", {{"pageIndex", "1"}}},
                                                {200, unreadable.dump(), "application/json", {}});
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();

    service.updateLastVisibleProduct(96);
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(service.getVisibleProducts().size(), 128u);
    EXPECT_EQ(harness.events().count("ProductsRequestFailed"), 0u);

    service.updateLastVisibleProduct(230);
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_THAT(searchPageIndexes(harness), ElementsAre("0", "1", "2"));
    EXPECT_EQ(service.getVisibleProducts().size(), 128u + 44u);
}

// An owned page of 2,048 products is added in slices, a message each. A reset between two slices
// drops the rest of the page; the next full refresh brings every owned product once, in order.
TEST(CoreServiceCatalogueTest, AnOwnedPageResetBetweenItsSlicesLosesAndDuplicatesNothing)
{
    ServiceHarness harness(withCatalogue(4400, 1));
    auto& core = harness.core();
    auto& manager = CoreServiceTestAccess::productManager(core);
    const auto ownedCount = [&] {
        const auto* ids = manager.getTrackProductIds(PartnerId{1});
        return ids != nullptr ? ids->size() : 0;
    };
    const auto owned = backendOrder(harness, 1, true);
    ASSERT_GT(owned.size(), 2048u);

    // A look between slices: once the first slice is in, it resets.
    std::size_t ownedAtReset = 0;
    velk::platform::MessageThreadTimer probe([&] {
        if (ownedAtReset == 0 && ownedCount() > 0) {
            ownedAtReset = ownedCount();
            CoreServiceTestAccess::clearRemoteData(core);
        }
    });
    probe.start(std::chrono::milliseconds(1));
    harness.service().initialize();
    ASSERT_TRUE(harness.waitFor([&] { return ownedAtReset > 0; }));
    probe.stop();
    EXPECT_LT(ownedAtReset, 2048u);
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(ownedCount(), 0u);
    EXPECT_TRUE(manager.getAllProducts().empty());

    harness.service().refreshAllProducts();
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_NE(manager.getTrackProductIds(PartnerId{1}), nullptr);
    EXPECT_THAT(*manager.getTrackProductIds(PartnerId{1}), ElementsAreArray(owned));
    EXPECT_EQ(manager.getOwnedTrackState(PartnerId{1}), velk::model::details::ProductTrack::State::kFinished);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

/** A new search started while a further page of the previous one goes into the product manager
    slice by slice, and the backend's list the new search shows. */
struct InterruptedPageCase {
    const char* name;
    std::function<void(velk::model::ProductsService&)> search;
    velk::localbackend::ProductQuery query;
};

// A further page goes in a slice per step and is listed once all its products are in; a new
// search that starts meanwhile drops the rest of it: the new list holds exactly the new search's
// products, in the backend's order, and the old page's products never join it.
TEST(CoreServiceCatalogueTest, ANewSearchDuringAPagesSlicesDropsTheRestOfThePage)
{
    const std::vector<InterruptedPageCase> cases{
        {"text filter", [](velk::model::ProductsService& s) { s.setSearchFilter("a"); }, {1, 0, false, false, std::nullopt, "a"}},
        {"order", [](velk::model::ProductsService& s) { s.setProductOrderBy({ProductSortableParameter::kName, false}); },
         {1, 4, false, false, std::nullopt, ""}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness(withCatalogue(600, 1));
        auto& core = harness.core();
        auto& service = harness.service();
        // Every slice adds one product: the page is still going in when the probe below looks.
        CoreServiceTestAccess::setSliceBudget(core, std::chrono::nanoseconds(0));
        ASSERT_TRUE(harness.startSignedIn());
        ASSERT_TRUE(harness.waitUntilIdle());
        ASSERT_EQ(service.getVisibleProducts().size(), 128u);

        // A product of the second page that no owned page brings.
        const auto order = backendOrder(harness, 1);
        const auto owned = backendOrder(harness, 1, true);
        const auto secondPage = std::find_if(order.begin() + 128, order.begin() + 256, [&](ProductId id) {
            return std::find(owned.begin(), owned.end(), id) == owned.end();
        });
        ASSERT_NE(secondPage, order.begin() + 256);
        auto& manager = CoreServiceTestAccess::productManager(core);

        // A look between slices: once the product is in, the new search starts.
        bool searched = false;
        std::size_t visibleAtSearch = 0;
        velk::platform::MessageThreadTimer probe([&] {
            if (!searched && manager.getProduct(*secondPage) != nullptr) {
                visibleAtSearch = service.getVisibleProducts().size();
                testCase.search(service);
                searched = true;
            }
        });
        probe.start(std::chrono::milliseconds(1));
        service.updateLastVisibleProduct(127);
        ASSERT_TRUE(harness.waitFor([&] { return searched; }));
        probe.stop();
        // The page was not listed while its products went in.
        EXPECT_EQ(visibleAtSearch, 128u);
        ASSERT_TRUE(harness.waitUntilIdle());

        const auto& catalogue = harness.backend().catalogue();
        std::vector<ProductId> expected;
        for (const auto index : *catalogue.query(testCase.query)) {
            if (expected.size() == 128)
                break;
            expected.push_back(ProductId::make(PartnerId{1}, static_cast<std::uint32_t>(catalogue.product(index).variantId)));
        }
        ASSERT_FALSE(expected.empty());
        EXPECT_THAT(visibleIds(harness), ElementsAreArray(expected));
        EXPECT_FALSE(service.isFetchingFromServer());
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

/** One change of the search criteria and the search it should start. */
struct CriterionCase {
    const char* name;
    std::function<void(velk::model::ProductsService&)> change;
    /** The event the change announces; none when nothing changes. */
    const char* event;
    /** The query keys of the new search besides "partnerId" and "pageIndex"; none when no
        request is to be made. */
    std::optional<QueryParameters> keys;
};

// The criteria turn into the keys of the catalogue request; each change starts one search and is
// announced after it started; setting what is set already does nothing; a status filter whose
// set is empty here makes no request at all.
TEST(CoreServiceCatalogueTest, CriteriaTurnIntoQueryKeys)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    // The empty-set short cut needs the partner's owned products in.
    ASSERT_NE(CoreServiceTestAccess::productManager(harness.core()).getTrackProductIds(PartnerId{1}), nullptr);
    const auto group = harness.backend().catalogue().groups(1).back().id;

    using Service = velk::model::ProductsService;
    using Keys = QueryParameters;
    const std::vector<CriterionCase> cases{
        {"text, blanks collapsed",
         [](Service& s) {
             s.setSearchFilter("  Pack   one ");
             s.setSearchFilter("Pack one");
         },
         "ProductSearchFilterChanged",
         Keys{{"pageSize", "128"}, {"sort", "0"}, {"textFilter", "Pack one"}}},
        {"text cleared", [](Service& s) { s.setSearchFilter(""); }, "ProductSearchFilterChanged",
         Keys{{"pageSize", "128"}, {"sort", "0"}}},
        {"group, set twice",
         [group](Service& s) {
             s.setProductGroupFilter(ProductGroupId{group});
             s.setProductGroupFilter(ProductGroupId{group});
         },
         "ProductGroupFilterChanged",
         Keys{{"pageSize", "128"}, {"sort", "0"}, {"productGroupId", std::to_string(group)}}},
        {"group cleared, twice",
         [](Service& s) {
             s.clearProductGroupFilter();
             s.clearProductGroupFilter();
         },
         "ProductGroupFilterChanged", Keys{{"pageSize", "128"}, {"sort", "0"}}},
        {"the default order again", [](Service& s) { s.setProductOrderBy({ProductSortableParameter::kReleaseDate, true}); },
         nullptr, std::nullopt},
        {"name ascending", [](Service& s) { s.setProductOrderBy({ProductSortableParameter::kName, false}); },
         "ProductOrderByChanged", Keys{{"pageSize", "128"}, {"sort", "4"}}},
        {"name descending", [](Service& s) { s.setProductOrderBy({ProductSortableParameter::kName, true}); },
         "ProductOrderByChanged", Keys{{"pageSize", "128"}, {"sort", "5"}}},
        {"size ascending", [](Service& s) { s.setProductOrderBy({ProductSortableParameter::kSize, false}); },
         "ProductOrderByChanged", Keys{{"pageSize", "128"}, {"sort", "2"}}},
        {"oldest first", [](Service& s) { s.setProductOrderBy({ProductSortableParameter::kReleaseDate, false}); },
         "ProductOrderByChanged", Keys{{"pageSize", "128"}, {"sort", "1"}}},
        {"no order", [](Service& s) { s.clearProductOrderBy(); }, "ProductOrderByChanged",
         Keys{{"pageSize", "128"}, {"sort", "0"}}},
        {"shop", [](Service& s) { s.setProductExclusiveStatusFilter(ProductExclusiveStatusFilter::kShop); },
         "ProductExclusiveStatusFilterChanged", Keys{{"pageSize", "128"}, {"sort", "0"}, {"filter", "1"}}},
        {"my products", [](Service& s) { s.setProductExclusiveStatusFilter(ProductExclusiveStatusFilter::kMyProducts); },
         "ProductExclusiveStatusFilterChanged", Keys{{"pageSize", "128"}, {"sort", "0"}, {"filter", "0"}}},
        {"available: filtered here, on large pages",
         [](Service& s) { s.setProductExclusiveStatusFilter(ProductExclusiveStatusFilter::kAvailable); },
         "ProductExclusiveStatusFilterChanged", Keys{{"pageSize", "2048"}, {"sort", "0"}, {"filter", "0"}}},
        {"installed, of which there is none",
         [](Service& s) { s.setProductExclusiveStatusFilter(ProductExclusiveStatusFilter::kInstalled); },
         "ProductExclusiveStatusFilterChanged", std::nullopt},
        {"status filter cleared", [](Service& s) { s.clearProductExclusiveStatusFilter(); },
         "ProductExclusiveStatusFilterChanged", Keys{{"pageSize", "128"}, {"sort", "0"}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto requestsBefore = harness.backend().requests().matching(kVariantsRoute).size();
        harness.events().clear();
        testCase.change(service);
        ASSERT_TRUE(harness.waitUntilIdle());

        const auto requests = harness.backend().requests().matching(kVariantsRoute);
        const auto names = harness.events().names();
        if (testCase.event == nullptr) {
            EXPECT_THAT(names, IsEmpty());
            EXPECT_EQ(requests.size(), requestsBefore);
            continue;
        }
        EXPECT_EQ(harness.events().count(testCase.event), 1u);
        EXPECT_LT(indexOf(names, "IsFetchingProductsNewSearch"), indexOf(names, testCase.event));
        EXPECT_EQ(harness.events().count("ProductsNewSearchBegin"), 1u);
        if (!testCase.keys) {
            EXPECT_EQ(requests.size(), requestsBefore);
            // Applied at once, before the change is announced.
            EXPECT_THAT(names, ElementsAre("IsFetchingProductsNewSearch", "ProductsNewSearchBegin", "ProductsListChanged",
                                           "SelectionChanged", testCase.event));
            EXPECT_THAT(service.getVisibleProducts(), IsEmpty());
            continue;
        }
        ASSERT_EQ(requests.size(), requestsBefore + 1);
        auto expected = *testCase.keys;
        expected.emplace_back("partnerId", "1");
        expected.emplace_back("pageIndex", "0");
        EXPECT_THAT(requests.back().query, UnorderedElementsAreArray(expected));
    }
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A catalogue page the program cannot read, or whose totals its paging cannot take, is a failed
// request: reported as an answer that could not be read, with the list kept as it was (empty at
// the start, the products shown before at a refresh or a further page), never replaced by an
// empty list. After a failed first page the list's size says its search failed, until a readable
// answer (one without products too) is taken.
TEST(CoreServiceCatalogueTest, AnUnreadablePageIsAFailedRequestThatKeepsTheList)
{
    enum class At { kStart, kRefresh, kFurtherPage };
    // One readable product, under totals that say there is none.
    const nlohmann::json product = {{"id", 7},
                                    {"productDetails", {{"id", 70}, {"name", "Lone"}, {"brandName", "Korvelando"}}},
                                    {"versions", {{{"id", 700}, {"version", "1.0.0"}}}}};
    const auto refusedTotals = [&](int pageIndex, QueryParameters query) {
        const nlohmann::json body = {{"items", {product}},      {"pageIndex", pageIndex},
                                     {"totalPages", 0},         {"totalCount", 0},
                                     {"hasPreviousPage", pageIndex > 0}, {"hasNextPage", false}};
        return [body, query](FaultSwitches& faults) {
            faults.setRouteResponse({kVariantsRoute.pathPattern, "GET", query},
                                    CannedResponse{200, body.dump(), "application/json", {}}, 1);
        };
    };
    const auto numbersAsTexts = [](QueryParameters query) {
        return [query](FaultSwitches& faults) { faults.spoilProductPages(ProductPageDefect::kNumbersAsTexts, query, 1); };
    };
    const QueryParameters owned{{"filter", "0"}};
    const QueryParameters secondPage{{"pageIndex", "1"}};
    struct Case {
        const char* name;
        At at;
        std::function<void(FaultSwitches&)> spoil;
        bool listedAtStart; ///< the search's first page went in (the owned products' page failed)
    };
    const std::vector<Case> cases{
        {"numbers as texts, first page at the start", At::kStart, numbersAsTexts({}), false},
        {"numbers as texts, first page at a refresh", At::kRefresh, numbersAsTexts({}), false},
        {"numbers as texts, a further page", At::kFurtherPage, numbersAsTexts(secondPage), false},
        {"numbers as texts, owned products at the start", At::kStart, numbersAsTexts(owned), true},
        {"totals the paging refuses, first page at the start", At::kStart, refusedTotals(0, {}), false},
        {"totals the paging refuses, first page at a refresh", At::kRefresh, refusedTotals(0, {}), false},
        {"totals the paging refuses, a further page", At::kFurtherPage, refusedTotals(1, secondPage), false},
        {"totals the paging refuses, owned products at the start", At::kStart, refusedTotals(0, owned), true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness(withCatalogue(300, 1));
        auto& service = harness.service();
        if (testCase.at == At::kStart)
            testCase.spoil(harness.backend().faults());
        ASSERT_TRUE(harness.startSignedIn());
        ASSERT_TRUE(harness.waitUntilIdle());
        if (testCase.at == At::kStart) {
            EXPECT_EQ(visibleIds(harness).size(), testCase.listedAtStart ? 128u : 0u);
        } else {
            const auto shownBefore = visibleIds(harness);
            ASSERT_EQ(shownBefore.size(), 128u);
            EXPECT_EQ(harness.events().count("ProductsRequestFailed"), 0u);
            harness.events().clear();
            testCase.spoil(harness.backend().faults());
            if (testCase.at == At::kRefresh)
                service.refreshAllProducts();
            else
                service.updateLastVisibleProduct(96);
            ASSERT_TRUE(harness.waitUntilIdle());
            // Nothing was cleared, replaced or added.
            EXPECT_EQ(harness.events().count("ProductsListChanged"), 0u);
            EXPECT_EQ(visibleIds(harness), shownBefore);
        }
        EXPECT_EQ(harness.events().count("ProductsRequestFailed"), 1u);
        EXPECT_EQ(service.getRequestFailureCause(FailedRequest::kProducts), DownloadFailureCause::kAnswerUnreadable);
        EXPECT_FALSE(service.isRefreshingAllProducts());
        // Only a failed first page leaves the list without an answer to its search.
        const bool firstPageFailed = testCase.at != At::kFurtherPage && !testCase.listedAtStart;
        EXPECT_EQ(service.getProductsSize().isSearchFailed, firstPageFailed);
        EXPECT_THAT(harness.failedChecks(), IsEmpty());

        // A readable answer without products is an empty list, and no failure.
        service.setSearchFilter("no product is called this");
        ASSERT_TRUE(harness.waitUntilIdle());
        EXPECT_THAT(visibleIds(harness), IsEmpty());
        EXPECT_EQ(service.getProductsSize().count, 0);
        EXPECT_FALSE(service.getProductsSize().isSearchFailed);
        EXPECT_EQ(harness.events().count("ProductsRequestFailed"), 1u);
    }
}

// Each keystroke searches. When the first keystroke's page is read and the pages of the next ones
// are not, the list of the first never shows under a later term: the failed search leaves no list
// and a count of 0 with the failure (nothing of the earlier results, whatever the list held), the
// selection goes with the list, and a retry searches the term again and lists its answer. A
// refresh that fails keeps the list of its own criteria.
TEST(CoreServiceCatalogueTest, AFailedSearchNeverShowsTheListOfAnotherSearch)
{
    ServiceHarness harness(withCatalogue(300, 1));
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    ASSERT_FALSE(service.canRetrySearch());
    const std::string name = service.getVisibleProducts().front()->name;
    ASSERT_GE(name.size(), 3u);
    const std::vector<std::string> keystrokes{name.substr(0, 1), name.substr(0, 2), name.substr(0, 3)};

    service.setSearchFilter(keystrokes[0]);
    ASSERT_TRUE(harness.waitUntilIdle());
    const auto firstList = visibleIds(harness);
    ASSERT_EQ(firstList, firstPageFor(harness, 1, keystrokes[0]));
    ASSERT_GT(service.getProductsSize().count, 0);
    service.select(firstList.front());
    ASSERT_TRUE(service.hasSelection());

    for (std::size_t i = 1; i < keystrokes.size(); ++i) {
        SCOPED_TRACE(keystrokes[i]);
        harness.backend().faults().spoilProductPages(ProductPageDefect::kNumbersAsTexts, {{"textFilter", keystrokes[i]}});
        harness.events().clear();
        service.setSearchFilter(keystrokes[i]);
        ASSERT_TRUE(harness.waitUntilIdle());
        EXPECT_EQ(harness.events().count("ProductsRequestFailed"), 1u);
        EXPECT_EQ(service.getSearchFilter(), keystrokes[i]);
        EXPECT_THAT(visibleIds(harness), IsEmpty());
        EXPECT_EQ(service.getProductsSize().count, 0);
        EXPECT_TRUE(service.getProductsSize().isSearchFailed);
        EXPECT_FALSE(service.hasSelection());
        EXPECT_TRUE(service.canRetrySearch());
    }

    // Tried again once the pages can be read: the last term's list.
    harness.backend().faults().clear();
    harness.events().clear();
    service.retrySearch();
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(visibleIds(harness), firstPageFor(harness, 1, keystrokes.back()));
    EXPECT_FALSE(service.getProductsSize().isSearchFailed);
    EXPECT_FALSE(service.canRetrySearch());
    EXPECT_EQ(harness.events().count("ProductsNewSearchBegin"), 1u);

    // A refresh that cannot be read keeps the list of the same term.
    const auto listed = visibleIds(harness);
    harness.backend().faults().spoilProductPages(ProductPageDefect::kNumbersAsTexts, {}, 1);
    service.refreshAllProducts();
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(visibleIds(harness), listed);
    EXPECT_EQ(service.getProductsSize().count, static_cast<std::int64_t>(listed.size()));
    EXPECT_TRUE(service.getProductsSize().isSearchFailed);
    EXPECT_TRUE(service.canRetrySearch());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// Searches wait while a full refresh runs; a term typed meanwhile is searched once the refresh is
// in, so the list ends as the term's, never the refresh's under the term.
TEST(CoreServiceCatalogueTest, ATermTypedDuringARefreshIsSearchedAfterIt)
{
    ServiceHarness harness(withCatalogue(300, 1));
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    const std::string term = service.getVisibleProducts().front()->name.substr(0, 2);
    {
        TaskThreadBlocker blocker(harness.core());
        service.refreshAllProducts();
        ASSERT_TRUE(service.isRefreshingAllProducts());
        service.setSearchFilter(term);
    }
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(service.getSearchFilter(), term);
    EXPECT_EQ(visibleIds(harness), firstPageFor(harness, 1, term));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// Keystrokes typed while a page is out (a term's first page, the list's next page) do not queue a
// request each: once the page out is in, only the term in the box is asked for, and the list ends
// as that term's. A next page still waiting for the task thread when a term supersedes it is not
// asked for either.
TEST(CoreServiceCatalogueTest, TermsTypedWhileASearchIsOutAskOnlyForTheLastOnceItIsIn)
{
    ServiceHarness harness(withCatalogue(600, 1));
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    // Three keystrokes of a name that starts with a word of five letters at least.
    std::string name;
    for (const auto* product : service.getVisibleProducts()) {
        if (name.empty() && product->name.find(' ') >= 5)
            name = product->name;
    }
    ASSERT_FALSE(name.empty());
    const auto asked = [&](const std::string& term) {
        std::size_t count = 0;
        for (const auto& request : harness.backend().requests().matching(kVariantsRoute))
            count += request.queryValue("textFilter") == term ? 1 : 0;
        return count;
    };

    struct Case {
        const char* name;
        /** The request held while the terms are typed, and what sends it. */
        QueryParameters held;
        std::function<void()> send;
    };
    const std::vector<std::string> terms{name.substr(0, 3), name.substr(0, 4), name.substr(0, 5)};
    const Case cases[] = {
        {"a term's first page out", {{"textFilter", "-"}}, [&] { service.setSearchFilter("-"); }},
        {"the whole list's second page out", {{"pageIndex", "1"}},
         [&] { harness.core().retriveProductsPage({1, 128}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.setSearchFilter("");
        ASSERT_TRUE(harness.waitUntilIdle());
        const auto askedBefore = std::vector{asked(terms[0]), asked(terms[1]), asked(terms[2])};
        const RouteMatch held{kVariantsRoute.pathPattern, "GET", c.held};
        harness.backend().faults().holdRequests(held, 1);
        const auto before = harness.backend().requests().matching(held).size();
        c.send();
        ASSERT_TRUE(harness.waitFor([&] { return harness.backend().requests().matching(held).size() > before; }));
        for (const auto& term : terms)
            service.setSearchFilter(term);
        // Whatever the service posts for the terms meanwhile waits behind the held request (a
        // settle would wait for it too).
        ASSERT_TRUE(runQueuedMessages());
        harness.backend().faults().releaseHeldRequests(1);
        ASSERT_TRUE(harness.waitUntilIdle());

        EXPECT_EQ(asked(terms[0]), askedBefore[0]);
        EXPECT_EQ(asked(terms[1]), askedBefore[1]);
        EXPECT_EQ(asked(terms[2]), askedBefore[2] + 1);
        EXPECT_EQ(visibleIds(harness), firstPageFor(harness, 1, terms.back()));
        EXPECT_EQ(service.getProductsSize().searchText, terms.back());
        EXPECT_FALSE(service.getProductsSize().isSearchFailed);
    }

    service.setSearchFilter("");
    ASSERT_TRUE(harness.waitUntilIdle());
    const auto wholeListSecondPages = [&] {
        std::size_t count = 0;
        for (const auto& request : harness.backend().requests().matching(kVariantsRoute))
            count += request.queryValue("pageIndex") == "1" && !request.queryValue("textFilter") ? 1 : 0;
        return count;
    };
    const auto secondPagesBefore = wholeListSecondPages();
    {
        TaskThreadBlocker blocker(harness.core());
        harness.core().retriveProductsPage({1, 128});
        service.setSearchFilter(terms.back());
    }
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(wholeListSecondPages(), secondPagesBefore);
    EXPECT_EQ(visibleIds(harness), firstPageFor(harness, 1, terms.back()));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// Every catalogue fetch whose backend client has lost its tokens ends as a failure and clears
// what marked it under way, instead of leaving the service fetching for ever.
TEST(CoreServiceCatalogueTest, FetchesWithoutTokensEndAsFailures)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    auto& core = harness.core();
    const auto product = harness.service().getVisibleProducts().front();
    const auto productId = product->id;
    const auto versionId = product->targetVersionId;
    {
        TaskThreadBlocker blocker(core);
        CoreServiceTestAccess::apiClient(core)->logout();
    }

    struct FetchCase {
        const char* name;
        std::function<void()> fetch;
        /** The events of the fetch and of its end, in order. */
        std::vector<std::string> expected;
    };
    const std::vector<FetchCase> cases{
        {"a further page", [&] { core.retriveProductsPage({1, 128}); },
         {"IsFetchingProductsNextPage", "IsFetchingProductsNextPage", "ProductsRequestFailed"}},
        {"owned products",
         [&] {
             ASSERT_TRUE(CoreServiceTestAccess::productManager(core).startTrack(PartnerId{2}));
             core.fetchOwnedProducts(PartnerId{2}, std::nullopt);
         },
         {"IsFetchingOwnedFromServerChanged", "IsFetchingOwnedFromServerChanged", "ProductsRequestFailed"}},
        {"versions", [&] { core.fetchProductVersions({ProductVersionId{123456}}, {}, false); },
         {"IsFetchingProductVersions", "IsFetchingProductVersions", "ProductVersionRetrievalError"}},
        {"contents, with a removal waiting for them",
         [&] {
             core.registerProductTask(productId, ProductTaskType::kRemoving, true, std::nullopt, versionId);
             EXPECT_TRUE(core.ensureProductContents(versionId, false));
         },
         {"ServerFetchTypesChanged", "ProductsRequestFailed", "ServerFetchTypesChanged", "ProductRemovedFromRemoveQueue"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        harness.events().clear();
        testCase.fetch();
        EXPECT_TRUE(core.isFetchingFromServer());
        ASSERT_TRUE(harness.waitUntilIdle());
        auto names = harness.events().names();
        std::erase_if(names, [&](const std::string& name) { return std::ranges::find(testCase.expected, name) == testCase.expected.end(); });
        EXPECT_THAT(names, ElementsAreArray(testCase.expected));
    }
    EXPECT_THAT(core.getRemoveQueue(), IsEmpty());
    EXPECT_EQ(harness.backend().requests().matching({"/client/api/v2/assets", "GET", {}}).size(), 0u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

} // namespace
} // namespace tovlin::test
