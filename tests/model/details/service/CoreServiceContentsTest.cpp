#include "model/details/service/ServiceHarness.h"

#include "support/JuceEnvironment.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovlin::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::localbackend::RouteMatch;
using velk::model::ProductId;
using velk::model::ProductTaskType;
using velk::model::ProductVersion;
using velk::model::ProductVersionId;
using velk::model::details::ProductAssets;
using velk::model::details::service::AssetRequester;
using velk::model::details::service::AsyncDataRequest;
using velk::model::details::service::CoreService;
using velk::model::details::service::CoreServiceTestAccess;

const RouteMatch kAssetsRoute{"/client/api/v2/assets", "GET", {}};

/** Files a worker's request for the asset list of a version, as a scan or an import does; the
    worker's side is returned. */
AsyncDataRequest<ProductAssets>::Result fileAssetRequest(ServiceHarness& harness, ProductVersionId version,
                                                         AssetRequester requester)
{
    AsyncDataRequest<ProductAssets> request;
    auto result = request.result();
    CoreService::makeVersionAssetsDataRequest(harness.core().shared_from_this(), version, requester, std::move(request));
    return result;
}

std::size_t assetRequests(ServiceHarness& harness, ProductVersionId version)
{
    return harness.backend().requests().matching({kAssetsRoute.pathPattern, "GET",
                                                  {{"productVariantVersionId", std::to_string(version.value)}}}).size();
}

/** The two products of the first page and the target version of the first, whose contents have
    not been asked for. */
struct Subjects {
    ProductId first;
    ProductId second;
    ProductVersionId version;
};

Subjects subjects(ServiceHarness& harness)
{
    const auto products = harness.service().getVisibleProducts();
    EXPECT_GE(products.size(), 2u);
    EXPECT_TRUE(harness.service().hasMissingContents(products[0]->id));
    return {products[0]->id, products[1]->id, products[0]->targetVersionId};
}

using CoreServiceContentsTest = SignedInServiceTest<withStoredSignIn>;

// Version records go in batches of 512 distinct ids, at the priority asked for: the first batch
// of a low-priority fetch at 4, the rest at 2, below contents (3) and normal fetches (6).
TEST_F(CoreServiceContentsTest, VersionRecordsGoInBatchesAtTheirPriorities)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const auto contentsVersion = subjects(harness).version;
    const auto before = harness.backend().requests().size();

    std::vector<ProductVersionId> many;
    for (std::int64_t id = 1; id <= 1030; ++id)
        many.push_back(ProductVersionId{1'000'000 + id});
    many.push_back(many.back()); // counted once in its batch
    {
        TaskThreadBlocker blocker(core);
        core.fetchProductVersions({}, {ProductVersionId{1'000'001}}, true); // the second list alone: nothing
        core.fetchProductVersions(many, {}, true);
        core.ensureProductContents(contentsVersion, false);
        core.fetchProductVersions({ProductVersionId{999}}, {}, false);
    }
    ASSERT_TRUE(harness.waitUntilIdle());

    std::vector<std::string> sent;
    for (const auto& request : harness.backend().requests().matching({"*", "", {}})) {
        if (request.sequence < before)
            continue;
        if (request.path == "/client/api/v3/productvariantversions")
            sent.push_back("versions " + std::to_string(nlohmann::json::parse(request.body).size()));
        else
            sent.push_back(request.path);
    }
    EXPECT_THAT(sent, ElementsAre("versions 1", "versions 512", "/client/api/v2/assets", "/client/api/v2/packages",
                                  "versions 512", "versions 6"));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A version's contents are fetched once, however often they are asked for, and every worker
// waiting for them gets them; a version that cannot carry contents is answered at once with an
// empty list, without holding up the others of its batch.
TEST_F(CoreServiceContentsTest, ContentsAreFetchedOnceForEveryRequester)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    auto& service = harness.service();
    const auto [first, second, version] = subjects(harness);
    const ProductVersionId noContents{424242};
    ProductVersion noContentsRecord;
    noContentsRecord.id = noContents;
    noContentsRecord.type = 1;
    CoreServiceTestAccess::productManager(core).updateProductVersions({noContentsRecord});
    harness.events().clear();

    std::optional<AsyncDataRequest<ProductAssets>::Result> scan;
    std::optional<AsyncDataRequest<ProductAssets>::Result> import;
    std::optional<AsyncDataRequest<ProductAssets>::Result> empty;
    {
        TaskThreadBlocker blocker(core);
        // One batch: all three are filed before the message thread takes them.
        empty = fileAssetRequest(harness, noContents, {first, ProductTaskType::kScanning});
        scan = fileAssetRequest(harness, version, {first, ProductTaskType::kScanning});
        import = fileAssetRequest(harness, version, {second, ProductTaskType::kDownloading});
        ASSERT_TRUE(harness.waitFor([&] { return empty->isReady(); }));
        EXPECT_EQ(empty->wait(nullptr), ProductAssets{});

        EXPECT_TRUE(core.isFetchingContents(version));
        EXPECT_TRUE(core.ensureProductContents(version, false));
        service.inspectProduct(first);
        EXPECT_THAT(service.getFetchingContentsProductIds(), ElementsAre(first));
        EXPECT_EQ(service.isFetchingProductContents(first), true);
        EXPECT_FALSE(scan->isReady());
    }
    ASSERT_TRUE(harness.waitUntilIdle());

    EXPECT_EQ(assetRequests(harness, version), 1u);
    const auto contents = CoreServiceTestAccess::productManager(core).getVersionContents(version);
    ASSERT_TRUE(contents.has_value());
    EXPECT_FALSE(contents->allAssets.empty());
    EXPECT_EQ(scan->wait(nullptr), contents);
    EXPECT_EQ(import->wait(nullptr), contents);
    EXPECT_EQ(service.isFetchingProductContents(first), false);
    EXPECT_THAT(service.getFetchingContentsProductIds(), IsEmpty());
    EXPECT_EQ(harness.events().count("ProductInspect"), 1u);
    EXPECT_THAT(harness.events().events(), Contains(RecordedEvent{"ProductContentsChanged", first}));
    EXPECT_EQ(harness.events().count("ServerFetchTypesChanged"), 2u);

    // Held contents answer at once.
    auto later = fileAssetRequest(harness, version, {second, ProductTaskType::kScanning});
    ASSERT_TRUE(harness.waitFor([&] { return later.isReady(); }));
    EXPECT_EQ(later.wait(nullptr), contents);
    EXPECT_EQ(assetRequests(harness, version), 1u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// When a task ends, the asset requests of its worker are answered with nothing; other workers
// waiting for the same version go on waiting and get the contents.
TEST_F(CoreServiceContentsTest, AnEndedTaskAbandonsOnlyItsOwnAssetRequests)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const auto [first, second, version] = subjects(harness);
    core.registerProductTask(first, ProductTaskType::kScanning, true, std::nullopt, std::nullopt);
    core.registerCurrentProductTask(first, ProductTaskType::kScanning);

    std::optional<AsyncDataRequest<ProductAssets>::Result> scan;
    std::optional<AsyncDataRequest<ProductAssets>::Result> import;
    {
        TaskThreadBlocker blocker(core);
        scan = fileAssetRequest(harness, version, {first, ProductTaskType::kScanning});
        import = fileAssetRequest(harness, version, {second, ProductTaskType::kDownloading});
        ASSERT_TRUE(harness.waitFor([&] { return core.isFetchingContents(version); }));

        core.clearProductTask(first, ProductTaskType::kScanning, true);
        ASSERT_TRUE(scan->isReady());
        EXPECT_EQ(scan->wait(nullptr), std::nullopt);
        EXPECT_FALSE(import->isReady());
    }
    ASSERT_TRUE(harness.waitUntilIdle());
    const auto answer = import->wait(nullptr);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->allAssets.empty());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A contents answer that the catalogue's reset made outdated is dropped, but its version is no
// longer marked as fetching and its waiting workers are answered, so nothing hangs and the
// version can be asked for again.
TEST_F(CoreServiceContentsTest, AnOutdatedContentsAnswerReleasesItsVersion)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const auto [first, second, version] = subjects(harness);

    std::optional<AsyncDataRequest<ProductAssets>::Result> scan;
    {
        TaskThreadBlocker blocker(core);
        scan = fileAssetRequest(harness, version, {first, ProductTaskType::kScanning});
        ASSERT_TRUE(harness.waitFor([&] { return core.isFetchingContents(version); }));
        core.clearRemoteData(true);
    }
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_FALSE(core.isFetchingContents(version));
    ASSERT_TRUE(scan->isReady());
    EXPECT_EQ(scan->wait(nullptr), std::nullopt);
    // The outdated request asked the backend for nothing, and failed nothing.
    EXPECT_EQ(assetRequests(harness, version), 0u);
    EXPECT_EQ(harness.events().count("ProductsRequestFailed"), 0u);

    EXPECT_TRUE(core.ensureProductContents(version, false));
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(assetRequests(harness, version), 1u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

} // namespace
} // namespace tovlin::test
