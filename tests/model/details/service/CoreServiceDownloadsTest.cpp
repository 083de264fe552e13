#include "model/details/service/ServiceHarness.h"

#include "debug/Log.h"
#include "model/details/Product.h"
#include "support/EnforcedPermissions.h"
#include "support/JuceEnvironment.h"
#include "support/ZipWriter.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace tovlin::test {
namespace {

using ::testing::IsEmpty;
using velk::localbackend::FixtureAsset;
using velk::localbackend::FixtureVersion;
using velk::localbackend::RouteMatch;
using velk::model::DownloadCustomLocation;
using velk::model::DownloadProductErrors;
using velk::model::DownloadProductErrorType;
using velk::model::DryRun;
using velk::model::ImportFlow;
using velk::model::ImportState;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::model::ProductTaskSubType;
using velk::model::ProductVersionId;
using velk::model::VolumeOperationDetail;
using velk::model::details::service::CoreServiceTestAccess;
namespace fs = std::filesystem;

ServiceHarnessOptions downloadOptions()
{
    auto options = withStoredSignIn();
    options.backend.catalogue.productCount = 36;
    return options;
}

/** An owned product of the target partner that is not installed, with its fixture version. */
struct Candidate {
    ProductId id;
    FixtureVersion target;
};

/** The owned, missing products whose target version has at least `minPackages` packages. */
std::vector<Candidate> candidates(ServiceHarness& harness, std::size_t minPackages = 2)
{
    std::vector<Candidate> found;
    for (const auto* product : harness.service().getVisibleProducts()) {
        const auto version = harness.backend().catalogue().findVersion(product->targetVersionId.value);
        if (product->isOwned && product->install.exists == ProductExists::kMissing && version &&
            version->packages.size() >= minPackages)
            found.push_back({product->id, *version});
    }
    return found;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/** The archives left in the download folder. */
std::vector<fs::path> archivesIn(const fs::path& folder)
{
    std::vector<fs::path> archives;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().starts_with("tvpack_"))
            archives.push_back(entry.path());
    return archives;
}

/** Requests of the package's archive. */
std::vector<velk::localbackend::RecordedRequest> archiveRequests(ServiceHarness& harness, std::int64_t packageId)
{
    return harness.backend().requests().matching(RouteMatch{"/archives/" + std::to_string(packageId) + ".zip", "GET", {}});
}

/** Pumps until the product has no task any more and the writes its end asked for (the version
    marker) have landed. */
bool waitForTaskEnd(ServiceHarness& harness, ProductId id)
{
    const bool ended =
        harness.waitFor([&] { return !harness.service().getProductTaskInfo(id).has_value(); }) && harness.settle();
    if (harness.isServiceAlive())
        CoreServiceTestAccess::waitForProductsCacheWriter(harness.core());
    return ended;
}

/** Pumps until some archive of the download folder holds bytes. */
bool waitForPartialArchive(ServiceHarness& harness)
{
    return harness.waitFor([&] {
        for (const auto& archive : archivesIn(harness.core().getDownloadLocation())) {
            std::error_code error;
            if (fs::file_size(archive, error) > 0 && !error)
                return true;
        }
        return false;
    });
}

/** Whether `expected` occurs in order within the recorded events of the product (events without
    a product included). */
bool isSubsequence(const std::vector<RecordedEvent>& events, ProductId id, const std::vector<std::string>& expected)
{
    auto next = expected.begin();
    for (const auto& event : events) {
        if (next == expected.end())
            break;
        if (event.name == *next && (!event.productId || *event.productId == id))
            ++next;
    }
    return next == expected.end();
}

void expectInstalled(const fs::path& location, const FixtureVersion& version)
{
    for (const auto& asset : version.assets) {
        std::error_code error;
        EXPECT_EQ(fs::file_size(location / asset.path, error), asset.size) << asset.path;
    }
}

/** Every entry below the folder (none when it does not exist), relative to it. */
std::vector<std::string> entriesBelow(const fs::path& folder)
{
    std::vector<std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        entries.push_back(fs::relative(entry->path(), folder).string());
    return entries;
}

std::size_t failedToFinish(ServiceHarness& harness)
{
    return harness.events().count("DownloadFailedToFinish");
}

class CoreServiceDownloadsFlowTest : public ::testing::TestWithParam<ImportFlow> {};

// A product downloaded and installed in each import flow: the dry run's answer, the events of
// the real run, a transfer dropped half-way and resumed, the files, the marker, the protocol
// records, no archive left.
TEST_P(CoreServiceDownloadsFlowTest, ADownloadInstallsTheProductEndToEnd)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    CoreServiceTestAccess::importController(harness.core()).setFlow(GetParam());
    auto& service = harness.service();
    const auto found = candidates(harness);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();

    const auto dryRun = service.downloadProduct(id, std::nullopt, DryRun::kYes);
    ASSERT_TRUE(dryRun.errors.none()) << dryRun.errors.bits();
    EXPECT_EQ(dryRun.productIds, std::unordered_set<ProductId>{id});
    EXPECT_TRUE(dryRun.installLocation.starts_with(dryRun.contentLocation + "/"));
    EXPECT_EQ(dryRun.installLocation, dryRun.defaultInstallLocation);
    EXPECT_THAT(dryRun.existingInstallLocation, IsEmpty());
    // One volume: the archives are counted with the install.
    EXPECT_FALSE(dryRun.downloadVolume.has_value());
    ASSERT_TRUE(dryRun.installVolume.has_value());
    EXPECT_EQ(dryRun.installVolume->requiredBytes, static_cast<std::int64_t>(target.totalExtractedSize));
    EXPECT_EQ(dryRun.installVolume->extraRequiredBytes, static_cast<std::int64_t>(target.totalSize));
    EXPECT_FALSE(fs::exists(dryRun.installLocation));
    EXPECT_TRUE(service.getDownloadQueue().empty());

    harness.backend().faults().dropArchiveTransfers(target.packages.front().size / 2);
    ASSERT_TRUE(harness.settle());
    harness.events().clear();
    ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
    EXPECT_EQ(service.getProductTaskInfo(id)->subType, ProductTaskSubType::kDownload);
    ASSERT_TRUE(waitForTaskEnd(harness, id));

    EXPECT_TRUE(isSubsequence(harness.events().events(), id,
                              {"ProductTasksChanged", "ProductTaskChanged", "DownloadQueueChanged",
                               "ProductAddedToDownloadQueue", "CanCancelAllDownloadsChanged",
                               "CanPauseOrResumeAllDownloadsChanged", "CurrentImportChanged", "ProductImportStart",
                               "ProductImportProgressUpdate", "ProductDidDownload", "ProductExistChanged",
                               "ProductImportEnd", "DownloadQueueChanged", "ProductRemovedFromDownloadQueue"}));
    EXPECT_EQ(failedToFinish(harness), 0u);
    EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);
    EXPECT_EQ(service.getProduct(id)->install.location, dryRun.installLocation);

    const fs::path location = dryRun.installLocation;
    expectInstalled(location, target);
    EXPECT_TRUE(fs::is_regular_file(location / ".product_version"));
    const auto protocol = readText(location / ".product_install_protocols" / std::to_string(id.variantId()));
    for (const auto& asset : target.assets)
        EXPECT_NE(protocol.find(asset.path + ":" + std::to_string(asset.size)), std::string::npos) << asset.path;
    EXPECT_THAT(archivesIn(harness.core().getDownloadLocation()), IsEmpty());

    bool resumed = false;
    for (const auto& request : harness.backend().requests().matching(RouteMatch{"/archives/*", "GET", {}}))
        resumed = resumed || request.header("Range").value_or("") ==
                                 "bytes=" + std::to_string(target.packages.front().size / 2) + "-";
    EXPECT_TRUE(resumed);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Flows, CoreServiceDownloadsFlowTest,
                         ::testing::Values(ImportFlow::kSequential, ImportFlow::kConcurrent,
                                           ImportFlow::kConcurrentDownloadAndInstall));

// The dry run's space and path checks: free bytes equal to the need are not enough, one more is;
// on two volumes each carries its own part; asset paths reaching the limits under the install
// folder.
TEST(CoreServiceDownloadsTest, DryRunSpaceAndPathLengths)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& core = harness.core();
    const auto found = candidates(harness, 1);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();
    const auto downloadFolder = core.getDownloadLocation();
    const auto download = static_cast<std::int64_t>(target.totalSize);
    const auto install = static_cast<std::int64_t>(target.totalExtractedSize);

    struct Case {
        const char* name;
        bool sameVolume;
        std::int64_t downloadFree;
        std::int64_t installFree;
        bool notEnoughSpace;
    };
    const Case cases[] = {
        {"one volume, free equal to the need", true, 0, download + install, true},
        {"one volume, one byte more", true, 0, download + install + 1, false},
        {"two volumes, download folder full", false, download, install + 1, true},
        {"two volumes, install folder full", false, download + 1, install, true},
        {"two volumes, both enough", false, download + 1, install + 1, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        CoreServiceTestAccess::setVolumeQuery(core, [&](const std::string& path) {
            VolumeOperationDetail detail;
            const bool isDownload = path.starts_with(downloadFolder);
            detail.serialNumber = testCase.sameVolume || !isDownload ? 1 : 2;
            detail.freeBytes = isDownload && !testCase.sameVolume ? testCase.downloadFree : testCase.installFree;
            return detail;
        });
        const auto result = core.downloadProduct(id, std::nullopt, DryRun::kYes);
        EXPECT_EQ(result.errors.isSet(DownloadProductErrorType::kNotEnoughSpace), testCase.notEnoughSpace);
        EXPECT_EQ(result.errors.bits() & ~DownloadProductErrors(DownloadProductErrorType::kNotEnoughSpace).bits(), 0u);
        ASSERT_TRUE(result.installVolume.has_value());
        EXPECT_EQ(result.installVolume->requiredBytes, install);
        EXPECT_EQ(result.installVolume->extraRequiredBytes, testCase.sameVolume ? download : 0);
        EXPECT_EQ(result.downloadVolume.has_value(), !testCase.sameVolume);
        if (result.downloadVolume) {
            EXPECT_EQ(result.downloadVolume->requiredBytes, 0);
            EXPECT_EQ(result.downloadVolume->extraRequiredBytes, download);
        }
    }

    // An install folder of the longest length the version's paths allow, and one character more.
    CoreServiceTestAccess::setVolumeQuery(core, [](const std::string&) {
        VolumeOperationDetail detail;
        detail.freeBytes = std::numeric_limits<std::int64_t>::max();
        return detail;
    });
    ASSERT_GT(target.assetMaxPathLength, 0);
    ASSERT_GT(target.assetDirectoryMaxPathLength, 0);
    const auto limit = std::min(259 - target.assetMaxPathLength, 247 - target.assetDirectoryMaxPathLength);
    const auto base = (harness.directory() / "custom").string() + "/";
    ASSERT_LT(static_cast<std::int64_t>(base.size()) + 1, limit - 1);
    for (const auto length : {limit - 1, limit}) {
        const auto folder = base + std::string(static_cast<std::size_t>(length) - base.size(), 'x');
        const auto result = core.downloadProduct(id, DownloadCustomLocation{false, folder}, DryRun::kYes);
        EXPECT_EQ(result.errors.isSet(DownloadProductErrorType::kAssetLongPath), length == limit) << length;
        EXPECT_EQ(result.installLocation, folder);
    }
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// Pause, resume and cancel on a slow transfer: a paused download keeps its place and resumes
// where it stopped; a cancelled one reports no failure.
TEST(CoreServiceDownloadsTest, PauseResumeAndCancelASlowTransfer)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    auto& core = harness.core();
    const auto found = candidates(harness, 1);
    ASSERT_GE(found.size(), 2u);
    const auto paused = found[0].id;
    harness.backend().faults().throttleArchiveTransfers(1024, std::chrono::milliseconds(20));

    ASSERT_TRUE(service.downloadProduct(paused, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForPartialArchive(harness));
    ASSERT_TRUE(core.canPauseDownloadProduct(paused));
    service.pauseDownloadProduct(paused);
    ASSERT_TRUE(harness.waitFor([&] { return core.canResumeDownloadProduct(paused); }));
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(service.getDownloadQueue(), std::vector<ProductId>{paused});
    EXPECT_FALSE(service.getCurrentDownload().has_value());
    const auto partial = archivesIn(core.getDownloadLocation());
    ASSERT_EQ(partial.size(), 1u);
    const auto partialSize = fs::file_size(partial.front());

    harness.backend().faults().throttleArchiveTransfers(0, {});
    ASSERT_TRUE(service.resumeDownloadProduct(paused).errors.none());
    EXPECT_EQ(service.getProductTaskInfo(paused)->subType, ProductTaskSubType::kDownload);
    ASSERT_TRUE(waitForTaskEnd(harness, paused));
    EXPECT_EQ(service.getProduct(paused)->install.exists, ProductExists::kComplete);
    expectInstalled(*service.getProduct(paused)->install.location, found[0].target);
    bool resumed = false;
    for (const auto& request : harness.backend().requests().matching(RouteMatch{"/archives/*", "GET", {}}))
        resumed = resumed || request.header("Range") == "bytes=" + std::to_string(partialSize) + "-";
    EXPECT_TRUE(resumed);

    const auto cancelled = found[1].id;
    harness.backend().faults().throttleArchiveTransfers(1024, std::chrono::milliseconds(20));
    ASSERT_TRUE(service.downloadProduct(cancelled, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForPartialArchive(harness));
    service.cancelDownloadProduct(cancelled);
    ASSERT_TRUE(waitForTaskEnd(harness, cancelled));
    harness.backend().faults().throttleArchiveTransfers(0, {});
    EXPECT_EQ(failedToFinish(harness), 0u);
    EXPECT_EQ(service.getProduct(cancelled)->install.exists, ProductExists::kMissing);
    EXPECT_FALSE(core.getImportState(cancelled).has_value());
    EXPECT_TRUE(service.getDownloadQueue().empty());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

/** Downloads the product and waits for its end; the install folder. */
fs::path install(ServiceHarness& harness, ProductId id)
{
    EXPECT_TRUE(harness.service().downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
    EXPECT_TRUE(waitForTaskEnd(harness, id));
    return harness.service().getProduct(id)->install.location.value_or("");
}

// The service's requests and package transfers give up after the network time-out of its
// settings: a page and an archive transfer that the backend keeps back for longer than that
// (but not for the default time-out) are asked for again.
TEST(CoreServiceDownloadsTest, RequestsAndTransfersGiveUpAfterTheSettingsNetworkTimeOut)
{
    using namespace std::chrono_literals;
    auto options = downloadOptions();
    options.networkTimeout = 300ms;
    ServiceHarness harness(options);
    ASSERT_TRUE(harness.startSignedIn());

    // The refresh's first page request is kept back; the same page is asked for once more.
    const RouteMatch pages{"/client/api/v3/productvariants", "GET", {}};
    harness.backend().requests().clear();
    harness.backend().faults().setRouteDelay(pages, 4s, 1);
    harness.service().refreshAllProducts();
    ASSERT_TRUE(harness.waitUntilIdle());
    const auto sent = harness.backend().requests().matching(pages);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(std::ranges::count_if(sent, [&](const auto& request) { return request.query == sent.front().query; }), 2);

    const auto found = candidates(harness, 1);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();
    harness.backend().faults().stallArchiveTransfers(4s, 0, 1);
    const fs::path location = install(harness, id);
    EXPECT_FALSE(location.empty());
    EXPECT_EQ(harness.service().getProduct(id)->install.exists, ProductExists::kComplete);
    EXPECT_EQ(archiveRequests(harness, target.packages.front().id).size(), 2u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A repair fetches only the package of the damaged file, keeps the other files as they are, and
// a pause during it resumes the repair, not a download of the whole version.
TEST(CoreServiceDownloadsTest, ARepairFetchesOnlyTheDamagedPackage)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    auto& core = harness.core();
    const auto found = candidates(harness);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();
    const fs::path location = install(harness, id);
    ASSERT_FALSE(location.empty());

    const auto& kept = target.assets.front();
    const auto damagedPackage = target.packages.back().id;
    const auto damaged = std::ranges::find(target.assets, damagedPackage, &FixtureAsset::packageId);
    ASSERT_NE(kept.packageId, damagedPackage);
    const std::string changed(kept.size, 'k');
    writeText(location / kept.path, changed);
    fs::remove(location / damaged->path);

    auto& product = *CoreServiceTestAccess::productManager(core).getProduct(id);
    const auto versionId = product.installedVersionId().value();
    const auto packages = CoreServiceTestAccess::productManager(core).getVersionPackageIds(versionId).value();
    const bool isIncomplete = product.setAsIncomplete(
        location.string(), versionId, CoreServiceTestAccess::productManager(core).getProductVersion(versionId),
        {velk::model::details::AssetPackageId{damagedPackage}}, {},
        {velk::model::FileMismatch{0, velk::model::FileMismatchKind::kMissing}}, packages);
    ASSERT_TRUE(isIncomplete);
    ASSERT_EQ(service.getProduct(id)->install.exists, ProductExists::kIncomplete);
    const auto before = harness.backend().requests().matching(RouteMatch{"/archives/*", "GET", {}}).size();

    harness.backend().faults().throttleArchiveTransfers(256, std::chrono::milliseconds(20));
    ASSERT_TRUE(service.repairProduct(id, DryRun::kNo).errors.none());
    EXPECT_EQ(service.getProductTaskInfo(id)->subType, ProductTaskSubType::kRepair);
    ASSERT_TRUE(waitForPartialArchive(harness));
    service.pauseDownloadProduct(id);
    ASSERT_TRUE(harness.waitFor([&] { return core.canResumeDownloadProduct(id); }));
    harness.backend().faults().throttleArchiveTransfers(0, {});
    ASSERT_TRUE(service.resumeDownloadProduct(id).errors.none());
    EXPECT_EQ(service.getProductTaskInfo(id)->subType, ProductTaskSubType::kRepair);
    ASSERT_TRUE(waitForTaskEnd(harness, id));

    const auto after = harness.backend().requests().matching(RouteMatch{"/archives/*", "GET", {}});
    ASSERT_GT(after.size(), before);
    for (auto request = after.begin() + static_cast<std::ptrdiff_t>(before); request != after.end(); ++request)
        EXPECT_EQ(request->path, "/archives/" + std::to_string(damagedPackage) + ".zip");
    EXPECT_EQ(fs::file_size(location / damaged->path), damaged->size);
    EXPECT_EQ(readText(location / kept.path), changed);
    EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);
    EXPECT_EQ(CoreServiceTestAccess::productManager(core).getProduct(id)->installedVersionId(), versionId);
    EXPECT_THAT(archivesIn(core.getDownloadLocation()), IsEmpty());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

/** A zip archive of the entries, written to the file. */
fs::path writeArchive(const fs::path& file, const std::vector<TestZipEntry>& entries)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    ZipWriter writer(out);
    for (const auto& entry : entries)
        writer.add(entry);
    writer.finish();
    return file;
}

/** The backend's asset listing of a version, as a canned answer. */
velk::localbackend::CannedResponse assetListing(const std::vector<FixtureAsset>& assets)
{
    nlohmann::json items = nlohmann::json::array();
    for (const auto& asset : assets)
        items.push_back({{"packageId", asset.packageId}, {"path", asset.path}, {"size", asset.size}, {"scannable", true}});
    const auto count = static_cast<std::int64_t>(assets.size());
    velk::localbackend::CannedResponse response;
    response.body = nlohmann::json{{"items", items}, {"pageIndex", 0}, {"totalPages", 1}, {"totalCount", count},
                                   {"hasPreviousPage", false}, {"hasNextPage", false}}
                        .dump();
    return response;
}

// A path that two packages hold ends as the copy of the later package of the version's list,
// whichever archive finishes first, in every flow.
TEST(CoreServiceDownloadsTest, APathInTwoPackagesEndsAsTheLaterPackagesCopy)
{
    for (const auto flow : {ImportFlow::kSequential, ImportFlow::kConcurrent, ImportFlow::kConcurrentDownloadAndInstall}) {
        SCOPED_TRACE(static_cast<int>(flow));
        ServiceHarness harness(downloadOptions());
        ASSERT_TRUE(harness.startSignedIn());
        CoreServiceTestAccess::importController(harness.core()).setFlow(flow);
        const auto found = candidates(harness);
        ASSERT_FALSE(found.empty());
        const auto& [id, target] = found.front();
        const auto first = target.packages.front().id;
        const auto last = target.packages.back().id;

        // Both archives carry "shared.txt"; the first one's transfer is slow, so it finishes last.
        auto assets = target.assets;
        assets.push_back({first, "shared.txt", 5, true});
        assets.push_back({last, "Shared.TXT", 4, true});
        harness.backend().faults().setRouteResponse(
            RouteMatch{"/client/api/v2/assets", "GET", {{"productVariantVersionId", std::to_string(target.id)}}},
            assetListing(assets));
        for (const auto& package : target.packages) {
            std::vector<TestZipEntry> entries;
            for (const auto& asset : target.assets)
                if (asset.packageId == package.id)
                    entries.push_back({asset.path, std::string(asset.size, 'a')});
            if (package.id == first)
                entries.push_back({"shared.txt", "first"});
            if (package.id == last)
                entries.push_back({"Shared.TXT", "last"});
            ASSERT_TRUE(harness.backend().serveArchiveFile(
                package.id, writeArchive(harness.directory() / "archives" / (std::to_string(package.id) + ".zip"), entries)));
        }
        harness.backend().faults().stallArchiveTransfers(std::chrono::milliseconds(300), 0, 1);

        const fs::path location = install(harness, id);
        ASSERT_FALSE(location.empty());
        EXPECT_EQ(readText(location / "Shared.TXT"), "last");
        EXPECT_FALSE(fs::exists(location / "shared.txt"));
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

// An archive that arrives whole but does not unpack is deleted, so the next download fetches it
// again; one naming an entry that cannot be written below the product's folder (a control
// character, a path outside) writes nothing and says so.
TEST(CoreServiceDownloadsTest, ABrokenArchiveIsDeletedAndFetchedAgain)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    const auto found = candidates(harness, 1);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();
    const auto package = target.packages.front().id;
    const auto archives = harness.directory() / "archives";

    std::vector<TestZipEntry> damaged;
    for (const auto& asset : target.assets)
        damaged.push_back({asset.path, std::string(asset.size, 'd'), true, 0x12345678u});
    using velk::model::DownloadFailureCause;
    struct Case {
        const char* name;
        std::vector<TestZipEntry> entries;
        DownloadFailureCause cause;
    };
    const std::vector<Case> cases = {
        {"a damaged entry", damaged, DownloadFailureCause::kArchiveDamaged},
        {"a line feed in a name", {{"fine.txt", "fine"}, {"bad\nname.txt", "bad"}}, DownloadFailureCause::kArchiveRefused},
        {"a name outside the folder", {{"fine.txt", "fine"}, {"../outside.txt", "bad"}},
         DownloadFailureCause::kArchiveRefused},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [name, entries, cause] = cases[i];
        SCOPED_TRACE(name);
        ASSERT_TRUE(harness.backend().serveArchiveFile(package, writeArchive(archives / "broken.zip", entries)));
        const auto requestsBefore = archiveRequests(harness, package).size();
        const auto result = service.downloadProduct(id, std::nullopt, DryRun::kNo);
        ASSERT_TRUE(result.errors.none());
        ASSERT_TRUE(waitForTaskEnd(harness, id));
        EXPECT_EQ(failedToFinish(harness), i + 1);
        ASSERT_TRUE(service.getLastDownloadFailure().has_value());
        EXPECT_EQ(service.getLastDownloadFailure()->cause, cause);
        EXPECT_EQ(archiveRequests(harness, package).size(), requestsBefore + 1);
        // The archive that did not unpack is gone; the import's others wait for a later one.
        for (const auto& archive : archivesIn(harness.core().getDownloadLocation()))
            EXPECT_FALSE(archive.filename().string().starts_with("tvpack_" + std::to_string(package) + "_"));
        EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kMissing);
    }
    // Nothing of the named entries was written.
    const auto folder = service.downloadProduct(id, std::nullopt, DryRun::kYes).installLocation;
    EXPECT_FALSE(fs::exists(fs::path(folder) / "fine.txt"));

    fs::remove(archives / "broken.zip");
    ASSERT_TRUE(harness.backend().serveArchiveFile(
        package, writeArchive(archives / "whole.zip", [&] {
            std::vector<TestZipEntry> whole;
            for (const auto& asset : target.assets)
                if (asset.packageId == package)
                    whole.push_back({asset.path, std::string(asset.size, 'w')});
            return whole;
        }())));
    const fs::path location = install(harness, id);
    EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);
    expectInstalled(location, target);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// An archive that unpacks but does not hold what its package lists fails the import: the
// product is not shown installed, and the archive goes so the next download fetches it again.
// A file of another size fails it only while size differences count (the service ignores them,
// as its scans do).
TEST(CoreServiceDownloadsTest, AnArchiveThatDoesNotHoldItsPackagesFilesFailsTheImport)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    auto& manager = CoreServiceTestAccess::productManager(harness.core());
    ASSERT_TRUE(manager.getIgnoreFileSizeMismatch());
    const auto found = candidates(harness, 1);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();
    const auto package = target.packages.front().id;
    std::vector<TestZipEntry> whole;
    for (const auto& asset : target.assets)
        if (asset.packageId == package)
            whole.push_back({asset.path, std::string(asset.size, 'w')});
    ASSERT_FALSE(whole.empty());
    const auto archives = harness.directory() / "archives";

    auto leftOut = whole;
    leftOut.pop_back();
    auto resized = whole;
    resized.back().data += "+";
    struct Case {
        const char* name;
        const std::vector<TestZipEntry>& entries;
        bool ignoreSizes;
        bool fails;
    };
    for (const auto& [name, entries, ignoreSizes, fails] : std::vector<Case>{
             {"a listed file left out", leftOut, true, true},
             {"a listed file of another size, sizes compared", resized, false, true},
             {"a listed file of another size, sizes ignored", resized, true, false},
         }) {
        SCOPED_TRACE(name);
        manager.setIgnoreFileSizeMismatch(ignoreSizes);
        const auto failed = failedToFinish(harness);
        const auto logged = harness.log().count(quarn::debug::kError, "did not install what its package lists");
        ASSERT_TRUE(harness.backend().serveArchiveFile(
            package, writeArchive(archives / (std::to_string(entries.size()) + name + ".zip"), entries)));
        const auto requestsBefore = archiveRequests(harness, package).size();
        const fs::path installFolder = service.downloadProduct(id, std::nullopt, DryRun::kYes).installLocation;
        ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(harness, id));
        EXPECT_EQ(archiveRequests(harness, package).size(), requestsBefore + 1);
        EXPECT_EQ(failedToFinish(harness), failed + (fails ? 1 : 0));
        if (fails) {
            // The files the refused archive wrote are taken back with their records.
            EXPECT_THAT(entriesBelow(installFolder), IsEmpty()) << installFolder;
        }
        EXPECT_EQ(service.getProduct(id)->install.exists, fails ? ProductExists::kMissing : ProductExists::kComplete);
        EXPECT_EQ(harness.log().count(quarn::debug::kError, "did not install what its package lists: 1 of " +
                                                                std::to_string(whole.size()) +
                                                                " files missing or of another size"),
                  logged + (fails ? 1 : 0));
        for (const auto& archive : archivesIn(harness.core().getDownloadLocation()))
            EXPECT_FALSE(archive.filename().string().starts_with("tvpack_" + std::to_string(package) + "_"));
    }
    const fs::path location = service.getProduct(id)->install.location.value_or("");
    EXPECT_EQ(fs::file_size(location / resized.back().name), resized.back().data.size());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// An asset list naming a file outside the install folder (an absolute path, or one that climbs
// out of it) never has that file counted as installed, however it lies on disk: the import fails
// before anything is unpacked, names the path, and leaves the file outside as it was.
TEST(CoreServiceDownloadsTest, AnAssetPathOutsideTheInstallFolderFailsTheImport)
{
    for (const bool absolute : {true, false}) {
        SCOPED_TRACE(absolute ? "absolute" : "climbing");
        ServiceHarness harness(downloadOptions());
        ASSERT_TRUE(harness.startSignedIn());
        auto& service = harness.service();
        const auto found = candidates(harness, 1);
        ASSERT_FALSE(found.empty());
        const auto& [id, target] = found.front();
        const fs::path installFolder = service.downloadProduct(id, std::nullopt, DryRun::kYes).installLocation;
        // The file the path names exists, at the size the list gives it.
        const fs::path outside = harness.directory() / "outside.txt";
        writeText(outside, "outside");
        const auto path = absolute ? outside.string() : fs::relative(outside, installFolder).string();

        auto assets = target.assets;
        assets.push_back({target.packages.front().id, path, 7, true});
        harness.backend().faults().setRouteResponse(
            RouteMatch{"/client/api/v2/assets", "GET", {{"productVariantVersionId", std::to_string(target.id)}}},
            assetListing(assets));
        ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(harness, id));
        EXPECT_EQ(failedToFinish(harness), 1u);
        EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kMissing);
        const auto failure = service.getLastDownloadFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cause, velk::model::DownloadFailureCause::kAssetListRefused);
        EXPECT_EQ(harness.log().count(quarn::debug::kError, "names a path outside the install folder: " + path), 1u);
        EXPECT_THAT(entriesBelow(installFolder), IsEmpty());
        EXPECT_EQ(readText(outside), "outside");
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

// A link planted at the product's folder, or at a folder on the way to it from the content
// folder, leading elsewhere, is not written through: the install fails naming the link, nothing
// lands where it leads, and the link stays. The content folder itself may be a link of the
// user's: the install goes through it.
TEST(CoreServiceDownloadsTest, AnInstallRefusesALinkAtTheProductsFolderOrOnTheWayToIt)
{
    enum class Link { kProductFolder, kBrandFolder, kContentFolder };
    for (const auto link : {Link::kProductFolder, Link::kBrandFolder, Link::kContentFolder}) {
        SCOPED_TRACE(link == Link::kProductFolder ? "the product's folder"
                     : link == Link::kBrandFolder ? "the brand folder on the way"
                                                  : "the content folder itself");
        ServiceHarness harness(downloadOptions());
        ASSERT_TRUE(harness.startSignedIn());
        auto& service = harness.service();
        // A partner that separates its products by brand: a product's folder sits in a brand
        // folder of the content folder.
        ASSERT_EQ(service.setTargetPartnerId(velk::model::PartnerId{2}, DryRun::kNo), std::nullopt);
        ASSERT_TRUE(harness.waitUntilIdle());
        std::optional<Candidate> candidate;
        fs::path installFolder;
        fs::path contentFolder;
        for (const auto& found : candidates(harness, 1)) {
            const auto dryRun = service.downloadProduct(found.id, std::nullopt, DryRun::kYes);
            ASSERT_TRUE(dryRun.errors.none());
            if (fs::path(dryRun.installLocation).parent_path().parent_path() == dryRun.contentLocation) {
                candidate = found;
                installFolder = dryRun.installLocation;
                contentFolder = dryRun.contentLocation;
                break;
            }
        }
        ASSERT_TRUE(candidate.has_value());
        const auto id = candidate->id;
        const fs::path elsewhere = harness.directory() / "elsewhere";
        fs::create_directories(elsewhere);
        fs::path linked;
        switch (link) {
        case Link::kProductFolder:
            linked = installFolder;
            fs::create_directories(installFolder.parent_path());
            break;
        case Link::kBrandFolder:
            linked = installFolder.parent_path();
            break;
        case Link::kContentFolder:
            linked = contentFolder;
            fs::remove_all(contentFolder);
            break;
        }
        fs::create_directory_symlink(elsewhere, linked);

        ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(harness, id));
        EXPECT_TRUE(fs::is_symlink(linked));
        if (link == Link::kContentFolder) {
            EXPECT_EQ(failedToFinish(harness), 0u);
            EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);
            expectInstalled(elsewhere / fs::relative(installFolder, contentFolder), candidate->target);
            EXPECT_THAT(harness.failedChecks(), IsEmpty());
            continue;
        }
        EXPECT_EQ(failedToFinish(harness), 1u);
        EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kMissing);
        const auto failure = service.getLastDownloadFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cause, velk::model::DownloadFailureCause::kLinkOnTheWay);
        EXPECT_EQ(failure->folder, linked.string());
        EXPECT_EQ(harness.log().count(quarn::debug::kError, linked.string() + " is a link"), 1u);
        // Refused before anything was fetched.
        EXPECT_TRUE(harness.backend().requests().matching(RouteMatch{"/archives/*", "GET", {}}).empty());
        EXPECT_THAT(entriesBelow(elsewhere), IsEmpty());
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

// A download into a chosen parent folder keeps that folder through pause and resume: a link
// planted on the way from it while the download was paused is refused at the resume, naming
// the link, and nothing lands where it leads.
TEST(CoreServiceDownloadsTest, AResumeRefusesALinkPlantedBelowTheChosenParentWhilePaused)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    auto& core = harness.core();
    // A partner that separates its products by brand: the product's folder sits in a brand
    // folder of the chosen parent.
    ASSERT_EQ(service.setTargetPartnerId(velk::model::PartnerId{2}, DryRun::kNo), std::nullopt);
    ASSERT_TRUE(harness.waitUntilIdle());
    const fs::path parent = harness.directory() / "chosen";
    fs::create_directories(parent);
    const DownloadCustomLocation chosen{true, parent.string()};
    std::optional<Candidate> candidate;
    fs::path installFolder;
    for (const auto& found : candidates(harness, 1)) {
        const auto dryRun = service.downloadProduct(found.id, chosen, DryRun::kYes);
        ASSERT_TRUE(dryRun.errors.none());
        if (fs::path(dryRun.installLocation).parent_path().parent_path() == parent) {
            candidate = found;
            installFolder = dryRun.installLocation;
            break;
        }
    }
    ASSERT_TRUE(candidate.has_value());
    const auto id = candidate->id;
    harness.backend().faults().throttleArchiveTransfers(1024, std::chrono::milliseconds(20));
    ASSERT_TRUE(service.downloadProduct(id, chosen, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForPartialArchive(harness));
    service.pauseDownloadProduct(id);
    ASSERT_TRUE(harness.waitFor([&] { return core.canResumeDownloadProduct(id); }));
    ASSERT_TRUE(harness.settle());

    const fs::path brand = installFolder.parent_path();
    const fs::path elsewhere = harness.directory() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(brand);
    fs::create_directory_symlink(elsewhere, brand);
    harness.backend().faults().throttleArchiveTransfers(0, {});
    const auto archivesBefore = harness.backend().requests().matching(RouteMatch{"/archives/*", "GET", {}}).size();
    ASSERT_TRUE(service.resumeDownloadProduct(id).errors.none());
    ASSERT_TRUE(waitForTaskEnd(harness, id));

    EXPECT_EQ(failedToFinish(harness), 1u);
    EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kMissing);
    const auto failure = service.getLastDownloadFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->cause, velk::model::DownloadFailureCause::kLinkOnTheWay);
    EXPECT_EQ(failure->folder, brand.string());
    EXPECT_EQ(harness.backend().requests().matching(RouteMatch{"/archives/*", "GET", {}}).size(), archivesBefore);
    EXPECT_TRUE(fs::is_symlink(brand));
    EXPECT_THAT(entriesBelow(elsewhere), IsEmpty());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

/** A missing product with an older version the user may have, to update from; nothing when the
    catalogue has none. */
std::pair<std::optional<Candidate>, std::optional<FixtureVersion>> updatableCandidate(ServiceHarness& harness)
{
    for (const auto& candidate : candidates(harness, 1)) {
        const auto product = harness.backend().catalogue().findProduct(candidate.id.variantId());
        for (const auto& summary : product->versions)
            if (summary.id != candidate.target.id && summary.hasAccess)
                return {candidate, harness.backend().catalogue().findVersion(summary.id)};
    }
    return {};
}

// An update removes what only the installed version had, and the files whose records the
// update did not write again, each only while its size is the recorded one; a record naming a
// path outside the install folder deletes nothing there.
TEST(CoreServiceDownloadsTest, AnUpdateRemovesOnlyUnchangedStaleFiles)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    auto& core = harness.core();
    auto& manager = CoreServiceTestAccess::productManager(core);
    const auto [chosen, older] = updatableCandidate(harness);
    ASSERT_TRUE(chosen.has_value());
    const auto id = chosen->id;
    const fs::path location = install(harness, id);
    ASSERT_FALSE(location.empty());

    // Installed: the older version.
    const ProductVersionId olderId{older->id};
    core.fetchProductVersions({olderId}, {}, false);
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_TRUE(manager.getProductVersion(olderId).has_value());
    ASSERT_TRUE(manager.getProduct(id)->setAsComplete(location.string(), olderId, manager.getProductVersion(olderId)));

    const auto isInTarget = [&](const std::string& path) {
        return std::ranges::any_of(chosen->target.assets, [&](const FixtureAsset& asset) {
            return std::ranges::equal(asset.path, path, {}, ::tolower, ::tolower);
        });
    };
    // Files of the older version the target lacks: one as installed, one changed by the user.
    std::vector<FixtureAsset> onlyOlder{{older->packages.front().id, "old/kept.bin", 7, true},
                                        {older->packages.front().id, "old/changed.bin", 9, true}};
    auto olderAssets = older->assets;
    olderAssets.insert(olderAssets.end(), onlyOlder.begin(), onlyOlder.end());
    harness.backend().faults().setRouteResponse(
        RouteMatch{"/client/api/v2/assets", "GET", {{"productVariantVersionId", std::to_string(older->id)}}},
        assetListing(olderAssets));
    for (const auto& asset : older->assets)
        if (!isInTarget(asset.path))
            onlyOlder.push_back(asset);
    for (std::size_t index = 0; index < onlyOlder.size(); ++index)
        writeText(location / onlyOlder[index].path, std::string(onlyOlder[index].size + (index == 1 ? 1 : 0), 'o'));
    // Protocol records the update will not write again: an unchanged file, a changed one, and a
    // path outside the install folder.
    writeText(location / "stale" / "old.txt", "12345");
    writeText(location / "changed.txt", "123456");
    writeText(harness.directory() / "victim.txt", "12345");
    const auto protocolFile = location / ".product_install_protocols" / std::to_string(id.variantId());
    writeText(protocolFile, readText(protocolFile) + "\r\nstale/old.txt:5\r\nchanged.txt:5\r\n../../../victim.txt:5");

    ASSERT_TRUE(service.updateProduct(id, DryRun::kNo).errors.none());
    EXPECT_EQ(service.getProductTaskInfo(id)->subType, ProductTaskSubType::kUpdate);
    ASSERT_TRUE(waitForTaskEnd(harness, id));

    expectInstalled(location, chosen->target);
    for (std::size_t index = 0; index < onlyOlder.size(); ++index)
        EXPECT_EQ(fs::exists(location / onlyOlder[index].path), index == 1) << onlyOlder[index].path;
    EXPECT_TRUE(fs::exists(location / "old"));
    EXPECT_FALSE(fs::exists(location / "stale"));
    EXPECT_TRUE(fs::exists(location / "changed.txt"));
    EXPECT_TRUE(fs::exists(harness.directory() / "victim.txt"));
    const auto protocol = readText(protocolFile);
    EXPECT_EQ(protocol.find("stale/old.txt"), std::string::npos);
    EXPECT_EQ(protocol.find("changed.txt"), std::string::npos);
    EXPECT_NE(protocol.find(chosen->target.assets.front().path), std::string::npos);
    EXPECT_EQ(manager.getProduct(id)->installedVersionId(), ProductVersionId{chosen->target.id});
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// The installed version's record decides what an update removes afterwards. When its fetch
// failed (the versions query got no answer), the update is not offered and a request for it is
// refused without starting, instead of going on without the record.
TEST(CoreServiceDownloadsTest, AnUpdateWaitsForTheInstalledVersionsRecord)
{
    // The versions query gets no answer from the start: no version record comes.
    ServiceHarness harness(downloadOptions());
    const RouteMatch versionsQuery{"/client/api/v3/productvariantversions", "POST", {}};
    harness.backend().faults().setRouteStatus(versionsQuery, 400);
    ASSERT_TRUE(harness.startSignedIn());
    ASSERT_TRUE(harness.waitUntilIdle());
    auto& service = harness.service();
    auto& core = harness.core();
    auto& manager = CoreServiceTestAccess::productManager(core);
    const auto [chosen, older] = updatableCandidate(harness);
    ASSERT_TRUE(chosen.has_value());
    const auto id = chosen->id;
    const ProductVersionId targetId{chosen->target.id};
    const ProductVersionId olderId{older->id};

    // Only the target's record comes; the product is installed, then found at the older version.
    harness.backend().faults().clear();
    core.fetchProductVersions({targetId}, {}, false);
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_TRUE(manager.getProductVersion(targetId).has_value());
    const fs::path location = install(harness, id);
    ASSERT_FALSE(location.empty());
    harness.backend().faults().setRouteStatus(versionsQuery, 400);
    ASSERT_TRUE(manager.getProduct(id)->setAsComplete(location.string(), olderId, std::nullopt));
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_FALSE(manager.getProductVersion(olderId).has_value());

    const DownloadProductErrors notFound{DownloadProductErrorType::kProductNotFound};
    EXPECT_EQ(service.getUpdateProductErrors(id, false), notFound);
    EXPECT_TRUE(service.getUpdateProductErrors(id, true).isSet(DownloadProductErrorType::kProductNotFound));
    EXPECT_EQ(service.updateProduct(id, DryRun::kYes).errors, notFound);
    EXPECT_EQ(service.updateProduct(id, DryRun::kNo).errors, notFound);
    EXPECT_FALSE(service.getProductTaskInfo(id).has_value());

    // Once the record is in, the update is offered.
    harness.backend().faults().clear();
    core.fetchProductVersions({olderId}, {}, false);
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_TRUE(manager.getProductVersion(olderId).has_value());
    EXPECT_TRUE(service.getUpdateProductErrors(id, false).none());
    EXPECT_TRUE(service.updateProduct(id, DryRun::kYes).errors.none());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A partial archive longer than its package is not resumed from beyond its end: it is downloaded
// again from 0. A failed package list is reported and fails the import.
TEST(CoreServiceDownloadsTest, OverlongPartialArchivesAndFailedPackageLists)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    const auto found = candidates(harness, 1);
    ASSERT_GE(found.size(), 2u);

    harness.backend().faults().setRouteStatus(RouteMatch{"/client/api/v2/packages", "GET", {}}, 500, 1);
    ASSERT_TRUE(service.downloadProduct(found[1].id, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(harness, found[1].id));
    EXPECT_EQ(harness.events().count("ProductPackageDetailsRetrievalError"), 1u);
    EXPECT_EQ(failedToFinish(harness), 1u);

    const auto& [id, target] = found.front();
    for (const auto& package : target.packages)
        writeText(fs::path(harness.core().getDownloadLocation()) /
                      ("tvpack_" + std::to_string(package.id) + "_" + std::to_string(package.size) + ".zip"),
                  std::string(package.size + 10, 'x'));
    const fs::path location = install(harness, id);
    EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);
    expectInstalled(location, target);
    for (const auto& request : harness.backend().requests().matching(RouteMatch{"/archives/*", "GET", {}}))
        EXPECT_FALSE(request.header("Range").has_value());
    // The unexpected status 500 is a warning, not a failed check.
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
    EXPECT_EQ(harness.log().count(quarn::debug::kWarn, "Unexpected response status 500"), 1u);
}

// A server error on an archive ends its import as failed at once: one request, no retry, nothing
// installed; once the server answers again the same download installs the product.
TEST(CoreServiceDownloadsTest, AServerErrorOnAnArchiveFailsTheImportWithoutRetry)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    const auto found = candidates(harness, 1);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();
    const auto package = target.packages.front().id;

    const int statuses[] = {500, 503};
    for (const int status : statuses) {
        SCOPED_TRACE(status);
        const auto requestsBefore = archiveRequests(harness, package).size();
        const auto failedBefore = failedToFinish(harness);
        harness.backend().faults().setRouteStatus(
            RouteMatch{"/archives/" + std::to_string(package) + ".zip", "GET", {}}, status, 1);
        ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(harness, id));
        EXPECT_EQ(failedToFinish(harness), failedBefore + 1);
        EXPECT_EQ(archiveRequests(harness, package).size(), requestsBefore + 1);
        EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kMissing);
        EXPECT_EQ(harness.events().count("ProductDidDownload"), 0u);
    }

    const fs::path location = install(harness, id);
    EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);
    expectInstalled(location, target);
    // A refused archive is outside input: warnings, no failed check.
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
    EXPECT_EQ(harness.log().count(quarn::debug::kWarn, "Package Download of package"), 2u);
}

/** The "Range" header of every request of the package's archive, in order, "-" where there was
    none. */
std::vector<std::string> rangesAsked(ServiceHarness& harness, std::int64_t packageId)
{
    std::vector<std::string> ranges;
    for (const auto& request : archiveRequests(harness, packageId))
        ranges.push_back(request.header("Range").value_or("-"));
    return ranges;
}

/** The owned, missing products whose target version has exactly one package. */
std::vector<Candidate> onePackageCandidates(ServiceHarness& harness)
{
    auto found = candidates(harness, 1);
    std::erase_if(found, [](const Candidate& candidate) { return candidate.target.packages.size() != 1; });
    return found;
}

// A resume the server refuses (416, or a range that does not continue the file) drops the bytes
// on disk and fetches the archive whole, once: the product installs, whether the partial archive
// was left by an earlier run (a restart) or by a transfer cut in this one.
TEST(CoreServiceDownloadsTest, ARefusedResumeFetchesTheArchiveWhole)
{
    using velk::localbackend::RangeFault;
    struct Case {
        const char* name;
        RangeFault fault;
        bool isPartialFromEarlierRun;
    };
    const Case cases[] = {
        {"416 to the partial archive of an earlier run", RangeFault::kUnsatisfiable, true},
        {"416 after a cut transfer", RangeFault::kUnsatisfiable, false},
        {"a range from the start to the partial archive of an earlier run", RangeFault::kFromStart, true},
        {"a range from the start after a cut transfer", RangeFault::kFromStart, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness(downloadOptions());
        ASSERT_TRUE(harness.startSignedIn());
        const auto found = onePackageCandidates(harness);
        ASSERT_FALSE(found.empty());
        const auto& [id, target] = found.front();
        const auto& package = target.packages.front();
        const auto half = package.size / 2;
        const std::string resume = "bytes=" + std::to_string(half) + "-";

        harness.backend().faults().setRangeFault(testCase.fault);
        std::vector<std::string> expectedRanges{resume, "-"};
        if (testCase.isPartialFromEarlierRun) {
            writeText(fs::path(harness.core().getDownloadLocation()) /
                          ("tvpack_" + std::to_string(package.id) + "_" + std::to_string(package.size) + ".zip"),
                      harness.backend().catalogue().archive(package.id)->bytes.substr(0, half));
        } else {
            harness.backend().faults().dropArchiveTransfers(half, 1);
            expectedRanges.insert(expectedRanges.begin(), "-");
        }
        const fs::path location = install(harness, id);

        EXPECT_EQ(harness.service().getProduct(id)->install.exists, ProductExists::kComplete);
        expectInstalled(location, target);
        EXPECT_EQ(failedToFinish(harness), 0u);
        EXPECT_EQ(rangesAsked(harness, package.id), expectedRanges);
        EXPECT_THAT(archivesIn(harness.core().getDownloadLocation()), IsEmpty());
        EXPECT_EQ(harness.log().count(quarn::debug::kWarn, "the server refused to resume package " +
                                                               std::to_string(package.id) + ": downloading it whole"),
                  1u);
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

// The archive is fetched whole only once per download: when the resume of that fetch is refused
// too, the download fails as refused by the server; the next download starts from what is on disk.
TEST(CoreServiceDownloadsTest, AResumeRefusedTwiceFailsTheDownloadUntilTheNext)
{
    using velk::localbackend::RangeFault;
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    const auto found = onePackageCandidates(harness);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();
    const auto& package = target.packages.front();
    const std::string resume = "bytes=" + std::to_string(package.size / 2) + "-";

    harness.backend().faults().setRangeFault(RangeFault::kUnsatisfiable);
    harness.backend().faults().dropArchiveTransfers(package.size / 2, 2);
    ASSERT_TRUE(harness.service().downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    EXPECT_EQ(failedToFinish(harness), 1u);
    ASSERT_TRUE(harness.service().getLastDownloadFailure().has_value());
    EXPECT_EQ(harness.service().getLastDownloadFailure()->cause, velk::model::DownloadFailureCause::kServerRefused);
    EXPECT_EQ(rangesAsked(harness, package.id), (std::vector<std::string>{"-", resume, "-", resume}));

    harness.backend().faults().clear();
    const fs::path location = install(harness, id);
    EXPECT_EQ(harness.service().getProduct(id)->install.exists, ProductExists::kComplete);
    expectInstalled(location, target);
    EXPECT_EQ(rangesAsked(harness, package.id), (std::vector<std::string>{"-", resume, "-", resume, resume}));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

/** Gives the folder, when it exists, its owner's write permission back as it goes, so that the
    temporary directory can be removed. */
struct WritableAgain {
    fs::path folder;
    ~WritableAgain()
    {
        std::error_code error;
        fs::permissions(folder, fs::perms::owner_all, error);
    }
};

/** Makes a download of the candidate fail; the folder the failure must name, if any. */
using DownloadFault = std::function<std::string(ServiceHarness&, const Candidate&)>;

// A download that fails says why: the server that cannot be reached, the server that failed on
// its side or refused, the transfers cut at every try, the damaged archive, the folder that cannot
// be written (named); the failure names its product. None of these is a failed check.
TEST(CoreServiceDownloadsTest, AFailedDownloadNamesItsCause)
{
    using velk::model::DownloadFailureCause;
    const auto archiveRoute = [](const Candidate& candidate) {
        return RouteMatch{"/archives/" + std::to_string(candidate.target.packages.front().id) + ".zip", "GET", {}};
    };
    struct Case {
        const char* name;
        DownloadFault fault;
        DownloadFailureCause cause;
    };
    // A server whose certificate the service does not trust, handed out as the archives' host.
    std::unique_ptr<velk::localbackend::LocalBackend> untrusted;
    const RouteMatch addresses{"/client/api/v2/packages/*/download", "GET", {}};
    const std::vector<Case> cases{
        {"archive host's certificate not trusted",
         [&](ServiceHarness& harness, const Candidate& candidate) {
             velk::localbackend::LocalBackendOptions options;
             options.certificateIssuer = velk::localbackend::CertificateIssuer::kUntrustedCa;
             options.serverThreads = 4;
             auto started = velk::localbackend::LocalBackend::start(std::move(options));
             EXPECT_TRUE(started.has_value());
             if (started)
                 untrusted = std::move(*started);
             for (const auto& package : candidate.target.packages) {
                 const nlohmann::json address{
                     {"url", (untrusted ? untrusted->baseUrl() : std::string("https://localhost:1")) + "/archives/" +
                                 std::to_string(package.id) + ".zip"},
                     {"size", package.size},
                     {"checksum", "0"}};
                 harness.backend().faults().setRouteResponse(
                     RouteMatch{"/client/api/v2/packages/" + std::to_string(package.id) + "/download", "GET", {}},
                     {200, address.dump(), "application/json", {}});
             }
             return std::string();
         },
         DownloadFailureCause::kCertificateRejected},
        {"server stopped",
         [](ServiceHarness& harness, const Candidate&) {
             harness.backend().stop();
             return std::string();
         },
         DownloadFailureCause::kServerUnreachable},
        {"package list failed on the server",
         [](ServiceHarness& harness, const Candidate&) {
             harness.backend().faults().setRouteStatus(RouteMatch{"/client/api/v2/packages", "GET", {}}, 500);
             return std::string();
         },
         DownloadFailureCause::kServerFailed},
        {"package list refused",
         [](ServiceHarness& harness, const Candidate&) {
             harness.backend().faults().setRouteStatus(RouteMatch{"/client/api/v2/packages", "GET", {}}, 404);
             return std::string();
         },
         DownloadFailureCause::kServerRefused},
        {"archive transfers cut at every try",
         [](ServiceHarness& harness, const Candidate&) {
             harness.backend().faults().dropArchiveTransfers(100, velk::localbackend::FaultSwitches::kAlways);
             return std::string();
         },
         DownloadFailureCause::kTransfersCut},
        {"archive refused",
         [&](ServiceHarness& harness, const Candidate& candidate) {
             harness.backend().faults().setRouteStatus(archiveRoute(candidate), 403);
             return std::string();
         },
         DownloadFailureCause::kServerRefused},
        {"damaged archive",
         [](ServiceHarness& harness, const Candidate& candidate) {
             std::vector<TestZipEntry> damaged;
             for (const auto& asset : candidate.target.assets)
                 damaged.push_back({asset.path, std::string(asset.size, 'd'), true, 0x12345678u});
             EXPECT_TRUE(harness.backend().serveArchiveFile(
                 candidate.target.packages.front().id, writeArchive(harness.directory() / "damaged.zip", damaged)));
             return std::string();
         },
         DownloadFailureCause::kArchiveDamaged},
        {"download folder cannot be written",
         [](ServiceHarness& harness, const Candidate&) {
             // Empty: the harness's folder goes with it although it cannot be written.
             const std::string folder = harness.core().getDownloadLocation();
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
             return folder;
         },
         DownloadFailureCause::kCannotWrite},
        {"install folder cannot be written",
         [](ServiceHarness& harness, const Candidate& candidate) {
             const fs::path content = harness.directory() / "read-only";
             fs::create_directories(content);
             harness.service().setContentLocation(candidate.id.partnerId(), content.string());
             EXPECT_TRUE(harness.settle());
             fs::permissions(content, fs::perms::owner_read | fs::perms::owner_exec);
             return harness.service().downloadProduct(candidate.id, std::nullopt, DryRun::kYes).installLocation;
         },
         DownloadFailureCause::kCannotWrite},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Every thread the harness starts inherits the mode bits' hold, so that a read-only
        // folder is one for the import threads too.
        ScopedPermissionsEnforced enforced;
        ASSERT_TRUE(enforced.isEnforced());
        ServiceHarness harness(downloadOptions());
        const WritableAgain writableAgain{harness.directory() / "read-only"};
        ASSERT_TRUE(harness.startSignedIn());
        CoreServiceTestAccess::setImportRetryWaitStep(harness.core(), std::chrono::milliseconds(1));
        const auto found = candidates(harness, 1);
        ASSERT_FALSE(found.empty());
        const auto& candidate = found.front();
        const auto folder = testCase.fault(harness, candidate);
        const fs::path installFolder =
            harness.service().downloadProduct(candidate.id, std::nullopt, DryRun::kYes).installLocation;

        ASSERT_TRUE(harness.service().downloadProduct(candidate.id, std::nullopt, DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(harness, candidate.id));
        EXPECT_EQ(failedToFinish(harness), 1u);
        const auto failure = harness.service().getLastDownloadFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cause, testCase.cause);
        EXPECT_EQ(failure->folder, folder);
        EXPECT_EQ(failure->productId, candidate.id);
        if (testCase.cause == DownloadFailureCause::kCertificateRejected) {
            // One attempt: no package's address is asked for twice.
            std::map<std::string, int> asked;
            for (const auto& request : harness.backend().requests().matching(addresses))
                EXPECT_EQ(++asked[request.path], 1) << request.path;
            EXPECT_FALSE(asked.empty());
            ASSERT_NE(untrusted, nullptr);
            EXPECT_EQ(untrusted->requests().size(), 0u) << "refused before any request";
        }
        EXPECT_EQ(harness.service().getProduct(candidate.id)->install.exists, ProductExists::kMissing);
        // Nothing the failed download wrote stays.
        EXPECT_THAT(entriesBelow(installFolder), IsEmpty()) << installFolder;
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

// The asset list of the version a download installs says which package's copy of each path
// stays and which files each archive must leave on disk. A request for it that fails fails the
// import with its cause, before any archive is fetched and with nothing written; one whose answer
// did not arrive (a dropped connection) is asked for again, as package transfers are retried.
TEST(CoreServiceDownloadsTest, AnAssetListThatCannotBeHadFailsTheImport)
{
    using velk::localbackend::FaultSwitches;
    using velk::model::DownloadFailureCause;
    struct Case {
        const char* name;
        std::function<void(FaultSwitches&, const RouteMatch&)> fault;
        /** Nothing: the product installs. */
        std::optional<DownloadFailureCause> cause;
    };
    const std::vector<Case> cases{
        {"failed on the server",
         [](FaultSwitches& faults, const RouteMatch& route) { faults.setRouteStatus(route, 503); },
         DownloadFailureCause::kServerFailed},
        {"refused", [](FaultSwitches& faults, const RouteMatch& route) { faults.setRouteStatus(route, 404); },
         DownloadFailureCause::kServerRefused},
        {"unreadable",
         [](FaultSwitches& faults, const RouteMatch& route) {
             faults.setRouteResponse(route, {200, "not json", "application/json", {}});
         },
         DownloadFailureCause::kAnswerUnreadable},
        {"dropped twice", [](FaultSwitches& faults, const RouteMatch& route) { faults.dropAnswers(route, 2); },
         std::nullopt},
        {"dropped every time", [](FaultSwitches& faults, const RouteMatch& route) { faults.dropAnswers(route); },
         DownloadFailureCause::kServerUnreachable},
    };
    for (const auto& [name, fault, cause] : cases) {
        SCOPED_TRACE(name);
        ServiceHarness harness(downloadOptions());
        ASSERT_TRUE(harness.startSignedIn());
        CoreServiceTestAccess::setImportRetryWaitStep(harness.core(), std::chrono::milliseconds(1));
        const auto found = candidates(harness, 1);
        ASSERT_FALSE(found.empty());
        const auto& candidate = found.front();
        const RouteMatch assets{"/client/api/v2/assets", "GET",
                                {{"productVariantVersionId", std::to_string(candidate.target.id)}}};
        fault(harness.backend().faults(), assets);
        const fs::path installFolder =
            harness.service().downloadProduct(candidate.id, std::nullopt, DryRun::kYes).installLocation;

        ASSERT_TRUE(harness.service().downloadProduct(candidate.id, std::nullopt, DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(harness, candidate.id));
        const auto* product = harness.service().getProduct(candidate.id);
        if (!cause) {
            EXPECT_EQ(failedToFinish(harness), 0u);
            EXPECT_EQ(product->install.exists, ProductExists::kComplete);
            expectInstalled(installFolder, candidate.target);
            EXPECT_GE(harness.backend().requests().matching(assets).size(), 2u);
        } else {
            EXPECT_EQ(failedToFinish(harness), 1u);
            const auto failure = harness.service().getLastDownloadFailure();
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->cause, *cause);
            EXPECT_EQ(product->install.exists, ProductExists::kMissing);
            for (const auto& package : candidate.target.packages)
                EXPECT_THAT(archiveRequests(harness, package.id), IsEmpty()) << package.id;
            EXPECT_THAT(entriesBelow(installFolder), IsEmpty()) << installFolder;
            // Only a list whose answer did not arrive is asked for again.
            const auto asked = harness.backend().requests().matching(assets).size();
            if (*cause == DownloadFailureCause::kServerUnreachable)
                EXPECT_GE(asked, 4u);
            else
                EXPECT_EQ(asked, 1u);
        }
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

/** Measures, from a thread of its own, how long the message thread takes to run a message posted
    to it: one probe after the other, from construction until `stop`. */
class MessageThreadProbe {
public:
    MessageThreadProbe() : m_thread([this] { run(); }) {}
    ~MessageThreadProbe() { (void)stop(); }
    MessageThreadProbe(const MessageThreadProbe&) = delete;
    MessageThreadProbe& operator=(const MessageThreadProbe&) = delete;

    /** Ends the probing; the longest time a probe waited to run. */
    std::chrono::steady_clock::duration stop()
    {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->stop = true;
        }
        m_state->changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_longest;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool stop = false;           // guarded by mutex
        std::uint64_t ran = 0;       // guarded by mutex
    };

    void run()
    {
        for (std::uint64_t posted = 1;; ++posted) {
            const auto start = std::chrono::steady_clock::now();
            juce::MessageManager::callAsync([state = m_state] {
                {
                    const std::lock_guard lock(state->mutex);
                    ++state->ran;
                }
                state->changed.notify_all();
            });
            std::unique_lock lock(m_state->mutex);
            m_state->changed.wait(lock, [&] { return m_state->stop || m_state->ran == posted; });
            if (m_state->ran != posted)
                return;
            m_longest = std::max(m_longest, std::chrono::steady_clock::now() - start);
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>(); // the probes' messages share it
    std::chrono::steady_clock::duration m_longest{};             // the probing thread's until joined
    std::thread m_thread;
};

/** The longest a message-thread step may take before the test calls the thread held: a guard,
    far above the few milliseconds a step takes, and longer under the sanitizers. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds kStepGuard{5};
#else
constexpr std::chrono::seconds kStepGuard{1};
#endif

// A sign-out while an install writes one large entry (1 GiB of zeros) and another package's
// transfer is held by the server: the message thread never waits for the import. The start-over
// goes as far as cancelling it and continues once the import has stopped (the held transfer let
// go), the old import's end coming before the sign-out is announced; a retry asked for meanwhile
// runs after it, whole; then the open screen. Nothing of the large entry stays.
TEST(CoreServiceDownloadsTest, ASignOutDuringALargeInstallNeverHoldsTheMessageThread)
{
    auto options = downloadOptions();
    // Longer than the test: the held transfer ends when the test lets it go.
    options.networkTimeout = std::chrono::minutes(2);
    ServiceHarness harness(options);
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    auto& controller = CoreServiceTestAccess::importController(harness.core());
    controller.setFlow(ImportFlow::kConcurrentDownloadAndInstall);
    controller.setNumConcurrentImports(2);
    const auto found = candidates(harness, 2);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();
    const auto large = target.packages[0].id;
    const auto held = target.packages[1].id;
    {
        const auto file = harness.directory() / "archives" / "large.zip";
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        ZipWriter writer(out);
        writer.addZeros("large.bin", 1ull << 30);
        writer.finish();
        out.close();
        ASSERT_TRUE(harness.backend().serveArchiveFile(large, file));
    }
    const RouteMatch heldArchive{"/archives/" + std::to_string(held) + ".zip", "GET", {}};
    harness.backend().faults().holdRequests(heldArchive);

    const fs::path location = service.downloadProduct(id, std::nullopt, DryRun::kYes).installLocation;
    ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(harness.waitFor([&] {
        std::error_code error;
        return fs::file_size(location / "large.bin", error) > 0 && !error
               && !harness.backend().requests().matching(heldArchive).empty();
    }));

    MessageThreadProbe probe;
    harness.events().clear();
    service.signOut();
    // The start-over has begun: the imports are cancelled, and the large entry stops where it is.
    ASSERT_TRUE(harness.waitForEvent("UserAccountsChanged"));
    ASSERT_TRUE(harness.waitFor([&] { return !fs::exists(location / "large.bin"); }));
    // Its rest waits for the held import, and the message thread goes on meanwhile.
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.events().count("DidSignOut"), 0u);
    EXPECT_TRUE(service.getImportState(id).has_value());
    service.retryInitialize();
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.events().count("UserAccountsChanged"), 1u) << "the retry waits for the sign-out's start-over";

    harness.backend().faults().releaseHeldRequests();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    ASSERT_TRUE(harness.settle());
    const auto longestStep = probe.stop();
    EXPECT_LT(longestStep, kStepGuard) << "the message thread was held for "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(longestStep).count()
                                       << " ms";

    const auto events = harness.events().names();
    const auto nth = [&](std::string_view name, std::size_t n) {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i] == name && ++seen == n)
                return i;
        return events.size();
    };
    // The cancelled import ends (its task cleared) once its held transfer is let go.
    const auto lastOfImport = nth("ProductRemovedFromDownloadQueue", 1);
    EXPECT_EQ(harness.events().count("ProductRemovedFromDownloadQueue"), 1u);
    EXPECT_EQ(harness.events().count("UserAccountsChanged"), 2u);
    EXPECT_EQ(harness.events().count("DidSignOut"), 1u);
    EXPECT_EQ(harness.events().count("OpenSignInPage"), 1u);
    EXPECT_LT(nth("UserAccountsChanged", 1), lastOfImport);
    EXPECT_LT(lastOfImport, nth("DidSignOut", 1)) << "the old import ends before the sign-out is announced";
    EXPECT_LT(nth("DidSignOut", 1), nth("UserAccountsChanged", 2));
    EXPECT_LT(nth("UserAccountsChanged", 2), nth("OpenSignInPage", 1));
    EXPECT_EQ(failedToFinish(harness), 0u);

    EXPECT_FALSE(service.getImportState(id).has_value());
    EXPECT_FALSE(service.getProductTaskInfo(id).has_value());
    EXPECT_TRUE(service.getDownloadQueue().empty());
    EXPECT_FALSE(service.getCurrentDownload().has_value());
    EXPECT_FALSE(service.hasRefreshToken());
    // The stopped entry is neither on disk nor recorded.
    for (const auto& entry : entriesBelow(location)) {
        EXPECT_EQ(entry.find("large.bin"), std::string::npos) << entry;
        if (fs::is_regular_file(location / entry)) {
            EXPECT_EQ(readText(location / entry).find("large.bin"), std::string::npos) << entry;
        }
    }
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// The facade let go while the import thread is busy with one run and a download of the service
// waits behind it: the waiting run does not hold the service, so the service goes on the message
// thread (joining the import thread there), and the import thread, once free, ends the waiting
// run without it. Were the service held by its callbacks, the import thread would release it and
// join itself.
TEST(CoreServiceDownloadsTest, AServiceLetGoDuringAnImportIsDestroyedOffTheImportThread)
{
    using velk::model::details::ImportController;
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    const auto found = candidates(harness, 1);
    ASSERT_FALSE(found.empty());
    const std::weak_ptr<velk::model::details::service::CoreService> service = harness.core().weak_from_this();

    // A run of the test's own holds the import thread until the test lets it go, or until the
    // service is gone: its destruction joins the import thread.
    Gate entered;
    Gate letGo;
    ImportController::Callbacks holding{
        .packageDetails =
            [&] {
                entered.open();
                while (!letGo.wait(std::chrono::milliseconds(10)) && !service.expired()) {
                }
                return std::vector<ImportController::PackageDetail>{};
            },
        .preCleanup = [](ProductId, gsl::not_null<const ImportController::CancelFlag*>) { return true; },
        .download = [](ProductId, velk::model::details::AssetPackageId, const ImportController::DownloadProgress&)
            -> std::optional<std::string> { return std::nullopt; },
        .install = [](ProductId, const std::string&, const ImportController::InstallProgress&) { return false; },
        .cleanup = [](ProductId, std::string_view, bool, gsl::not_null<const ImportController::CancelFlag*>) {},
    };
    ASSERT_TRUE(CoreServiceTestAccess::importController(harness.core())
                    .import(ProductId{0xffff'ffff'0000'0001}, {}, std::move(holding), (harness.directory() / "held").string()));
    ASSERT_TRUE(entered.wait(kServiceWaitTimeout));
    ASSERT_TRUE(harness.service().downloadProduct(found.front().id, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(harness.settle());

    harness.destroyFacade();
    // Whatever posted messages held of it goes here, on the message thread.
    ASSERT_TRUE(harness.settle());
    EXPECT_FALSE(harness.isServiceAlive());
    letGo.open();
    EXPECT_TRUE(harness.waitFor([&] { return !harness.isServiceAlive(); }));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}


// A dropped catalogue tells the image cache which addresses are still used: those of the products
// that stay for their tasks; the rest were the dropped list's only.
TEST(CoreServiceDownloadsTest, ADroppedCatalogueKeepsOnlyTheThumbnailsOfProductsWithTasks)
{
    ServiceHarness harness(downloadOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    const auto found = candidates(harness, 1);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();
    const auto* product = service.getProduct(id);
    ASSERT_NE(product, nullptr);
    ASSERT_TRUE(product->thumbnailUrl.has_value());
    const std::string thumbnail = *product->thumbnailUrl;
    EXPECT_GT(harness.registeredUrls().size(), 1u);
    EXPECT_THAT(harness.registeredUrls(), ::testing::Contains(thumbnail));

    // The download waits at the server, so the product stays in the queue.
    const RouteMatch held{"/archives/" + std::to_string(target.packages[0].id) + ".zip", "GET", {}};
    harness.backend().faults().holdRequests(held);
    ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(harness.waitFor([&] { return !harness.backend().requests().matching(held).empty(); }));

    // The sign-in's first page dropped the catalogue before it too, with nothing to keep.
    const std::size_t calls = harness.releasedUrlCalls().size();
    CoreServiceTestAccess::clearRemoteData(harness.core());
    ASSERT_EQ(harness.releasedUrlCalls().size(), calls + 1);
    EXPECT_THAT(harness.releasedUrlCalls().back(), ::testing::ElementsAre(thumbnail));
    EXPECT_NE(service.getProduct(id), nullptr);

    harness.backend().faults().releaseHeldRequests();
    ASSERT_TRUE(harness.waitFor([&] { return !service.getProductTaskInfo(id).has_value(); }));
    ASSERT_TRUE(harness.settle());
}

/** Every file below the folder, by its path relative to it, with its size and a hash of its
    bytes. */
std::map<std::string, std::pair<std::size_t, std::size_t>> filesBelow(const fs::path& folder)
{
    std::map<std::string, std::pair<std::size_t, std::size_t>> files;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->is_regular_file()) {
            const auto bytes = readText(entry->path());
            files[fs::relative(entry->path(), folder).string()] = {bytes.size(), std::hash<std::string>{}(bytes)};
        }
    }
    return files;
}

// A first download into a chosen parent that still holds an earlier install of the product, one
// the program forgot (the products cache lost its record), fails on a damaged archive: it takes
// back only what it added. The earlier install's files, marker and protocol records stay as they
// were.
TEST(CoreServiceDownloadsTest, AFailedFirstDownloadTakesBackOnlyWhatItAdded)
{
    ServiceHarness first(downloadOptions());
    ASSERT_TRUE(first.startSignedIn());
    const auto found = onePackageCandidates(first);
    ASSERT_FALSE(found.empty());
    const auto& [id, target] = found.front();
    const fs::path parent = first.directory() / "chosen";
    fs::create_directories(parent);
    const DownloadCustomLocation chosen{true, parent.string()};
    ASSERT_TRUE(first.service().downloadProduct(id, chosen, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(first, id));
    ASSERT_EQ(first.service().getProduct(id)->install.exists, ProductExists::kComplete);
    const fs::path location = *first.service().getProduct(id)->install.location;
    ASSERT_TRUE(fs::is_regular_file(location / ".product_install_protocols" / std::to_string(id.variantId())));
    ASSERT_TRUE(first.destroyService());
    const auto before = filesBelow(location);
    ASSERT_TRUE(fs::remove(first.saveDirectory() / "ProductsCache"));

    ServiceHarness second(first.nextStartOptions());
    ASSERT_TRUE(second.startSignedIn());
    ASSERT_TRUE(second.waitUntilIdle());
    auto& service = second.service();
    ASSERT_EQ(service.getProduct(id)->install.exists, ProductExists::kMissing);
    // The package's files as installed, then a damaged entry.
    std::vector<TestZipEntry> entries;
    for (const auto& asset : target.assets)
        entries.push_back({asset.path, readText(location / asset.path)});
    entries.push_back({"extra.bin", std::string(64, 'd'), true, 0x12345678u});
    ASSERT_TRUE(second.backend().serveArchiveFile(target.packages.front().id,
                                                  writeArchive(second.directory() / "archives" / "damaged.zip", entries)));
    ASSERT_TRUE(service.downloadProduct(id, chosen, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(second, id));
    ASSERT_TRUE(service.getLastDownloadFailure().has_value());
    EXPECT_EQ(service.getLastDownloadFailure()->cause, velk::model::DownloadFailureCause::kArchiveDamaged);
    EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kMissing);
    EXPECT_EQ(filesBelow(location), before);
    EXPECT_THAT(second.failedChecks(), IsEmpty());
}

} // namespace
} // namespace tovlin::test
