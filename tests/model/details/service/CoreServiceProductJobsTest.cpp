#include "model/details/service/ServiceHarness.h"

#include "debug/Log.h"

#include "model/details/Product.h"
#include "model/details/ProductScan.h"
#include "model/details/ProductVersionFile.h"
#include "model/details/service/ProductFolders.h"
#include "support/FixtureNamesakes.h"
#include "support/FolderSnapshot.h"
#include "support/Gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ranges>
#include <sstream>
#include <unordered_map>

namespace tovlin::test {
namespace {

using ::testing::IsEmpty;
using velk::localbackend::FixtureAsset;
using velk::localbackend::FixtureVersion;
using velk::localbackend::RouteMatch;
using velk::model::FileMismatchKind;
using velk::model::ProductData;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::model::ProductVersionId;
using velk::model::details::service::CoreServiceTestAccess;
namespace fs = std::filesystem;
namespace details = velk::model::details;

ServiceHarnessOptions jobOptions()
{
    auto options = withStoredSignIn();
    options.backend.catalogue.productCount = 36;
    return options;
}

using Candidate = tovlin::test::FixtureCandidate;

/** The owned, missing products of the target partner with at least `minAssets` assets, most
    assets first. */
std::vector<Candidate> candidates(ServiceHarness& harness, std::size_t minAssets = 1)
{
    return tovlin::test::ownedMissingCandidates(harness.service().getVisibleProducts(), harness.backend().catalogue(),
                                                minAssets);
}

void writeFile(const fs::path& path, std::uint64_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
}

void writeVersion(const fs::path& location, const FixtureVersion& version)
{
    for (const auto& asset : version.assets)
        writeFile(location / asset.path, asset.size);
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitForTaskEnd(ServiceHarness& harness, ProductId id)
{
    const bool ended =
        harness.waitFor([&] { return !harness.core().getProductTaskInfo(id).has_value(); }) && harness.settle();
    // A scan's marker is written beside the message thread.
    velk::model::details::service::CoreServiceTestAccess::waitForProductsCacheWriter(harness.core());
    return ended;
}

/** Scans the folder (user requested) and waits for the outcome. */
void scan(ServiceHarness& harness, ProductId id, const fs::path& folder)
{
    harness.core().findProduct(id, folder.string(), true);
    ASSERT_TRUE(waitForTaskEnd(harness, id));
}

/** The first candidate, written complete into the folder and found there by a scan; nothing
    when there is none or the scan did not find it complete. */
std::optional<Candidate> installFirstCandidate(ServiceHarness& harness, const fs::path& location)
{
    const auto found = candidates(harness);
    if (found.empty())
        return std::nullopt;
    writeVersion(location, found[0].target);
    const auto id = found[0].product->id;
    harness.core().findProduct(id, location.string(), true);
    if (!waitForTaskEnd(harness, id) || harness.core().getProduct(id)->install.exists != ProductExists::kComplete)
        return std::nullopt;
    return found[0];
}

std::size_t countOf(ServiceHarness& harness, const std::string& name, ProductId id)
{
    std::size_t count = 0;
    for (const auto& event : harness.events().events())
        count += event.name == name && event.productId == id ? 1 : 0;
    return count;
}

/** The products the location's ".product_version" records. */
std::unordered_map<ProductId, details::SemanticVersion> markedProducts(const fs::path& location)
{
    const auto read = details::readProductVersionFile(location / ".product_version");
    if (!read || !read->has_value())
        return {};
    return (*read)->products;
}

/** The mismatch kinds of the files of a content tree. */
void collectMismatches(const std::vector<velk::model::ContentNode>& nodes, std::vector<FileMismatchKind>& kinds)
{
    for (const auto& node : nodes) {
        if (node.asset && node.asset->mismatch)
            kinds.push_back(*node.asset->mismatch);
        collectMismatches(node.children, kinds);
    }
}

using CoreServiceProductJobsTest = SignedInServiceTest<jobOptions>;

TEST_F(CoreServiceProductJobsTest, AScanFindsACompleteAPartialAndNoInstall)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const auto found = candidates(harness, 4);
    ASSERT_FALSE(found.empty());
    const auto id = found.front().product->id;
    const auto& target = found.front().target;
    const fs::path location = harness.directory() / "found" / "product";
    writeVersion(location, target);

    harness.events().clear();
    scan(harness, id, location);
    EXPECT_EQ(countOf(harness, "ProductScanFoundComplete", id), 1u);
    EXPECT_GE(countOf(harness, "ProductExistChanged", id), 1u);
    EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kComplete);
    EXPECT_EQ(core.getProduct(id)->install.location, location.string());
    EXPECT_EQ(markedProducts(location).size(), 1u);
    EXPECT_NE(readText(location / ".product_version").find("scan"), std::string::npos);
    const auto* tree = core.getProductContents(id);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(core.getProductContents(id), tree);

    // One file gone, one of another size: partial, and the content tree is built anew. (Only
    // scannable files are compared by size.)
    const auto resized = std::ranges::find_if(target.assets | std::views::drop(1), [](const auto& a) { return a.scannable; });
    ASSERT_NE(resized, target.assets.end());
    fs::remove(location / target.assets[0].path);
    writeFile(location / resized->path, resized->size + 1);
    harness.events().clear();
    scan(harness, id, location);
    EXPECT_EQ(countOf(harness, "ProductScanFoundPartial", id), 1u);
    EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kIncomplete);
    tree = core.getProductContents(id);
    ASSERT_NE(tree, nullptr);
    std::vector<FileMismatchKind> kinds;
    collectMismatches(*tree, kinds);
    // The product records both; the tree leaves size differences unmarked while they are
    // ignored, and the service always ignores them.
    ASSERT_TRUE(core.getIgnoreFileSizeMismatch());
    EXPECT_THAT(kinds, ::testing::ElementsAre(FileMismatchKind::kMissing));
    const auto* recorded = CoreServiceTestAccess::productManager(core).getProduct(id)->mismatches();
    ASSERT_NE(recorded, nullptr);
    std::vector<FileMismatchKind> recordedKinds;
    for (const auto& mismatch : *recorded)
        recordedKinds.push_back(mismatch.kind);
    EXPECT_THAT(recordedKinds, ::testing::UnorderedElementsAre(FileMismatchKind::kMissing, FileMismatchKind::kFileSizeMismatch));

    // The inspector's view of the missing contents and its search filter.
    harness.events().clear();
    harness.service().inspectMissingContents(id);
    harness.service().setInspectSearchFilter("no such file");
    harness.service().setInspectSearchFilter("");
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(countOf(harness, "ProductInspectMissingContents", id), 1u);
    EXPECT_EQ(harness.events().count("InspectSearchFilterChanged"), 2u);

    // A folder that no longer exists: nothing found, not a failure.
    fs::remove_all(location);
    harness.events().clear();
    scan(harness, id, location);
    EXPECT_EQ(countOf(harness, "ProductScanFoundNothing", id), 1u);
    EXPECT_EQ(countOf(harness, "ProductScanFailed", id), 0u);
    EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kMissing);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST_F(CoreServiceProductJobsTest, CancellingAScanThatWaitsForItsAssetListFreesTheJobQueue)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const auto found = candidates(harness);
    ASSERT_FALSE(found.empty());
    const auto id = found.front().product->id;
    const fs::path location = harness.directory() / "waiting";
    writeVersion(location, found.front().target);

    {
        // The contents fetch the scan waits for cannot run: its request stays unanswered.
        TaskThreadBlocker blocker(core);
        harness.events().clear();
        core.findProduct(id, location.string(), true);
        ASSERT_TRUE(harness.waitForEvent("ProductScanStart"));
        ASSERT_TRUE(harness.waitFor([&] { return !core.getFetchingContentsProductIds().empty(); }));
        core.cancelFindProduct(id);
        ASSERT_TRUE(harness.waitFor([&] { return !core.getProductTaskInfo(id).has_value(); }));
        CoreServiceTestAccess::waitForJobQueue(core);
        blocker.release();
    }
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(countOf(harness, "ProductScanEnd", id), 1u);
    for (const auto* outcome : {"ProductScanFailed", "ProductScanFoundNothing", "ProductScanFoundComplete",
                                "ProductScanFoundPartial"})
        EXPECT_EQ(countOf(harness, outcome, id), 0u) << outcome;
    EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kMissing);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST_F(CoreServiceProductJobsTest, CancellingAScanWaitingInTheQueueEndsItAtOnce)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const auto found = candidates(harness);
    ASSERT_GE(found.size(), 2u);
    const auto running = found[0].product->id;
    const auto waiting = found[1].product->id;
    const fs::path runningLocation = harness.directory() / "running";
    const fs::path waitingLocation = harness.directory() / "waiting";
    writeVersion(runningLocation, found[0].target);
    writeVersion(waitingLocation, found[1].target);

    std::size_t eventsOfWaiting = 0;
    {
        // The first scan runs and waits for its asset list (the task thread is held); the second
        // waits behind it in the queue.
        TaskThreadBlocker blocker(core);
        core.findProduct(running, runningLocation.string(), true);
        core.findProduct(waiting, waitingLocation.string(), true);
        ASSERT_TRUE(harness.waitForEvent("ProductScanStart"));
        ASSERT_EQ(countOf(harness, "ProductScanStart", running), 1u);
        harness.events().clear();
        core.cancelFindProduct(waiting);
        EXPECT_FALSE(core.getProductTaskInfo(waiting).has_value());
        EXPECT_THAT(core.getFindQueue(), ::testing::ElementsAre(running));
        ASSERT_TRUE(harness.waitForEvent("ProductRemovedFromFindQueue"));
        EXPECT_EQ(countOf(harness, "ProductRemovedFromFindQueue", waiting), 1u);
        for (const auto& event : harness.events().events())
            eventsOfWaiting += event.productId == waiting ? 1 : 0;
        blocker.release();
    }
    // The running scan ends as usual; the cancelled one's job, when reached, publishes nothing.
    ASSERT_TRUE(waitForTaskEnd(harness, running));
    CoreServiceTestAccess::waitForJobQueue(core);
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(countOf(harness, "ProductScanFoundComplete", running), 1u);
    std::size_t eventsOfWaitingAfter = 0;
    for (const auto& event : harness.events().events())
        eventsOfWaitingAfter += event.productId == waiting ? 1 : 0;
    EXPECT_EQ(eventsOfWaitingAfter, eventsOfWaiting);
    EXPECT_EQ(countOf(harness, "ProductScanStart", waiting), 0u);
    EXPECT_EQ(core.getProduct(waiting)->install.exists, ProductExists::kMissing);
    EXPECT_TRUE(core.getFindQueue().empty());
    EXPECT_TRUE(core.canFindProduct(waiting));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST_F(CoreServiceProductJobsTest, CancellingAScanWhoseStartIsOnItsWayEndsItAsCancelled)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const auto found = candidates(harness);
    ASSERT_FALSE(found.empty());
    const auto id = found.front().product->id;

    // The job runs to its end while the test pumps nothing: its start and its outcome wait in
    // the message queue when the scan is cancelled.
    harness.events().clear();
    core.findProduct(id, (harness.directory() / "nowhere").string(), true);
    CoreServiceTestAccess::waitForJobQueue(core);
    core.cancelFindProduct(id);
    ASSERT_TRUE(core.getProductTaskInfo(id).has_value());
    EXPECT_TRUE(core.getProductTaskInfo(id)->isCanceling);
    EXPECT_FALSE(core.canFindProduct(id));
    ASSERT_TRUE(waitForTaskEnd(harness, id));

    EXPECT_EQ(countOf(harness, "ProductScanStart", id), 1u);
    EXPECT_EQ(countOf(harness, "ProductScanEnd", id), 1u);
    for (const auto* outcome : {"ProductScanFailed", "ProductScanFoundNothing", "ProductScanFoundComplete",
                                "ProductScanFoundPartial"})
        EXPECT_EQ(countOf(harness, outcome, id), 0u) << outcome;
    EXPECT_TRUE(core.getFindQueue().empty());
    EXPECT_TRUE(core.canFindProduct(id));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST_F(CoreServiceProductJobsTest, ARemovalCancelledAfterItsJobEndedReportsWhatItRemoved)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const fs::path location = harness.directory() / "installed";
    const auto installed = installFirstCandidate(harness, location);
    ASSERT_TRUE(installed.has_value());
    const auto id = installed->product->id;

    harness.events().clear();
    core.removeProduct(id);
    CoreServiceTestAccess::waitForJobQueue(core);
    core.cancelRemoveProduct(id);
    ASSERT_TRUE(waitForTaskEnd(harness, id));

    EXPECT_EQ(countOf(harness, "ProductRemoveStart", id), 1u);
    EXPECT_EQ(countOf(harness, "ProductRemoveEnd", id), 1u);
    EXPECT_EQ(countOf(harness, "ProductRemoveComplete", id), 1u);
    for (const auto& asset : installed->target.assets)
        EXPECT_FALSE(fs::exists(location / asset.path)) << asset.path;
    EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kMissing);
    EXPECT_TRUE(core.getRemoveQueue().empty());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// What follows a failure: a scan whose asset list cannot be had, a removal whose folder is gone,
// a download into a content location that was deleted; and the request for a scan's folder.
TEST_F(CoreServiceProductJobsTest, FailuresOfScansRemovalsAndLocationsAreReported)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    auto& service = harness.service();
    const auto found = candidates(harness);
    ASSERT_GE(found.size(), 2u);
    const auto id = found[0].product->id;
    const fs::path location = harness.directory() / "installed";
    writeVersion(location, found[0].target);

    harness.events().clear();
    service.findProductBrowseForDirectory(id);
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(countOf(harness, "ProductFindBrowseForDirectory", id), 1u);

    // A refused asset listing, whether the request or the server is at fault.
    for (const int status : {400, 500, 503}) {
        SCOPED_TRACE(status);
        harness.events().clear();
        harness.backend().faults().setRouteStatus(RouteMatch{"/client/api/v2/assets", "GET", {}}, status);
        scan(harness, id, location);
        EXPECT_EQ(countOf(harness, "ProductScanFailed", id), 1u);
        EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kMissing);
        harness.backend().faults().clear();
    }

    scan(harness, id, location);
    ASSERT_EQ(core.getProduct(id)->install.exists, ProductExists::kComplete);
    fs::remove_all(location);
    harness.events().clear();
    core.removeProduct(id);
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    EXPECT_EQ(countOf(harness, "ProductRemoveFailed", id), 1u);

    const auto partner = found[1].product->id.partnerId();
    const fs::path content = harness.directory() / "gone";
    fs::create_directories(content);
    service.setContentLocation(partner, content.string());
    ASSERT_TRUE(harness.settle());
    fs::remove_all(content);
    harness.events().clear();
    const auto result = service.downloadProduct(found[1].product->id, std::nullopt, velk::model::DryRun::kYes);
    ASSERT_TRUE(harness.settle());
    EXPECT_TRUE(result.errors.isSet(velk::model::DownloadProductErrorType::kContentLocationMissing));
    EXPECT_EQ(harness.events().count("DownloadLocationsValidatyChangedOnDownload"), 1u);
    // The unexpected statuses 500 and 503 are warnings, not failed checks.
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
    EXPECT_EQ(harness.log().count(quarn::debug::kWarn, "Unexpected response status 500"), 1u);
    EXPECT_EQ(harness.log().count(quarn::debug::kWarn, "Unexpected response status 503"), 1u);
}

TEST_F(CoreServiceProductJobsTest, SettingAContentLocationFindsTheProductsAlreadyThere)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const auto found = candidates(harness);
    ASSERT_GE(found.size(), 2u);
    const auto partner = found[0].product->id.partnerId();
    const fs::path content = harness.directory() / "existing";
    std::vector<std::pair<ProductId, fs::path>> placed;
    for (const auto& candidate : {found[0], found[1]}) {
        fs::path folder = content;
        if (candidate.product->separateProductsByBrand)
            if (const auto brand = velk::model::details::service::brandFolderName(*candidate.product))
                folder /= *brand;
        folder /= velk::model::details::service::productFolderName(*candidate.product);
        writeVersion(folder, candidate.target);
        placed.emplace_back(candidate.product->id, folder);
    }

    // A partner without a content location: nothing is fetched or scanned.
    const auto listings = harness.requestCount("/client/api/v3/productvariants");
    harness.events().clear();
    harness.service().findAllOwnedProductsOnContentLocation(velk::model::PartnerId{999});
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.requestCount("/client/api/v3/productvariants"), listings);
    EXPECT_EQ(harness.events().size(), 0u);

    harness.service().setContentLocation(partner, content.string());
    ASSERT_TRUE(harness.settle());
    ASSERT_EQ(harness.events().count("RequestScanAllMissingOwnedProducts"), 1u);
    ASSERT_EQ(harness.service().getContentLocationRequestPartner(), partner);
    // The user interface's answer to that request.
    harness.service().findAllOwnedProductsOnContentLocation(partner);
    ASSERT_TRUE(harness.waitFor([&] { return core.getFindQueue().empty(); }));
    ASSERT_TRUE(harness.settle());
    for (const auto& [id, folder] : placed) {
        EXPECT_EQ(countOf(harness, "ProductScanFoundComplete", id), 1u);
        EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kComplete);
        EXPECT_EQ(core.getProduct(id)->install.location, folder.string());
    }
    // Every owned product of the partner was looked for once; no other product was.
    for (const auto* product : core.getAllProducts()) {
        const bool scanned = product->isOwned && product->id.partnerId() == partner;
        EXPECT_EQ(countOf(harness, "ProductScanStart", product->id), scanned ? 1u : 0u) << product->name;
    }
    EXPECT_EQ(harness.events().count("ProductScanFailed"), 0u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST_F(CoreServiceProductJobsTest, OwnedProductsFetchedForTheScanAreFoundAsTheyArrive)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    // A linked partner other than the target one: its owned products were never fetched.
    const auto target = core.getTargetPartnerId();
    std::optional<velk::model::PartnerId> other;
    for (const auto& partner : harness.backend().catalogue().partners())
        if (partner.isLinked && partner.id != target.value)
            other = velk::model::PartnerId{partner.id};
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(std::ranges::none_of(core.getAllProducts(), [&](const ProductData* p) { return p->id.partnerId() == *other; }));

    // Its owned products, each in a folder named like it below the new content location (the
    // scan looks there first: products of the fixture share file names).
    const auto& catalogue = harness.backend().catalogue();
    const fs::path content = harness.directory() / "other";
    std::vector<std::pair<ProductId, fs::path>> placed;
    for (std::uint32_t index = 0; index < catalogue.productCount(); ++index) {
        const auto product = catalogue.product(index);
        if (product.partnerId != other->value || !product.isOwned)
            continue;
        // The target version: the newest one the user has access to.
        const auto accessible = std::ranges::find_if(product.versions | std::views::reverse,
                                                     [](const auto& version) { return version.hasAccess; });
        if (accessible == (product.versions | std::views::reverse).end())
            continue;
        const auto version = catalogue.findVersion(accessible->id);
        if (!version || version->assets.empty())
            continue;
        const fs::path folder = content / details::productFolderName(product.name, product.variantName.value_or(""));
        writeVersion(folder, *version);
        placed.emplace_back(ProductId::make(*other, static_cast<std::uint32_t>(product.variantId)), folder);
    }
    ASSERT_FALSE(placed.empty());

    harness.service().setContentLocation(*other, content.string());
    ASSERT_TRUE(harness.settle());
    harness.events().clear();
    harness.service().findAllOwnedProductsOnContentLocation(*other);
    ASSERT_TRUE(harness.waitForEvent("IsFetchingOwnedFromServerChanged", 2));
    ASSERT_TRUE(harness.waitFor([&] { return core.getFindQueue().empty(); }));
    ASSERT_TRUE(harness.waitUntilIdle());
    for (const auto& [id, folder] : placed) {
        ASSERT_NE(core.getProduct(id), nullptr);
        EXPECT_EQ(countOf(harness, "ProductScanFoundComplete", id), 1u);
        EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kComplete);
        EXPECT_EQ(core.getProduct(id)->install.location, folder.string());
    }
    EXPECT_EQ(harness.events().count("ProductScanFailed"), 0u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST_F(CoreServiceProductJobsTest, RemovingAnInstalledProductAndOneWhoseFilesAreGone)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const auto found = candidates(harness);
    ASSERT_GE(found.size(), 3u);
    const auto id = found[0].product->id;
    const fs::path location = harness.directory() / "installed";
    writeVersion(location, found[0].target);
    scan(harness, id, location);
    ASSERT_EQ(core.getProduct(id)->install.exists, ProductExists::kComplete);
    // Another product shares the folder's marker; the protocol records one file more.
    const ProductId other = found[1].product->id;
    ASSERT_FALSE(details::markProductVersionFile(location.string(), other, details::SemanticVersion::make(1, 2, 3), details::InstallVersionTaskType::kDownload));
    writeFile(location / "extra" / "added.txt", 5);
    const fs::path protocol = location / ".product_install_protocols" / std::to_string(id.variantId());
    fs::create_directories(protocol.parent_path());
    std::ofstream(protocol, std::ios::binary) << "\r\nextra/added.txt:5";
    writeFile(location / "user.txt", 3);

    EXPECT_TRUE(core.canRemoveProduct(id));
    harness.events().clear();
    core.removeProduct(id);
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    const auto& events = harness.events().events();
    std::vector<std::string> names;
    for (const auto& event : events)
        if (event.productId == id && (event.name.starts_with("ProductRemove") || event.name == "ProductExistChanged"))
            if (names.empty() || names.back() != event.name)
                names.push_back(event.name);
    EXPECT_THAT(names, ::testing::ElementsAre("ProductRemoveStart", "ProductRemoveEnd", "ProductRemovedFromRemoveQueue",
                                              "ProductExistChanged", "ProductRemoveComplete"));
    for (const auto& asset : found[0].target.assets)
        EXPECT_FALSE(fs::exists(location / asset.path)) << asset.path;
    EXPECT_FALSE(fs::exists(location / "extra"));
    EXPECT_FALSE(fs::exists(protocol));
    EXPECT_TRUE(fs::exists(location / "user.txt"));
    const auto marked = markedProducts(location);
    EXPECT_EQ(marked.size(), 1u);
    EXPECT_TRUE(marked.contains(other));
    EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kMissing);

    // Files already gone: the removal finds nothing and the product is missing all the same.
    const auto gone = found[2].product->id;
    const fs::path goneLocation = harness.directory() / "gone";
    writeVersion(goneLocation, found[2].target);
    scan(harness, gone, goneLocation);
    ASSERT_EQ(core.getProduct(gone)->install.exists, ProductExists::kComplete);
    for (const auto& asset : found[2].target.assets)
        fs::remove(goneLocation / asset.path);
    harness.events().clear();
    core.removeProduct(gone);
    ASSERT_TRUE(waitForTaskEnd(harness, gone));
    EXPECT_EQ(countOf(harness, "ProductRemoveFoundNothing", gone), 1u);
    EXPECT_EQ(countOf(harness, "ProductRemoveFailed", gone), 0u);
    EXPECT_EQ(core.getProduct(gone)->install.exists, ProductExists::kMissing);
    EXPECT_FALSE(fs::exists(goneLocation / ".product_version"));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A removal takes the folders it leaves empty: the product's own and, for a partner that keeps
// its products in brand folders, the brand folder above it. A folder that still holds anything
// stays, and so does a content location, also when the product lay in it and nothing is left.
TEST_F(CoreServiceProductJobsTest, ARemovalTakesTheFoldersItLeavesEmpty)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    // The second partner keeps its products in brand folders.
    ASSERT_FALSE(harness.service().setTargetPartnerId(velk::model::PartnerId{2}, velk::model::DryRun::kNo));
    ASSERT_TRUE(harness.waitUntilIdle());
    const auto* contentLocation = core.getTargetContentLocation();
    ASSERT_NE(contentLocation, nullptr);
    const fs::path content = contentLocation->location;
    fs::create_directories(content);
    const auto found = candidates(harness);
    ASSERT_GE(found.size(), 4u);
    const auto inBrand = std::ranges::find_if(found, [](const Candidate& candidate) {
        return candidate.product->separateProductsByBrand && velk::model::details::service::brandFolderName(*candidate.product);
    });
    ASSERT_NE(inBrand, found.end());
    const auto brand = content / *velk::model::details::service::brandFolderName(*inBrand->product);
    std::vector<const Candidate*> others;
    for (const auto& candidate : found)
        if (&candidate != &*inBrand)
            others.push_back(&candidate);

    struct Case {
        std::string name;
        const Candidate* candidate;
        fs::path location;
        bool userFile;
        std::vector<fs::path> gone;
        std::vector<fs::path> staying;
    };
    const fs::path parent = harness.directory() / "parent";
    const std::vector<Case> cases{
        {"in its brand folder", &*inBrand, brand / "Product", false, {brand / "Product", brand}, {content}},
        {"in a folder of its own", others[0], parent / "Product", false, {parent / "Product"}, {parent}},
        {"beside a file of the user's", others[1], parent / "Kept", true, {}, {parent / "Kept" / "user.txt"}},
        {"in the content location itself", others[2], content, false, {}, {content}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto id = test.candidate->product->id;
        writeVersion(test.location, test.candidate->target);
        scan(harness, id, test.location);
        ASSERT_EQ(core.getProduct(id)->install.exists, ProductExists::kComplete);
        ASSERT_EQ(fs::path(*core.getProduct(id)->install.location), test.location);
        if (test.userFile)
            writeFile(test.location / "user.txt", 3);
        core.removeProduct(id);
        ASSERT_TRUE(waitForTaskEnd(harness, id));
        EXPECT_EQ(countOf(harness, "ProductRemoveComplete", id), 1u);
        for (const auto& folder : test.gone)
            EXPECT_FALSE(fs::exists(folder)) << folder;
        for (const auto& path : test.staying)
            EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_FALSE(fs::exists(test.location / ".product_version"));
    }
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST_F(CoreServiceProductJobsTest, CancellingARunningRemovalDeletesNothingAndKeepsTheProduct)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const fs::path location = harness.directory() / "installed";
    const auto installed = installFirstCandidate(harness, location);
    ASSERT_TRUE(installed.has_value());
    const auto id = installed->product->id;
    // The job waits for the marker writes asked for before it, before it deletes anything: a
    // marker write held on a gate holds the running job there until the test opens it.
    Gate gate;
    CoreServiceTestAccess::setVersionMarkerWrite(
        core, [&gate](std::string_view root, std::string_view folder, ProductId product,
                      velk::model::details::SemanticVersion version, velk::model::details::InstallVersionTaskType task) {
            gate.wait();
            return velk::model::details::markProductVersionFile(root, folder, product, version, task);
        });
    core.setupProductVersionFileMarker(id, velk::model::details::InstallVersionTaskType::kScan);

    harness.events().clear();
    core.removeProduct(id);
    ASSERT_TRUE(harness.waitForEvent("ProductRemoveStart"));
    core.cancelRemoveProduct(id);
    ASSERT_TRUE(core.getProductTaskInfo(id).has_value());
    EXPECT_TRUE(core.getProductTaskInfo(id)->isCanceling);
    gate.open();
    ASSERT_TRUE(waitForTaskEnd(harness, id));

    EXPECT_EQ(countOf(harness, "ProductRemoveEnd", id), 1u);
    for (const auto* outcome : {"ProductRemoveComplete", "ProductRemoveFoundNothing", "ProductRemoveFailed"})
        EXPECT_EQ(countOf(harness, outcome, id), 0u) << outcome;
    for (const auto& asset : installed->target.assets)
        EXPECT_TRUE(fs::exists(location / asset.path)) << asset.path;
    EXPECT_TRUE(markedProducts(location).contains(id));
    EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kComplete);
    EXPECT_TRUE(core.getRemoveQueue().empty());
    EXPECT_TRUE(core.canRemoveProduct(id));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST_F(CoreServiceProductJobsTest, TheGroupTreeAndTheListSizeFollowTheTargetPartnersCatalogue)
{
    auto& harness = m_harness;
    auto& service = harness.service();
    const auto partner = service.getTargetPartnerId();
    const auto& catalogue = harness.backend().catalogue();

    // Every group of the partner once, below its parent.
    using Group = std::tuple<std::int64_t, std::optional<std::int64_t>, std::string>;
    std::vector<Group> expected;
    for (const auto& group : catalogue.groups(partner.value))
        expected.emplace_back(group.id, group.parentId, group.name);
    ASSERT_FALSE(expected.empty());
    std::vector<Group> listed;
    const std::function<void(const std::vector<velk::model::ProductGroupNode>&, std::optional<std::int64_t>)> flatten =
        [&](const auto& nodes, std::optional<std::int64_t> parent) {
            for (const auto& node : nodes) {
                ASSERT_TRUE(node.id.has_value());
                listed.emplace_back(node.id->value, parent, node.name);
                flatten(node.children, node.id->value);
            }
        };
    const auto tree = service.getProductGroupsTree();
    ASSERT_TRUE(tree.has_value());
    flatten(*tree, std::nullopt);
    EXPECT_THAT(listed, ::testing::UnorderedElementsAreArray(expected));

    // Unfiltered and by group: the backend's count for the search.
    velk::localbackend::ProductQuery query;
    query.partnerId = partner.value;
    auto size = service.getProductsSize();
    EXPECT_EQ(size.count, static_cast<std::int64_t>(catalogue.query(query)->size()));
    EXPECT_TRUE(size.isFinal);
    EXPECT_FALSE(size.isStatusFiltered);
    query.productGroupId = std::get<0>(expected.front());
    const auto inGroup = static_cast<std::int64_t>(catalogue.query(query)->size());
    ASSERT_GT(inGroup, 0);
    ASSERT_LT(inGroup, size.count);
    service.setProductGroupFilter(velk::model::ProductGroupId{*query.productGroupId});
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(service.getProductsSize().count, inGroup);

    // The installed filter is counted here: a product a scan found is the whole list.
    service.clearProductGroupFilter();
    ASSERT_TRUE(harness.waitUntilIdle());
    const auto found = candidates(harness);
    ASSERT_FALSE(found.empty());
    const fs::path location = harness.directory() / "installed";
    writeVersion(location, found[0].target);
    scan(harness, found[0].product->id, location);
    service.setProductExclusiveStatusFilter(velk::model::ProductExclusiveStatusFilter::kInstalled);
    ASSERT_TRUE(harness.waitUntilIdle());
    size = service.getProductsSize();
    EXPECT_TRUE(size.isStatusFiltered);
    EXPECT_TRUE(size.isFinal);
    EXPECT_EQ(size.count, 1);
    ASSERT_EQ(service.getVisibleProducts().size(), 1u);
    EXPECT_EQ(service.getVisibleProducts().front()->id, found[0].product->id);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST_F(CoreServiceProductJobsTest, WithoutBrandFoldersAFolderNamedLikeTheBrandIsKept)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const Candidate* chosen = nullptr;
    const auto found = candidates(harness);
    for (const auto& candidate : found)
        if (!candidate.product->separateProductsByBrand &&
            velk::model::details::service::brandFolderName(*candidate.product) &&
            std::ranges::any_of(candidate.target.assets, [](const auto& a) { return a.path.find('/') != std::string::npos; }))
            chosen = &candidate;
    if (chosen == nullptr)
        GTEST_SKIP() << "no product of a partner without brand folders has an asset in a folder";
    const auto id = chosen->product->id;
    // The product lies in a folder named like its brand, next to another product's files.
    const fs::path location =
        harness.directory() / "content" / *velk::model::details::service::brandFolderName(*chosen->product);
    writeVersion(location, chosen->target);
    scan(harness, id, location);
    ASSERT_EQ(core.getProduct(id)->install.exists, ProductExists::kComplete);
    const ProductId other = found.front().product->id == id ? found.back().product->id : found.front().product->id;
    ASSERT_FALSE(details::markProductVersionFile(location.string(), other, details::SemanticVersion::make(1, 0, 0), details::InstallVersionTaskType::kDownload));
    const fs::path otherProtocol = location / ".product_install_protocols" / std::to_string(other.variantId());
    fs::create_directories(otherProtocol.parent_path());
    std::ofstream(otherProtocol, std::ios::binary) << "\r\nother.txt:4";

    core.removeProduct(id);
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    EXPECT_EQ(countOf(harness, "ProductRemoveComplete", id), 1u);
    EXPECT_TRUE(fs::exists(otherProtocol));
    EXPECT_TRUE(markedProducts(location).contains(other));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A write of a version marker that the program did not live to finish leaves its temporary file
// beside the marker. A removal takes it away first, so it is no entry that keeps a folder: a
// product whose folder is named like its brand (and so goes when it holds nothing but its
// markers) leaves no folder behind, and a removal from a folder shared with another product
// leaves the other's marker and no temporary file.
TEST_F(CoreServiceProductJobsTest, ARemovalTakesTheMarkersLeftoverTemporaryFilesAway)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    // The second partner keeps its products in brand folders.
    ASSERT_FALSE(harness.service().setTargetPartnerId(velk::model::PartnerId{2}, velk::model::DryRun::kNo));
    ASSERT_TRUE(harness.waitUntilIdle());
    const auto found = candidates(harness);
    const auto inFolders = std::ranges::find_if(found, [](const Candidate& candidate) {
        return candidate.product->separateProductsByBrand && velk::model::details::service::brandFolderName(*candidate.product)
               && std::ranges::any_of(candidate.target.assets, [](const auto& a) { return a.path.find('/') != std::string::npos; });
    });
    ASSERT_NE(inFolders, found.end());
    const auto shared = std::ranges::find_if(found, [&](const Candidate& c) { return c.product != inFolders->product; });
    ASSERT_NE(shared, found.end());
    const auto leftoverName = ".product_version.tmp-0123456789abcdef";

    // The product's folder is named like its brand.
    const fs::path brandNamed =
        harness.directory() / "content" / *velk::model::details::service::brandFolderName(*inFolders->product);
    writeVersion(brandNamed, inFolders->target);
    scan(harness, inFolders->product->id, brandNamed);
    ASSERT_EQ(core.getProduct(inFolders->product->id)->install.exists, ProductExists::kComplete);
    writeFile(brandNamed / leftoverName, 20);
    core.removeProduct(inFolders->product->id);
    ASSERT_TRUE(waitForTaskEnd(harness, inFolders->product->id));
    EXPECT_EQ(countOf(harness, "ProductRemoveComplete", inFolders->product->id), 1u);
    EXPECT_FALSE(fs::exists(brandNamed));

    // A folder another product's marker names as well.
    const fs::path folder = harness.directory() / "shared";
    writeVersion(folder, shared->target);
    scan(harness, shared->product->id, folder);
    ASSERT_EQ(core.getProduct(shared->product->id)->install.exists, ProductExists::kComplete);
    ASSERT_FALSE(details::markProductVersionFile(folder.string(), inFolders->product->id,
                                                 details::SemanticVersion::make(1, 0, 0),
                                                 details::InstallVersionTaskType::kDownload));
    writeFile(folder / leftoverName, 20);
    core.removeProduct(shared->product->id);
    ASSERT_TRUE(waitForTaskEnd(harness, shared->product->id));
    EXPECT_EQ(countOf(harness, "ProductRemoveComplete", shared->product->id), 1u);
    EXPECT_FALSE(fs::exists(folder / leftoverName));
    const auto marked = markedProducts(folder);
    EXPECT_EQ(marked.size(), 1u);
    EXPECT_TRUE(marked.contains(inFolders->product->id));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A removal the program did not live to finish leaves some of the product's files, and its
// version marker and install protocol, in its folder. At the next start the check of the
// restored install finds the product missing there, yet the folder still holds what an install
// of it made: Remove is offered (Download stays the card's button), and removes what is left, the
// marker entry and the protocol record included. Either one left is enough.
TEST(CoreServiceInterruptedRemovalTest, AFolderThatStillHoldsTheProductsMarkerOrProtocolOffersRemove)
{
    struct Left {
        ProductId id;
        fs::path location;
        bool marker = false;
        bool protocol = false;
    };
    auto options = jobOptions();
    ServiceHarness first(options);
    ASSERT_TRUE(first.startSignedIn());
    const auto found = candidates(first, 4);
    ASSERT_GE(found.size(), 3u);
    std::vector<Left> left;
    for (const auto& [marker, protocol] : {std::pair{true, true}, {false, true}, {true, false}}) {
        const auto& candidate = found[left.size()];
        const auto id = candidate.product->id;
        ASSERT_TRUE(first.service().downloadProduct(id, std::nullopt, velk::model::DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(first, id));
        const auto* product = first.core().getProduct(id);
        ASSERT_EQ(product->install.exists, ProductExists::kComplete);
        const fs::path location = *product->install.location;
        // The removal stopped after all files but the first were deleted.
        for (const auto& asset : candidate.target.assets | std::views::drop(1))
            fs::remove(location / asset.path);
        const auto protocolFile = location / ".product_install_protocols" / std::to_string(id.variantId());
        ASSERT_TRUE(fs::exists(location / ".product_version"));
        ASSERT_TRUE(fs::exists(protocolFile));
        if (!marker) {
            ASSERT_FALSE(details::unmarkProductVersionFile(location.string(), id));
        }
        if (!protocol)
            fs::remove(protocolFile);
        left.push_back({id, location, marker, protocol});
    }
    ASSERT_TRUE(first.destroyService());

    ServiceHarness second(first.nextStartOptions());
    ASSERT_TRUE(second.startSignedIn());
    ASSERT_TRUE(second.waitUntilIdle());
    auto& core = second.core();
    for (const auto& [id, location, marker, protocol] : left) {
        SCOPED_TRACE(std::string(marker ? "marker" : "") + (protocol ? " protocol" : ""));
        ASSERT_EQ(countOf(second, "ProductScanFoundNothing", id), 1u);
        EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kMissing);
        EXPECT_TRUE(core.canRemoveProduct(id));
        // A scan elsewhere that finds nothing changes nothing of that.
        const fs::path elsewhere = second.directory() / "elsewhere";
        fs::create_directories(elsewhere);
        scan(second, id, elsewhere);
        EXPECT_TRUE(core.canRemoveProduct(id));
        core.removeProduct(id);
        ASSERT_TRUE(waitForTaskEnd(second, id));
        EXPECT_EQ(countOf(second, "ProductRemoveComplete", id), 1u);
        EXPECT_EQ(countOf(second, "ProductRemoveFailed", id), 0u);
        // Nothing is left of it, so its folder is gone as well.
        EXPECT_FALSE(fs::exists(location));
        EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kMissing);
        EXPECT_FALSE(core.canRemoveProduct(id));
    }
    EXPECT_THAT(second.failedChecks(), IsEmpty());
}

// A first install killed while it unpacked leaves some of its files in the product's folder and
// no marker: the next start offers Remove for that folder, and the removal takes every file the
// install wrote and the folder with them.
TEST(CoreServiceInterruptedRemovalTest, AFirstInstallKilledWhileItUnpackedOffersRemove)
{
    auto options = jobOptions();
    ServiceHarness first(options);
    ASSERT_TRUE(first.startSignedIn());
    const auto found = candidates(first, 4);
    ASSERT_FALSE(found.empty());
    const auto id = found.front().product->id;
    // What the disk holds when the program is killed right after the first files were written:
    // the product's folder as it is then, copied aside.
    const fs::path killed = first.directory() / "as killed";
    const auto dryRun = first.service().downloadProduct(id, std::nullopt, velk::model::DryRun::kYes);
    ASSERT_TRUE(dryRun.errors.none());
    const fs::path location = dryRun.installLocation;
    std::atomic<bool> copied = false;
    CoreServiceTestAccess::setUnzipProgressHook(first.core(), [&](ProductId, const std::string&, double fraction) {
        if (fraction <= 0.0 || copied.exchange(true))
            return;
        fs::copy(location, killed, fs::copy_options::recursive);
    });
    ASSERT_TRUE(first.service().downloadProduct(id, std::nullopt, velk::model::DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(first, id));
    ASSERT_TRUE(copied.load());
    ASSERT_FALSE(fs::exists(killed / ".product_version"));
    // The product taken away again, then its folder as the kill left it.
    first.core().removeProduct(id);
    ASSERT_TRUE(waitForTaskEnd(first, id));
    ASSERT_EQ(first.core().getProduct(id)->install.exists, ProductExists::kMissing);
    ASSERT_FALSE(fs::exists(location));
    fs::rename(killed, location);
    const auto files = std::ranges::count_if(fs::recursive_directory_iterator(location),
                                             [](const fs::directory_entry& entry) { return entry.is_regular_file(); });
    ASSERT_GE(files, 1);
    ASSERT_TRUE(first.destroyService());

    ServiceHarness second(first.nextStartOptions());
    ASSERT_TRUE(second.startSignedIn());
    ASSERT_TRUE(second.waitUntilIdle());
    auto& core = second.core();
    EXPECT_EQ(core.getProduct(id)->install.exists, ProductExists::kMissing);
    ASSERT_TRUE(core.canRemoveProduct(id));
    core.removeProduct(id);
    ASSERT_TRUE(waitForTaskEnd(second, id));
    EXPECT_EQ(countOf(second, "ProductRemoveComplete", id), 1u);
    EXPECT_FALSE(fs::exists(location));
    EXPECT_FALSE(core.canRemoveProduct(id));
    EXPECT_THAT(second.failedChecks(), IsEmpty());
}

TEST_F(CoreServiceProductJobsTest, BackendAssetPathsOutsideTheFolderAreNeitherFoundNorDeleted)
{
    auto& harness = m_harness;
    auto& core = harness.core();
    const auto found = candidates(harness, 3);
    ASSERT_FALSE(found.empty());
    const auto id = found.front().product->id;
    const auto& target = found.front().target;
    // The backend lists a file beside the install folder, and the victim is there at that size.
    nlohmann::json items = nlohmann::json::array();
    for (const auto& asset : target.assets)
        items.push_back({{"packageId", asset.packageId}, {"path", asset.path}, {"size", asset.size}, {"scannable", true}});
    items.push_back({{"packageId", target.assets.front().packageId}, {"path", "../victim.txt"}, {"size", 7}, {"scannable", true}});
    const nlohmann::json page{{"items", items}, {"pageIndex", 0}, {"totalPages", 1}, {"totalCount", items.size()},
                              {"hasPreviousPage", false}, {"hasNextPage", false}};
    harness.backend().faults().setRouteResponse(
        RouteMatch{"/client/api/v2/assets", "GET", {{"productVariantVersionId", std::to_string(target.id)}}},
        {200, page.dump(), "application/json", {}});
    const fs::path content = harness.directory() / "beside";
    const fs::path location = content / "product";
    writeVersion(location, target);
    writeFile(content / "victim.txt", 7);

    scan(harness, id, location);
    const auto* product = core.getProduct(id);
    ASSERT_NE(product->install.exists, ProductExists::kMissing);
    std::vector<FileMismatchKind> kinds;
    ASSERT_NE(core.getProductContents(id), nullptr);
    collectMismatches(*core.getProductContents(id), kinds);
    EXPECT_THAT(kinds, ::testing::ElementsAre(FileMismatchKind::kMissing));

    core.removeProduct(id);
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    EXPECT_EQ(countOf(harness, "ProductRemoveComplete", id), 1u);
    EXPECT_TRUE(fs::exists(content / "victim.txt"));
    for (const auto& asset : target.assets)
        EXPECT_FALSE(fs::exists(location / asset.path)) << asset.path;
}

using tovlin::test::Namesakes;

/** The first pair of namesakes of the listed products the predicate takes, the product to
    install first. */
std::optional<Namesakes> findNamesakes(ServiceHarness& harness, const std::function<bool(const Namesakes&)>& takes)
{
    return tovlin::test::findNamesakes(candidates(harness), takes);
}

/** Pumps until every scan asked for has ended and the markers they wrote have landed. */
bool waitForScans(ServiceHarness& harness)
{
    const bool ended = harness.waitFor([&] { return harness.service().getFindQueue().empty(); }) && harness.settle();
    CoreServiceTestAccess::waitForProductsCacheWriter(harness.core());
    return ended;
}

/** Downloads the product and waits for its end; its install folder. */
fs::path download(ServiceHarness& harness, ProductId id)
{
    EXPECT_TRUE(harness.service().downloadProduct(id, std::nullopt, velk::model::DryRun::kNo).errors.none());
    EXPECT_TRUE(waitForTaskEnd(harness, id));
    EXPECT_EQ(harness.core().getProduct(id)->install.exists, ProductExists::kComplete);
    return harness.core().getProduct(id)->install.location.value_or("");
}

/** Runs the repair or update that `start` asks for to its end, expecting it to fail once, on a
    file of another product; that failure, or nothing. */
std::optional<velk::model::DownloadFailure> failOnAnotherProductsFile(
    ServiceHarness& harness, ProductId id, const std::function<velk::model::DownloadProductResult()>& start)
{
    harness.events().clear();
    EXPECT_TRUE(start().errors.none());
    EXPECT_TRUE(waitForTaskEnd(harness, id));
    EXPECT_EQ(harness.events().count("DownloadFailedToFinish"), 1u);
    auto failure = harness.service().getLastDownloadFailure();
    if (failure) {
        EXPECT_EQ(failure->cause, velk::model::DownloadFailureCause::kFileOfAnotherProduct);
    }
    return failure;
}

using CoreServiceNamesakesTest = SignedInServiceTest<jobOptions>;

// Action > All Products > Scan over the content folder of a partner that separates products by
// brand: a product whose every file name is also one of an installed product's files, all of
// other sizes, is not recorded in that product's folder (whose files, marker and protocol stay
// as they are) but where its own copy lies, deeper.
TEST_F(CoreServiceNamesakesTest, ABulkScanRecordsNoProductInAnotherProductsFolder)
{
    auto& harness = m_harness;
    auto& service = harness.service();
    auto& core = harness.core();
    const velk::model::PartnerId partner{2};
    ASSERT_EQ(service.setTargetPartnerId(partner, velk::model::DryRun::kNo), std::nullopt);
    ASSERT_TRUE(harness.waitUntilIdle());
    const auto pair = findNamesakes(harness, [](const Namesakes& candidate) { return candidate.own.empty(); });
    ASSERT_TRUE(pair.has_value());
    const auto installed = pair->installed.product->id;
    const auto other = pair->other.product->id;

    const fs::path installedFolder = download(harness, installed);
    const fs::path content = service.getContentLocations().at(partner).location;
    ASSERT_EQ(installedFolder.parent_path().parent_path(), content);
    const fs::path ownCopy = content / "Backup" / "Old" / pair->other.product->name;
    writeVersion(ownCopy, pair->other.target);
    const auto before = snapshotFolder(installedFolder);

    harness.events().clear();
    service.searchScanAll(content.string());
    ASSERT_TRUE(waitForScans(harness));
    EXPECT_EQ(countOf(harness, "ProductScanFoundComplete", other), 1u);
    EXPECT_EQ(core.getProduct(other)->install.exists, ProductExists::kComplete);
    EXPECT_EQ(core.getProduct(other)->install.location, ownCopy.string());
    EXPECT_EQ(core.getProduct(installed)->install.exists, ProductExists::kComplete);
    EXPECT_EQ(core.getProduct(installed)->install.location, installedFolder.string());
    EXPECT_FALSE(markedProducts(installedFolder).contains(other));
    EXPECT_EQ(snapshotFolder(installedFolder), before);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A product recorded in a folder that also holds another product's install (its own files were
// copied there, all but one) is repaired without replacing any file the other product's protocol
// records: the repair fails naming that file, and nothing of the archive is written.
TEST_F(CoreServiceNamesakesTest, ARepairNeverReplacesAnotherProductsFiles)
{
    auto& harness = m_harness;
    auto& service = harness.service();
    auto& core = harness.core();
    // The first partner keeps products in folders of the content folder, without brand folders.
    ASSERT_EQ(service.getTargetPartnerId(), velk::model::PartnerId{1});
    // The other product's copy lacks one file of a package that holds a namesake: its repair
    // unpacks that package.
    const auto pair = findNamesakes(harness, suitsARepair);
    ASSERT_TRUE(pair.has_value());
    const auto installed = pair->installed.product->id;
    const auto other = pair->other.product->id;
    const auto missing = *ownFileBesideANamesake(*pair);

    const fs::path installedFolder = download(harness, installed);
    for (const auto& asset : pair->other.target.assets) {
        if (asset.path != missing.path && std::ranges::find(pair->shared, asset.path, &FixtureAsset::path) == pair->shared.end())
            writeFile(installedFolder / asset.path, asset.size);
    }
    service.searchScanAll(service.getContentLocations().at(velk::model::PartnerId{1}).location);
    ASSERT_TRUE(waitForScans(harness));
    // Its files are there, with the other product's files of its names.
    ASSERT_EQ(core.getProduct(other)->install.exists, ProductExists::kIncomplete);
    ASSERT_EQ(core.getProduct(other)->install.location, installedFolder.string());

    /** The installed product's files and protocol as they are. */
    const auto installedFiles = [&] { return tovlin::test::snapshotOfInstall(installedFolder, pair->installed, true); };
    const auto before = installedFiles();
    ASSERT_EQ(before.size(), pair->installed.target.assets.size() + 1);

    const auto failure = failOnAnotherProductsFile(
        harness, other, [&] { return service.repairProduct(other, velk::model::DryRun::kNo); });
    EXPECT_EQ(installedFiles(), before);
    ASSERT_TRUE(failure.has_value());
    const auto named = std::ranges::find_if(pair->other.target.assets, [&](const FixtureAsset& asset) {
        return asset.packageId == missing.packageId
               && std::ranges::find(pair->shared, asset.path, &FixtureAsset::path) != pair->shared.end();
    });
    ASSERT_NE(named, pair->other.target.assets.end());
    EXPECT_EQ(failure->folder, (installedFolder / named->path).string());
    EXPECT_FALSE(fs::exists(installedFolder / missing.path));
    EXPECT_FALSE(fs::exists(installedFolder / ".product_install_protocols" / std::to_string(other.variantId())));
    EXPECT_EQ(core.getProduct(other)->install.exists, ProductExists::kIncomplete);
    EXPECT_EQ(core.getProduct(installed)->install.exists, ProductExists::kComplete);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// An update of a product whose older version an earlier scan recorded in another product's folder
// (its marker names it there; its own files of that version lie there too) replaces no file the
// other product's protocol records: the update fails naming the file.
TEST_F(CoreServiceNamesakesTest, AnUpdateNeverReplacesAnotherProductsFiles)
{
    auto& harness = m_harness;
    auto& service = harness.service();
    auto& core = harness.core();
    const auto& catalogue = harness.backend().catalogue();
    /** The accessible version before the other product's target, and its files the installed
        product's version does not name. */
    struct Older {
        FixtureVersion version;
        std::vector<FixtureAsset> own;
    };
    const auto olderOf = [&](const Namesakes& pair) -> std::optional<Older> {
        const auto product = catalogue.findProduct(pair.other.target.variantId);
        if (!product || !pair.other.target.featured)
            return std::nullopt;
        std::optional<std::int64_t> older;
        for (const auto& summary : product->versions) {
            if (summary.id == pair.other.target.id)
                break;
            if (summary.hasAccess)
                older = summary.id;
        }
        const auto version = older ? catalogue.findVersion(*older) : std::nullopt;
        if (!version)
            return std::nullopt;
        Older found{*version, {}};
        for (const auto& asset : version->assets) {
            if (asset.scannable && std::ranges::find(pair.installed.target.assets, asset.path, &FixtureAsset::path)
                                       == pair.installed.target.assets.end())
                found.own.push_back(asset);
        }
        return found.own.empty() ? std::nullopt : std::optional(found);
    };
    const auto pair = findNamesakes(harness, [&](const Namesakes& candidate) { return olderOf(candidate).has_value(); });
    ASSERT_TRUE(pair.has_value());
    const auto installed = pair->installed.product->id;
    const auto other = pair->other.product->id;
    const auto older = *olderOf(*pair);

    const fs::path installedFolder = download(harness, installed);
    for (const auto& asset : older.own)
        writeFile(installedFolder / asset.path, asset.size);
    const auto olderVersion = details::parseSemanticVersion(older.version.version);
    ASSERT_TRUE(olderVersion.has_value());
    ASSERT_FALSE(details::markProductVersionFile(installedFolder.string(), other, *olderVersion,
                                                 details::InstallVersionTaskType::kScan));
    service.searchScanAll(service.getContentLocations().at(service.getTargetPartnerId()).location);
    ASSERT_TRUE(waitForScans(harness));
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_NE(core.getProduct(other)->install.exists, ProductExists::kMissing);
    ASSERT_EQ(core.getProduct(other)->install.location, installedFolder.string());
    ASSERT_EQ(CoreServiceTestAccess::productManager(core).getProduct(other)->installedVersionId(),
              ProductVersionId{older.version.id});

    const auto installedFiles = [&] { return tovlin::test::snapshotOfInstall(installedFolder, pair->installed, false); };
    const auto before = installedFiles();
    const auto failure = failOnAnotherProductsFile(
        harness, other, [&] { return service.updateProduct(other, velk::model::DryRun::kNo); });
    EXPECT_EQ(installedFiles(), before);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(std::ranges::any_of(pair->shared, [&](const FixtureAsset& asset) {
        return failure->folder == (installedFolder / asset.path).string();
    })) << failure->folder;
    EXPECT_EQ(CoreServiceTestAccess::productManager(core).getProduct(other)->installedVersionId(),
              ProductVersionId{older.version.id});
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// Asset lists whose every path lies outside the product's folder (a proxy in between spoiling
// them) cannot check an install: a start keeps it as its marker or its record says, names the
// refused list (the scan's failure with its cause, a warning in the log) and offers no Download
// for it. An install the products cache records with its marker; one whose marker is all that is
// left of it (the cache gone); one the cache records whose marker is gone, whose recorded folder
// the start searches by the list's files.
TEST(CoreServiceRefusedAssetListTest, AStartKeepsTheInstallsItsAssetListsCannotCheckAndNamesTheList)
{
    struct Case {
        const char* name;
        /** What is left of the install when the program starts again. */
        std::function<void(ServiceHarness& first, const fs::path& location)> leave;
    };
    const Case cases[] = {
        {"the cache and the marker", [](ServiceHarness&, const fs::path&) {}},
        {"the marker only",
         [](ServiceHarness& first, const fs::path&) {
             ASSERT_TRUE(fs::remove(first.saveDirectory() / "ProductsCache"));
         }},
        {"the cache only",
         [](ServiceHarness&, const fs::path& location) { ASSERT_TRUE(fs::remove(location / ".product_version")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness first(jobOptions());
        ASSERT_TRUE(first.startSignedIn());
        const auto found = candidates(first, 4);
        ASSERT_FALSE(found.empty());
        const auto id = found.front().product->id;
        ASSERT_TRUE(first.service().downloadProduct(id, std::nullopt, velk::model::DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(first, id));
        ASSERT_EQ(first.core().getProduct(id)->install.exists, ProductExists::kComplete);
        const fs::path location = first.core().getProduct(id)->install.location.value_or("");
        ASSERT_TRUE(fs::is_regular_file(location / ".product_version"));
        ASSERT_TRUE(first.destroyService());
        ASSERT_NO_FATAL_FAILURE(c.leave(first, location));

        ServiceHarness second(first.nextStartOptions());
        second.backend().faults().spoilAssetLists(velk::localbackend::AssetListDefect::kPathsOutside);
        ASSERT_TRUE(second.startSignedIn());
        ASSERT_TRUE(waitForScans(second));
        ASSERT_TRUE(second.waitUntilIdle());
        auto& core = second.core();
        const auto* product = core.getProduct(id);
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(product->install.exists, ProductExists::kComplete);
        EXPECT_EQ(product->install.location, location.string());
        EXPECT_GE(countOf(second, "ProductScanFailed", id), 1u);
        const auto failure = core.getLastScanFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cause, velk::model::DownloadFailureCause::kAssetListRefused);
        EXPECT_EQ(failure->productId, id);
        EXPECT_EQ(failure->folder, location.string());
        EXPECT_GE(second.log().count(quarn::debug::kWarn, "files outside the install folder (the first: ../"), 1u);
        EXPECT_TRUE(second.service()
                        .downloadProduct(id, std::nullopt, velk::model::DryRun::kYes)
                        .errors.isSet(velk::model::DownloadProductErrorType::kAlreadyInstalled));
        // The marker stays as it was: nothing was written from a list that could not be used.
        EXPECT_EQ(fs::exists(location / ".product_version"), std::string(c.name) != "the cache only");
        EXPECT_THAT(second.failedChecks(), IsEmpty());
    }
}

} // namespace
} // namespace tovlin::test
