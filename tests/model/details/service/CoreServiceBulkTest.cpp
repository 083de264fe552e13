#include "model/details/service/ServiceHarness.h"

#include "debug/Log.h"
#include "model/details/service/MenuCommands.h"
#include "support/JuceEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ranges>
#include <unordered_set>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using velk::localbackend::FaultSwitches;
using velk::localbackend::ProductPageDefect;
using velk::localbackend::RouteMatch;
using velk::model::DownloadFailureCause;
using velk::model::FailedRequest;
using velk::model::DownloadProductErrors;
using velk::model::DownloadProductErrorType;
using velk::model::DownloadProductResult;
using velk::model::DryRun;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::model::SearchAllTaskKind;
using velk::model::SearchAllTaskState;
using velk::model::VolumeOperationDetail;
using velk::model::details::service::CoreService;
using velk::model::details::service::CoreServiceTestAccess;
using velk::model::details::service::MenuCommands;

const RouteMatch kVariantsRoute{"/client/api/v3/productvariants", "GET", {}};
const RouteMatch kVersionsRoute{"/client/api/v3/productvariantversions", "POST", {}};

/** A stored sign-in against a catalogue of that many products of one partner. */
ServiceHarnessOptions withProducts(std::uint32_t products)
{
    auto options = withStoredSignIn();
    options.backend.catalogue.productCount = products;
    options.backend.catalogue.partnerCount = 1;
    return options;
}

/** Every volume has room enough. */
void giveRoom(ServiceHarness& harness)
{
    CoreServiceTestAccess::setVolumeQuery(harness.core(), [](const std::string&) {
        VolumeOperationDetail volume;
        volume.serialNumber = 1;
        volume.totalBytes = volume.freeBytes = std::int64_t{1} << 40;
        return volume;
    });
}

DownloadProductErrors only(DownloadProductErrorType error)
{
    DownloadProductErrors errors;
    errors.set(error);
    return errors;
}

/** The visible list's ids, in list order; with `owned` only the owned ones. */
std::vector<ProductId> listed(ServiceHarness& harness, bool owned)
{
    std::vector<ProductId> ids;
    for (const auto* product : harness.service().getVisibleProducts()) {
        if (!owned || product->isOwned)
            ids.push_back(product->id);
    }
    return ids;
}

/** The selection events delivered since the last clear, "P" for ProductSelectionChanged and "S"
    for SelectionChanged. */
std::string selectionEvents(ServiceHarness& harness)
{
    std::string text;
    for (const auto& event : harness.events().events()) {
        if (event.name == "ProductSelectionChanged")
            text += 'P';
        else if (event.name == "SelectionChanged")
            text += 'S';
    }
    return text;
}

/** "PS" n times: n products each with its own SelectionChanged. */
std::string pairsOf(std::size_t n)
{
    std::string pairs;
    for (std::size_t i = 0; i < n; ++i)
        pairs += "PS";
    return pairs;
}

// Selecting the owned products one by one: the last one selects everything listed, owned or not;
// deselecting them one by one: the last one empties the selection, a pair of events per product.
TEST(CoreServiceBulkTest, TheSelectionFollowsTheOwnedProductsOfTheList)
{
    ServiceHarness harness(withProducts(12));
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    const auto all = listed(harness, false);
    const auto owned = listed(harness, true);
    ASSERT_GE(owned.size(), 2u);
    ASSERT_LT(owned.size(), all.size());
    harness.events().clear();

    service.select(ProductId{12345678}); // not listed
    ASSERT_TRUE(harness.settle());
    EXPECT_FALSE(service.hasSelection());
    EXPECT_EQ(selectionEvents(harness), "");

    for (std::size_t i = 0; i + 1 < owned.size(); ++i)
        service.select(owned[i]);
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(service.getSelectionCount(), owned.size() - 1);
    EXPECT_EQ(selectionEvents(harness), pairsOf(owned.size() - 1));

    harness.events().clear();
    service.select(owned.back());
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(service.getSelectionCount(), all.size());
    EXPECT_EQ(selectionEvents(harness), std::string(all.size() - owned.size() + 1, 'P') + "S");
    std::vector<ProductId> visited;
    harness.core().iterateOrderedMultipleSelection([&](ProductId id) { visited.push_back(id); });
    EXPECT_THAT(visited, ElementsAreArray(all));

    harness.events().clear();
    service.selectAll();
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(selectionEvents(harness), "");

    for (std::size_t i = 0; i + 1 < owned.size(); ++i)
        service.deselect(owned[i]);
    const auto left = service.getSelectionCount();
    EXPECT_EQ(left, all.size() - owned.size() + 1);
    ASSERT_TRUE(harness.settle());
    harness.events().clear();
    service.deselect(owned.back());
    ASSERT_TRUE(harness.settle());
    EXPECT_FALSE(service.hasSelection());
    EXPECT_EQ(selectionEvents(harness), pairsOf(left));

    harness.events().clear();
    service.deselectAll();
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(selectionEvents(harness), "");
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

/** A dry run's answer for one product on one volume. */
DownloadProductResult dryRunOf(ProductId id, std::int64_t installBytes, std::int64_t downloadBytes)
{
    DownloadProductResult result;
    VolumeOperationDetail volume;
    volume.serialNumber = 7;
    volume.freeBytes = 1000;
    volume.requiredBytes = installBytes;
    volume.extraRequiredBytes = downloadBytes;
    result.installVolume = volume;
    result.contentLocation = "/content";
    result.installLocation = result.defaultInstallLocation = "/content/Product " + std::to_string(id.value);
    result.existingInstallLocation = "/old";
    result.productIds = {id};
    return result;
}

// Merging: the first result is taken as it is; a second adds its install bytes, keeps the larger
// download, joins errors and ids, and turns the folders into a many-product answer.
TEST(CoreServiceBulkTest, MergedResultsAddTheirNeedsOnEachVolume)
{
    std::optional<DownloadProductResult> merged;
    const auto first = dryRunOf(ProductId{1}, 300, 100);
    CoreService::mergeDownloadProductResults(first, merged);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->installLocation, first.installLocation);
    EXPECT_EQ(merged->existingInstallLocation, "/old");

    auto second = dryRunOf(ProductId{2}, 500, 400);
    second.errors.set(DownloadProductErrorType::kAssetLongPath);
    CoreService::mergeDownloadProductResults(second, merged);
    EXPECT_EQ(merged->installVolume->requiredBytes, 800);
    EXPECT_EQ(merged->installVolume->extraRequiredBytes, 400);
    EXPECT_EQ(merged->errors, only(DownloadProductErrorType::kAssetLongPath).set(DownloadProductErrorType::kNotEnoughSpace));
    EXPECT_EQ(merged->productIds, (std::unordered_set<ProductId>{ProductId{1}, ProductId{2}}));
    EXPECT_EQ(merged->installLocation, "/content");
    EXPECT_EQ(merged->defaultInstallLocation, "/content");
    EXPECT_EQ(merged->existingInstallLocation, "");

    // 100 + 50 install and 100 download fit in 1000; a custom parent names the install folder.
    std::optional<DownloadProductResult> fits;
    auto custom = dryRunOf(ProductId{3}, 100, 100);
    custom.customParentLocation = "/custom";
    CoreService::mergeDownloadProductResults(custom, fits);
    CoreService::mergeDownloadProductResults(dryRunOf(ProductId{4}, 50, 20), fits);
    EXPECT_TRUE(fits->errors.none());
    EXPECT_EQ(fits->installLocation, "/custom");
}

// Bulk operations over the selection: nothing that qualifies gives only kNoop; the downloads of
// the owned products are merged, the others skipped.
TEST(CoreServiceBulkTest, BulkOperationsMergeWhatQualifiesOrGiveOnlyNoop)
{
    ServiceHarness harness(withProducts(12));
    ASSERT_TRUE(harness.startSignedIn());
    giveRoom(harness);
    auto& service = harness.service();
    const auto owned = listed(harness, true);

    EXPECT_EQ(service.performMultipleSelectionUpdate(DryRun::kYes).errors, only(DownloadProductErrorType::kNoop));
    service.selectAll();
    EXPECT_FALSE(service.canPerformMultipleSelectionUpdate());
    EXPECT_FALSE(service.canPerformMultipleSelectionRepair());
    EXPECT_FALSE(service.canPerformMultipleSelectionRemove());
    EXPECT_FALSE(service.canPerformMultipleSelectionCancel());
    EXPECT_TRUE(service.canPerformMultipleSelectionDownload());
    EXPECT_TRUE(service.canPerformMultipleSelectionScan());
    const auto update = service.performMultipleSelectionUpdate(DryRun::kYes);
    EXPECT_EQ(update.errors, only(DownloadProductErrorType::kNoop));
    EXPECT_THAT(update.productIds, IsEmpty());
    EXPECT_EQ(service.performMultipleSelectionRepair(DryRun::kYes).errors, only(DownloadProductErrorType::kNoop));

    const auto download = service.performMultipleSelectionDowload(std::nullopt, DryRun::kYes);
    EXPECT_TRUE(download.errors.none()) << download.errors.bits();
    EXPECT_EQ(download.productIds, std::unordered_set<ProductId>(owned.begin(), owned.end()));
    EXPECT_EQ(download.installLocation, download.contentLocation);
    EXPECT_TRUE(service.getDownloadQueue().empty());

    // The scan request asks for a folder; the scan of a folder without the products finds nothing.
    harness.events().clear();
    service.performMultipleSelectionScanRequest();
    service.performMultipleSelectionScan((harness.directory() / "empty").string());
    EXPECT_EQ(service.getFindQueue().size(), owned.size());
    EXPECT_TRUE(service.canPerformMultipleSelectionCancel());
    service.performMultipleSelectionCancel();
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_TRUE(service.getFindQueue().empty());
    EXPECT_EQ(harness.events().count("MultipleSelectionFindBrowseForDirectory"), 1u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

/** The page indexes of the operations track's requests (pages of 128 without a purchase filter
    asked for after `from` requests). */
std::vector<std::string> variantsPages(ServiceHarness& harness, std::size_t from)
{
    std::vector<std::string> indexes;
    const auto requests = harness.backend().requests().matching(kVariantsRoute);
    for (std::size_t i = from; i < requests.size(); ++i) {
        if (!requests[i].queryValue("filter"))
            indexes.push_back(requests[i].queryValue("pageIndex").value_or(""));
    }
    return indexes;
}

/** A harness with three of the ten pages of the list loaded. */
struct ThreeOfTenPages {
    ThreeOfTenPages() : harness(withProducts(1280)) {}
    bool start()
    {
        if (!harness.startSignedIn())
            return false;
        giveRoom(harness);
        harness.service().updateLastVisibleProduct(96);
        if (!harness.waitUntilIdle())
            return false;
        harness.service().updateLastVisibleProduct(224);
        return harness.waitUntilIdle() && harness.service().getVisibleProducts().size() == 384u;
    }
    ServiceHarness harness;
};

// A dry run over the search result with three of ten pages loaded: only kNoop at once, the task
// fetching (other search-wide calls ignored), the whole result fetched on the operations track,
// then ResumeSearchAllTask with the merged result of every product that can be downloaded.
TEST(CoreServiceBulkTest, ASearchWideDryRunFetchesTheRestAndResumes)
{
    ThreeOfTenPages setup;
    ASSERT_TRUE(setup.start());
    auto& harness = setup.harness;
    auto& service = harness.service();
    EXPECT_TRUE(service.canSearchDownloadAll());
    EXPECT_TRUE(service.canSearchScanAll());
    const auto requestsBefore = harness.backend().requests().matching(kVariantsRoute).size();
    harness.events().clear();

    EXPECT_EQ(service.searchDownloadAll(std::nullopt, DryRun::kYes).errors, only(DownloadProductErrorType::kNoop));
    ASSERT_TRUE(service.getSearchAllTask());
    EXPECT_EQ(service.getSearchAllTask()->state, SearchAllTaskState::kFetching);
    EXPECT_TRUE(service.isFetchingFromServer());
    EXPECT_EQ(service.searchUpdateAll(DryRun::kYes).errors, only(DownloadProductErrorType::kNoop));
    service.searchScanAll(harness.directory().string());
    EXPECT_EQ(service.getSearchAllTask()->kind, SearchAllTaskKind::kDownload);

    ASSERT_TRUE(harness.waitForEvent("ResumeSearchAllTask"));
    ASSERT_TRUE(harness.waitUntilIdle());
    const auto task = service.getSearchAllTask();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->state, SearchAllTaskState::kResumed);
    EXPECT_FALSE(service.isFetchingFromServer());
    EXPECT_GE(harness.events().count("IsFetchingFromServerChanged"), 2u);
    // The operations track asks for pages of the product model's operation size (2,048): one here.
    EXPECT_THAT(variantsPages(harness, requestsBefore), ElementsAre("0"));
    EXPECT_EQ(service.getVisibleProducts().size(), 384u);

    const auto operation = CoreServiceTestAccess::productManager(harness.core()).getOperationProducts();
    ASSERT_TRUE(operation);
    ASSERT_EQ(operation->size(), 1280u);
    std::unordered_set<ProductId> expected;
    for (const auto* product : *operation) {
        if (harness.core().getDownloadProductErrors(product->id).none())
            expected.insert(product->id);
    }
    ASSERT_TRUE(task->result);
    EXPECT_GT(expected.size(), 384u);
    EXPECT_EQ(task->result->productIds, expected);
    EXPECT_TRUE(service.getDownloadQueue().empty());

    // A real run of another kind discards the task and starts afresh.
    EXPECT_EQ(service.searchUpdateAll(DryRun::kNo).errors, only(DownloadProductErrorType::kNoop));
    EXPECT_EQ(service.getSearchAllTask()->kind, SearchAllTaskKind::kUpdate);
    ASSERT_TRUE(harness.waitForEvent("ResumeSearchAllTask", 2));
    EXPECT_EQ(service.getSearchAllTask()->result->errors, only(DownloadProductErrorType::kNoop));
    EXPECT_TRUE(service.getDownloadQueue().empty());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// The real run that follows a resumed dry run of the same kind queues exactly the products of the
// dry run's result, those beyond the loaded page included, without fetching the list again.
TEST(CoreServiceBulkTest, TheRealRunAfterAResumedDryRunGoesOverTheFetchedList)
{
    auto options = withProducts(140);
    options.backend.catalogue.maxAssetsPerProduct = 1;
    ServiceHarness harness(options);
    ASSERT_TRUE(harness.startSignedIn());
    giveRoom(harness);
    auto& service = harness.service();
    ASSERT_EQ(service.getVisibleProducts().size(), 128u);

    EXPECT_EQ(service.searchDownloadAll(std::nullopt, DryRun::kYes).errors, only(DownloadProductErrorType::kNoop));
    ASSERT_TRUE(harness.waitForEvent("ResumeSearchAllTask"));
    ASSERT_TRUE(harness.waitUntilIdle());
    const auto task = service.getSearchAllTask();
    ASSERT_TRUE(task && task->result);
    const auto dryRun = *task->result;
    ASSERT_FALSE(dryRun.productIds.empty());
    const auto operation = CoreServiceTestAccess::productManager(harness.core()).getOperationProducts();
    ASSERT_TRUE(operation);
    ASSERT_EQ(operation->size(), 140u);
    const auto beyondThePage = std::ranges::count_if(*operation | std::views::drop(128), [&](const auto* product) {
        return dryRun.productIds.contains(product->id);
    });
    EXPECT_GT(beyondThePage, 0);
    const auto requestsBefore = harness.backend().requests().matching(kVariantsRoute).size();

    const auto real = service.searchDownloadAll(std::nullopt, DryRun::kNo);
    EXPECT_TRUE(real.errors.none()) << real.errors.bits();
    EXPECT_FALSE(service.getSearchAllTask());
    const auto queue = service.getDownloadQueue();
    EXPECT_EQ(std::unordered_set<ProductId>(queue.begin(), queue.end()), dryRun.productIds);
    EXPECT_EQ(harness.backend().requests().matching(kVariantsRoute).size(), requestsBefore);
    service.cancelAllDownloads();
    ASSERT_TRUE(harness.waitFor([&] { return service.getDownloadQueue().empty(); }));
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A search-wide task that can never finish is dropped (and the fetching state recomputed): its
// page request failed, the catalogue was reset while it fetched (its pages dropped as outdated),
// or its version records failed. A full refresh is possible afterwards.
TEST(CoreServiceBulkTest, ASearchWideTaskThatCannotFinishIsDropped)
{
    struct Case {
        const char* name;
        std::function<void(ServiceHarness&)> arrange;
        std::function<void(ServiceHarness&)> act;
        const char* event;
    };
    const std::vector<Case> cases{
        {"page fails",
         [](ServiceHarness& harness) {
             harness.backend().faults().setRouteStatus({kVariantsRoute.pathPattern, "GET", {{"pageIndex", "0"}}}, 500);
         },
         [](ServiceHarness&) {}, "ProductsRequestFailed"},
        {"catalogue reset", [](ServiceHarness&) {},
         [](ServiceHarness& harness) { CoreServiceTestAccess::clearRemoteData(harness.core()); }, nullptr},
        {"versions fail",
         [](ServiceHarness& harness) { harness.backend().faults().setRouteStatus(kVersionsRoute, 500); },
         [](ServiceHarness&) {}, "ProductVersionRetrievalError"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ThreeOfTenPages setup;
        ASSERT_TRUE(setup.start());
        auto& harness = setup.harness;
        auto& service = harness.service();
        testCase.arrange(harness);
        harness.events().clear();

        EXPECT_EQ(service.searchRepairAll(DryRun::kYes).errors, only(DownloadProductErrorType::kNoop));
        EXPECT_TRUE(service.isFetchingFromServer());
        testCase.act(harness);
        ASSERT_TRUE(harness.waitFor([&] { return !service.getSearchAllTask(); }));
        ASSERT_TRUE(harness.waitUntilIdle());
        EXPECT_FALSE(service.isFetchingFromServer());
        if (testCase.event != nullptr) {
            EXPECT_GE(harness.events().count(testCase.event), 1u);
        }
        EXPECT_EQ(harness.events().count("ResumeSearchAllTask"), 0u);

        harness.backend().faults().clear();
        service.refreshAllProducts();
        EXPECT_TRUE(service.isRefreshingAllProducts());
        ASSERT_TRUE(harness.waitUntilIdle());
    }
}

// A search-wide download whose list changes while its pages come (a product joins it between the
// first and the second page) starts the paging over once and then runs over the whole list, as a
// dry run and as a real run; a list that changes again fails the operation as an answer that
// cannot be read, which the user sees, and nothing is dropped in silence or logged as a failed
// check.
TEST(CoreServiceBulkTest, ASearchWideTaskStartsOverOnceWhenItsListChangesWhileItPages)
{
    struct Case {
        const char* name;
        DryRun run;
        int changes; ///< second pages that claim one product more
    };
    const std::vector<Case> cases{
        {"dry run, the list changes once", DryRun::kYes, 1},
        {"real run, the list changes once", DryRun::kNo, 1},
        {"dry run, the list keeps changing", DryRun::kYes, FaultSwitches::kAlways},
        {"real run, the list keeps changing", DryRun::kNo, FaultSwitches::kAlways},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Two pages of the operations track (2,048 a page).
        auto options = withProducts(2100);
        options.backend.catalogue.maxAssetsPerProduct = 1;
        ServiceHarness harness(options);
        ASSERT_TRUE(harness.startSignedIn());
        giveRoom(harness);
        auto& service = harness.service();
        ASSERT_EQ(service.getVisibleProducts().size(), 128u);
        const auto requestsBefore = harness.backend().requests().matching(kVariantsRoute).size();
        const auto operationPages = [&] {
            std::vector<std::string> indexes;
            const auto requests = harness.backend().requests().matching(kVariantsRoute);
            for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
                if (requests[i].queryValue("pageSize") == "2048" && !requests[i].queryValue("filter"))
                    indexes.push_back(requests[i].queryValue("pageIndex").value_or(""));
            }
            return indexes;
        };
        harness.backend().faults().spoilProductPages(ProductPageDefect::kTotalGrown,
                                                     {{"pageIndex", "1"}, {"pageSize", "2048"}}, testCase.changes);
        harness.events().clear();

        EXPECT_EQ(service.searchDownloadAll(std::nullopt, testCase.run).errors, only(DownloadProductErrorType::kNoop));
        ASSERT_TRUE(harness.waitFor([&] {
            const auto task = service.getSearchAllTask();
            return !task || task->state == SearchAllTaskState::kResumed;
        }));
        ASSERT_TRUE(harness.waitUntilIdle());
        EXPECT_FALSE(service.isFetchingFromServer());
        EXPECT_THAT(operationPages(), ElementsAre("0", "1", "0", "1"));

        if (testCase.changes == 1) {
            const auto task = service.getSearchAllTask();
            ASSERT_TRUE(task);
            EXPECT_EQ(harness.events().count("ResumeSearchAllTask"), 1u);
            EXPECT_EQ(harness.events().count("ProductsRequestFailed"), 0u);
            const auto operation = CoreServiceTestAccess::productManager(harness.core()).getOperationProducts();
            ASSERT_TRUE(operation);
            ASSERT_EQ(operation->size(), 2100u);
            // Every product of the whole list that can be downloaded: queued by the real run (its
            // task is then the one error left), in the dry run's result otherwise.
            std::unordered_set<ProductId> expected;
            for (const auto* product : *operation) {
                auto errors = harness.core().getDownloadProductErrors(product->id);
                if (testCase.run == DryRun::kNo)
                    errors.reset(DownloadProductErrorType::kAnotherProductTask);
                if (errors.none())
                    expected.insert(product->id);
            }
            EXPECT_GT(expected.size(), 128u);
            ASSERT_TRUE(task->result);
            if (testCase.run == DryRun::kYes) {
                EXPECT_EQ(task->result->productIds, expected);
                EXPECT_TRUE(service.getDownloadQueue().empty());
            } else {
                const auto queue = service.getDownloadQueue();
                EXPECT_EQ(std::unordered_set<ProductId>(queue.begin(), queue.end()), expected);
                service.cancelAllDownloads();
                ASSERT_TRUE(harness.waitFor([&] { return service.getDownloadQueue().empty(); }));
                ASSERT_TRUE(harness.waitUntilIdle());
            }
        } else {
            EXPECT_FALSE(service.getSearchAllTask());
            EXPECT_EQ(harness.events().count("ResumeSearchAllTask"), 0u);
            EXPECT_EQ(harness.events().count("ProductsRequestFailed"), 1u);
            EXPECT_EQ(service.getRequestFailureCause(FailedRequest::kProducts), DownloadFailureCause::kAnswerUnreadable);
            EXPECT_TRUE(service.getDownloadQueue().empty());
        }
        // The start-over and the refusal each leave a line that says why.
        EXPECT_EQ(harness.log().count(quarn::debug::kWarn,
                                      "Search-wide operation: the list's total changed from 2100 to 2101 while its "
                                      "pages came: reading it again from its first page"),
                  1u);
        EXPECT_EQ(harness.log().count(quarn::debug::kWarn,
                                      "Search-wide operation refused: the list's total changed again, from 2100 to "
                                      "2101, while its pages came"),
                  testCase.changes == 1 ? 0u : 1u);
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

// Operations over the whole result while every page is loaded run at once; cancel with nothing
// queued does nothing, even while pages are missing.
TEST(CoreServiceBulkTest, SearchWideOperationsOverALoadedList)
{
    ServiceHarness harness(withProducts(12));
    ASSERT_TRUE(harness.startSignedIn());
    giveRoom(harness);
    auto& service = harness.service();
    const auto owned = listed(harness, true);

    service.searchCancelAll();
    EXPECT_FALSE(service.getSearchAllTask());
    EXPECT_FALSE(service.canSearchCancelAll());
    EXPECT_FALSE(service.canSearchRemoveAll()); // nothing on disk
    service.searchRemoveAll();
    EXPECT_TRUE(service.getRemoveQueue().empty());

    const auto dryRun = service.searchDownloadAll(std::nullopt, DryRun::kYes);
    EXPECT_FALSE(service.getSearchAllTask());
    EXPECT_EQ(dryRun.productIds, std::unordered_set<ProductId>(owned.begin(), owned.end()));

    harness.events().clear();
    service.searchScanAllRequest();
    service.searchScanAll((harness.directory() / "empty").string());
    EXPECT_EQ(service.getFindQueue().size(), owned.size());
    EXPECT_TRUE(service.canSearchCancelAll());
    service.searchCancelAll();
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_TRUE(service.getFindQueue().empty());
    EXPECT_EQ(harness.events().count("SearchScanAllFindBrowseForDirectory"), 1u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// The eleven menu commands: ids, names, keys, enable rules and what performing each does (their
// presentation to JUCE's command manager: tests/util/model/ControllerContextTest.cpp).
TEST(CoreServiceBulkTest, MenuCommands)
{
    struct Row {
        int id;
        const char* name;
        const char* description;
        int key; ///< with Ctrl; 0: none
        bool needsSignIn;
        const char* event; ///< null: starts a full refresh
    };
    const std::vector<Row> rows{
        {1, "Sign Out", "Terminate authenticated user session", 'o', true, "RequestSignOut"},
        {2, "Manage Products", "Open the products managing page", '.', true, "OpenProductsPage"},
        {3, "Refresh Products", "Display all available products", 'k', true, nullptr},
        {4, "Settings...", "Open the settings page", ',', true, "OpenSettingsPage"},
        {5, "Check for Updates", "Open the application version page", 'u', true, "OpenTovlinVersionPage"},
        {6, "Status Page", "Open the status page", 'i', true, "OpenStatusPage"},
        {7, "Account Page", "Open the account page", 'a', true, "OpenAccountPage"},
        {8, "Manual", "Open the manual", 0, false, "OpenManual"},
        {9, "Migration Guide", "Open the migration guide", 0, false, "OpenMigrationGuide"},
        {10, "EULA", "Open the end-user license agreement", 0, false, "OpenEULA"},
        {11, "Contact Support", "Email requesting help with an issue", 0, false, "ContactSupport"},
    };
    ServiceHarness harness(withProducts(12));
    MenuCommands commands(&harness.core());

    std::vector<int> ids;
    for (const auto& command : MenuCommands::all())
        ids.push_back(command.id);
    EXPECT_THAT(ids, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));

    const auto enabled = [&](int id) {
        const auto* command = MenuCommands::find(id);
        return command != nullptr && commands.isEnabled(*command);
    };
    for (const bool signedIn : {false, true}) {
        if (signedIn) {
            ASSERT_TRUE(harness.startSignedIn());
        }
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const auto* command = MenuCommands::find(row.id);
            ASSERT_NE(command, nullptr);
            EXPECT_EQ(command->id, row.id);
            EXPECT_STREQ(command->shortName, row.name);
            EXPECT_STREQ(command->description, row.description);
            EXPECT_EQ(command->key, row.key);
            EXPECT_EQ(enabled(row.id), !row.needsSignIn || signedIn);
        }
    }

    // Refresh Products is disabled while anything is fetched.
    harness.core().fetchProductVersions({velk::model::ProductVersionId{1}}, {}, false);
    ASSERT_TRUE(harness.service().isFetchingFromServer());
    EXPECT_FALSE(enabled(3));
    EXPECT_TRUE(enabled(2));
    ASSERT_TRUE(harness.waitUntilIdle());

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        harness.events().clear();
        EXPECT_TRUE(commands.perform(row.id));
        ASSERT_TRUE(harness.settle());
        if (row.event != nullptr) {
            EXPECT_THAT(harness.events().names(), ElementsAre(row.event));
        } else {
            // On, then off: settling waits for the task thread to have fetched the first page and
            // then for its answer to be applied, which ends the refresh.
            EXPECT_EQ(harness.events().count("IsRefreshingAllProductsChanged"), 2u);
            EXPECT_FALSE(harness.service().isRefreshingAllProducts());
            ASSERT_TRUE(harness.waitUntilIdle());
        }
    }

    harness.events().clear();
    EXPECT_FALSE(commands.perform(12));
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.events().size(), 0u);
    for (const int unknown : {0, 12})
        EXPECT_EQ(MenuCommands::find(unknown), nullptr);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// The facade's entry checks: the actions report a call before initialize and still run; the
// queries do not check.
TEST(CoreServiceBulkTest, TheFacadesEntryChecks)
{
    ServiceHarness harness(withProducts(12));
    auto& service = harness.service();
    const ProductId id{1};
    const std::vector<std::pair<const char*, std::function<void()>>> checked{
        {"select", [&] { service.select(id); }},
        {"deselect", [&] { service.deselect(id); }},
        {"selectAll", [&] { service.selectAll(); }},
        {"deselectAll", [&] { service.deselectAll(); }},
        {"performMultipleSelectionDowload", [&] { (void)service.performMultipleSelectionDowload(std::nullopt, DryRun::kYes); }},
        {"searchDownloadAll", [&] { (void)service.searchDownloadAll(std::nullopt, DryRun::kYes); }},
        {"searchUpdateAll", [&] { (void)service.searchUpdateAll(DryRun::kYes); }},
        {"searchRepairAll", [&] { (void)service.searchRepairAll(DryRun::kYes); }},
        {"searchRemoveAll", [&] { service.searchRemoveAll(); }},
        {"searchScanAll", [&] { service.searchScanAll("/nowhere"); }},
        {"searchScanAllRequest", [&] { service.searchScanAllRequest(); }},
        {"searchCancelAll", [&] { service.searchCancelAll(); }},
        {"openStorePage", [&] { service.openStorePage(id); }},
        {"resumeAllDownloads", [&] { service.resumeAllDownloads(); }},
        {"pauseAllDownloads", [&] { service.pauseAllDownloads(); }},
        {"cancelAllDownloads", [&] { service.cancelAllDownloads(); }},
        {"cancelAllScans", [&] { service.cancelAllScans(); }},
        {"cancelAllRemoves", [&] { service.cancelAllRemoves(); }},
    };
    for (const auto& [name, call] : checked) {
        SCOPED_TRACE(name);
        harness.log().clear();
        call();
        EXPECT_THAT(harness.failedChecks(), ElementsAre("m_isinitialized"));
    }

    harness.log().clear();
    (void)service.isSelected(id);
    (void)service.getSelectionCount();
    (void)service.hasSelection();
    (void)service.performMultipleSelectionUpdate(DryRun::kYes);
    (void)service.performMultipleSelectionRepair(DryRun::kYes);
    service.performMultipleSelectionRemove();
    service.performMultipleSelectionScan("/nowhere");
    service.performMultipleSelectionScanRequest();
    service.performMultipleSelectionCancel();
    (void)service.canPerformMultipleSelectionDownload();
    (void)service.canSearchDownloadAll();
    (void)service.canSearchCancelAll();
    (void)service.canCancelAllDownloads();
    (void)service.canResumeAllDownloads();
    (void)service.getSearchAllTask();
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// The queue-wide operations walk a copy of their queue: every queued scan is cancelled although
// each cancel shortens the queue; and a product with a store address opens its store page.
TEST(CoreServiceBulkTest, QueueWideCancelAndTheStorePage)
{
    ServiceHarness harness(withProducts(12));
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    const auto owned = listed(harness, true);
    {
        TaskThreadBlocker blocker(harness.core());
        for (const auto id : owned)
            service.findProduct(id, (harness.directory() / "empty").string());
        EXPECT_TRUE(service.canCancelAllScans());
        EXPECT_FALSE(service.canCancelAllDownloads());
        EXPECT_FALSE(service.canCancelAllRemoves());
        service.cancelAllScans();
        EXPECT_FALSE(service.canCancelAllScans());
        blocker.release();
    }
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_TRUE(service.getFindQueue().empty());

    harness.events().clear();
    const auto* withStore = service.getVisibleProducts().front();
    ASSERT_TRUE(withStore->purchaseUrl.has_value());
    service.openStorePage(withStore->id);
    service.openStorePage(ProductId{12345678});
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().events(), ElementsAre(RecordedEvent{"ProductOpenStorePage", withStore->id}));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

} // namespace
} // namespace tovlin::test
