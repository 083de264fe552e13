#include "model/details/service/ServiceHarness.h"

#include "support/JuceEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::model::ProductId;
using velk::model::ProductTaskInfo;
using velk::model::ProductTaskSubType;
using velk::model::ProductTaskType;
using velk::model::ProductVersionId;
using velk::model::details::ScanCache;
using velk::model::details::service::CoreServiceTestAccess;

std::vector<ProductId> firstProducts(ServiceHarness& harness, std::size_t count)
{
    std::vector<ProductId> ids;
    for (const auto* product : harness.service().getVisibleProducts().first(count))
        ids.push_back(product->id);
    return ids;
}

/** The recorded events, product events named with the product's position among `products`. */
std::vector<std::string> describe(ServiceHarness& harness, const std::vector<ProductId>& products)
{
    std::vector<std::string> names;
    for (const auto& event : harness.events().events()) {
        std::string name = event.name;
        if (event.productId) {
            const auto position = std::find(products.begin(), products.end(), *event.productId) - products.begin();
            name += " " + std::to_string(position);
        }
        names.push_back(std::move(name));
    }
    return names;
}

/** Starts a new record of events once every event published so far has been delivered. */
void restartEvents(ServiceHarness& harness)
{
    ASSERT_TRUE(harness.settle());
    harness.events().clear();
}

using CoreServiceTasksTest = SignedInServiceTest<withStoredSignIn>;

// A scan from its registration through its start and its cancellation while it runs to the end
// its job reports.
TEST_F(CoreServiceTasksTest, AScanFromRegistrationToItsEnd)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    auto& service = harness.service();
    const auto products = firstProducts(harness, 1);
    const auto scanned = products.front();
    restartEvents(harness);

    core.registerProductTask(scanned, ProductTaskType::kScanning, false, std::nullopt, std::nullopt);
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(describe(harness, products),
                ElementsAre("ProductTasksChanged", "ProductTaskChanged 0", "FindQueueChanged", "ProductAddedToFindQueue 0",
                            "CanCancelAllScansChanged", "IsFetchingFromServerChanged"));
    EXPECT_THAT(service.getFindQueue(), ElementsAre(scanned));
    EXPECT_EQ(service.getProductTaskInfo(scanned),
              (ProductTaskInfo{ProductTaskType::kScanning, std::nullopt, 0, false, false, std::nullopt}));
    EXPECT_EQ(core.isCurrentScan(scanned), false);
    EXPECT_EQ(core.isCurrentRemoval(scanned), std::nullopt);

    // The job begins; the scans of the queue share one cache.
    auto& cache = CoreServiceTestAccess::scanCache(core);
    cache = std::make_shared<ScanCache>();
    const std::weak_ptr<ScanCache> sharedCache = cache;
    core.registerCurrentProductTask(scanned, ProductTaskType::kScanning);
    EXPECT_EQ(core.isCurrentScan(scanned), true);
    EXPECT_EQ(service.getProductTaskInfo(scanned)->phase, 1);

    // Cancelling the running scan only marks it, once; its job sees the flag.
    const auto cancelFlag = CoreServiceTestAccess::cancelFlag(core, scanned);
    ASSERT_NE(cancelFlag, nullptr);
    restartEvents(harness);
    service.cancelProductTask(scanned);
    service.cancelProductTask(scanned);
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(describe(harness, products), ElementsAre("ProductTaskChanged 0", "CanCancelAllScansChanged"));
    EXPECT_TRUE(cancelFlag->isCancelled());
    EXPECT_TRUE(service.getProductTaskInfo(scanned)->isCanceling);
    EXPECT_THAT(service.getFindQueue(), ElementsAre(scanned));

    // Its job's result ends it; the last scan of the queue releases the shared cache.
    restartEvents(harness);
    core.clearProductTask(scanned, ProductTaskType::kScanning, true);
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(describe(harness, products),
                ElementsAre("ProductTasksChanged", "ProductTaskChanged 0", "ProductScanEnd 0", "FindQueueChanged",
                            "ProductRemovedFromFindQueue 0", "CanCancelAllScansChanged", "IsFetchingFromServerChanged"));
    EXPECT_THAT(service.getFindQueue(), IsEmpty());
    EXPECT_EQ(service.getProductTaskInfo(scanned), std::nullopt);
    EXPECT_TRUE(sharedCache.expired());

    // A start that arrives after its task was cleared changes nothing.
    restartEvents(harness);
    core.registerCurrentProductTask(scanned, ProductTaskType::kScanning);
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().names(), IsEmpty());
    EXPECT_EQ(core.isCurrentScan(scanned), std::nullopt);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// Tasks that have not started are cleared as soon as they are cancelled; sign-out cancels every
// task.
TEST_F(CoreServiceTasksTest, WaitingTasksGoWhenCancelledAndAtSignOut)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    auto& service = harness.service();
    const auto products = firstProducts(harness, 3);
    const ProductVersionId installed{17};

    // A removal waiting for its version's contents.
    core.registerProductTask(products[0], ProductTaskType::kRemoving, true, std::nullopt, installed);
    EXPECT_EQ(service.getProductTaskInfo(products[0]),
              (ProductTaskInfo{ProductTaskType::kRemoving, std::nullopt, 0, false, true, installed}));
    restartEvents(harness);
    service.cancelProductTask(products[0]);
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(describe(harness, products),
                ElementsAre("ProductTaskChanged 0", "CanCancelAllRemovesChanged", "ProductTasksChanged",
                            "ProductTaskChanged 0", "RemoveQueueChanged", "ProductRemovedFromRemoveQueue 0",
                            "CanCancelAllRemovesChanged"));
    EXPECT_THAT(service.getRemoveQueue(), IsEmpty());

    // Clearing a product without a task still announces its kind's queue, which stays.
    core.registerProductTask(products[1], ProductTaskType::kRemoving, true, std::nullopt, installed);
    restartEvents(harness);
    core.clearProductTask(products[2], ProductTaskType::kRemoving, std::nullopt);
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(describe(harness, products),
                ElementsAre("ProductTasksChanged", "ProductTaskChanged 2", "RemoveQueueChanged",
                            "ProductRemovedFromRemoveQueue 2", "CanCancelAllRemovesChanged"));
    EXPECT_THAT(service.getRemoveQueue(), ElementsAre(products[1]));

    // A queued download the import controller has not taken: waiting; without a task, nothing.
    core.registerProductTask(products[2], ProductTaskType::kDownloading, true, ProductTaskSubType::kUpdate, std::nullopt);
    EXPECT_EQ(service.getProductTaskInfo(products[2]),
              (ProductTaskInfo{ProductTaskType::kDownloading, ProductTaskSubType::kUpdate, 0, false, true, std::nullopt}));
    EXPECT_EQ(service.getCurrentDownload(), std::nullopt);
    restartEvents(harness);
    service.cancelProductTask(ProductId{12345});
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().names(), IsEmpty());

    service.signOut();
    ASSERT_TRUE(harness.waitForEvent("DidSignOut"));
    EXPECT_THAT(service.getRemoveQueue(), IsEmpty());
    EXPECT_THAT(service.getDownloadQueue(), IsEmpty());
    EXPECT_EQ(service.getProductTaskInfo(products[1]), std::nullopt);
    const auto names = harness.events().names();
    EXPECT_LT(std::find(names.begin(), names.end(), "ProductRemovedFromDownloadQueue"),
              std::find(names.begin(), names.end(), "DidSignOut"));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

} // namespace
} // namespace tovlin::test
