// One product imported end to end against the local backend, in each import flow: the package
// archives are downloaded (one transfer dropped half-way and resumed), unzipped into a content
// folder with their install protocol, the version marker is written, the folder is scanned
// (complete, then partial after a file changed size) and the product is removed again.

#include "backend/ApiClient.h"
#include "backend/PackageFileDownload.h"
#include "concurrency/TaskPriorityQueueThread.h"
#include "localbackend/LocalBackend.h"
#include "model/details/BackendConversions.h"
#include "model/details/ImportController.h"
#include "model/details/InstallProtocolFile.h"
#include "model/details/InstalledFilesRemoval.h"
#include "model/details/ProductScan.h"
#include "model/details/ProductVersionFile.h"
#include "util/files/Unzip.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

using velk::backend::ApiClient;
using velk::concurrency::TaskPriorityQueueThread;
using velk::localbackend::FixtureProduct;
using velk::localbackend::FixtureVersion;
using velk::localbackend::LocalBackend;
using velk::model::Bytes;
using velk::model::ImportFlow;
using velk::model::ImportState;
using velk::model::PartnerId;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::model::ProductVersionId;
using namespace velk::model::details;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Limits both waits of the test: the one for a single backend call in perform and the one for the
// whole import. A hang therefore ends as a failure instead of blocking the run.
constexpr auto kTimeout = 60s;
// Backend requests of imports run at this priority on the task thread.
constexpr TaskPriorityQueueThread::Priority kPackagePriority{8};

/** The service's side of the backend for these tests: one signed-in client whose members run only
    on the priority task thread, reached synchronously from the import and scan threads. */
class BackendAccess {
public:
    // Signs in with the authorization code flow and PKCE. The identity service first gets only the
    // challenge derived from the random verifier, and authenticate then presents the code with the
    // verifier itself, so both steps must use the same verifier. The body may already call perform
    // because the client and the task thread are members and are constructed before it runs.
    explicit BackendAccess(LocalBackend& backend)
        : m_client(backend.authBaseUrl(), backend.baseUrl(), velk::backend::TlsTrust{backend.caFile()})
    {
        const auto& identity = backend.identity().options();
        const auto verifier = velk::localbackend::randomToken();
        const auto code = backend.identity().authorize(
            {identity.clientId, identity.redirectUri, velk::localbackend::pkceChallenge(verifier), "S256"});
        // The checks here are EXPECT_ ones because GoogleTest's fatal ASSERT_ macros are meant for
        // functions returning void, not for constructors.
        EXPECT_TRUE(code.has_value());
        const auto error = perform([&] {
            return m_client.authenticate({code.value_or(""), identity.clientId, identity.redirectUri, verifier});
        });
        EXPECT_FALSE(error.has_value());
    }

    /** Runs the call on the task thread and waits for its result. */
    template<typename Call>
    auto perform(Call call) -> decltype(call())
    {
        // A packaged_task cannot be copied, so the lambda posted below holds a reference to it and
        // this frame has to stay alive until it has run. An exception thrown by the call is kept
        // in the future and comes out again at get(). Calling perform from the task thread itself
        // would wait for a task that cannot start.
        std::packaged_task<decltype(call())()> task(std::move(call));
        auto result = task.get_future();
        m_taskThread.post(kPackagePriority, [&task] { task(); });
        if (result.wait_for(kTimeout) != std::future_status::ready) {
            ADD_FAILURE() << "the task thread did not answer";
            std::abort(); // the posted task refers to this frame
        }
        return result.get();
    }

    // The reference is meant to be used inside a call given to perform, as the callers below do,
    // so that requests stay on the task thread.
    ApiClient& client() { return m_client; }

private:
    ApiClient m_client;
    TaskPriorityQueueThread m_taskThread; // destroyed first: no task outlives the client
};

/** The contents of a version as the scan and the service see them. */
std::optional<ProductAssets> versionContents(BackendAccess& access, ProductVersionId versionId)
{
    // Packages and assets come from two separate requests, each run through perform. If either
    // gives nothing, the whole result is empty, so a caller never sees a version with only half of
    // its contents.
    const auto packages = access.perform([&] { return access.client().getPackages(versionId); });
    const auto assets = access.perform([&] { return access.client().getAssets(versionId); });
    if (!packages || !assets)
        return std::nullopt;
    std::vector<AssetPackageId> packageIds;
    for (const auto& package : *packages)
        packageIds.push_back(AssetPackageId{package.id});
    return fromBackendProductContents(packageIds, fromBackendAssets(*assets));
}

// Returns 0 when the size cannot be read, so an absent file looks like an empty one. The size
// comparisons below still notice it, since the catalogue is set up with assets of at least 2 KiB.
std::uint64_t fileSize(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// The parameter is the import flow, and the instances share one backend that is started once for
// the suite. Each run therefore has to clear what the one before it left in the backend.
class ImportEndToEndTest : public ::testing::TestWithParam<ImportFlow> {
protected:
    static void SetUpTestSuite()
    {
        velk::localbackend::LocalBackendOptions options;
        options.catalogue.productCount = 40;
        options.catalogue.minAssetSize = 2 * 1024;
        options.catalogue.maxAssetSize = 48 * 1024;
        auto started = LocalBackend::start(std::move(options));
        // A failed start leaves s_backend null, which the test body checks before it uses the
        // backend.
        ASSERT_TRUE(started.has_value()) << started.error().detail;
        s_backend = std::move(*started);
    }

    static void TearDownTestSuite() { s_backend.reset(); }

    /** A version the user may download, split into several packages, with the product it
        belongs to. */
    static std::pair<FixtureProduct, FixtureVersion> importableVersion()
    {
        // Takes the first match in catalogue order, so the flows all import the same version of an
        // unchanged catalogue. The product only lists summaries; access, packages and assets are
        // read from the full version found by its id. Two packages are the least with which the
        // flows can differ in how they interleave work.
        const auto& catalogue = s_backend->catalogue();
        for (std::uint32_t index = 0; index < catalogue.productCount(); ++index) {
            const auto product = catalogue.product(index);
            for (const auto& summary : product.versions) {
                const auto version = catalogue.findVersion(summary.id);
                if (version && version->hasAccess && version->packages.size() >= 2 && version->assets.size() >= 4)
                    return {product, *version};
            }
        }
        ADD_FAILURE() << "no downloadable version with several packages";
        return {};
    }

    inline static std::unique_ptr<LocalBackend> s_backend;
};

} // namespace

TEST_P(ImportEndToEndTest, DownloadsInstallsScansAndRemovesAProduct)
{
    ASSERT_NE(s_backend, nullptr);
    // The backend outlives a single flow. A resumed request recorded during the previous run would
    // otherwise satisfy the Range check below even if this run never resumed anything.
    s_backend->faults().clear();
    s_backend->requests().clear();
    BackendAccess access(*s_backend);
    const auto [product, version] = importableVersion();
    const auto productId = ProductId::make(PartnerId{product.partnerId}, static_cast<std::uint32_t>(product.variantId));
    const auto semanticVersion = parseSemanticVersion(version.version);
    ASSERT_TRUE(semanticVersion.has_value());

    tovlin::test::TemporaryDirectory root;
    // The archives go to a folder beside the content folder, so the scan of the content does not
    // meet them and the downloads folder can be checked for being empty by itself.
    const auto content = root.path() / "content";
    const auto downloads = root.path() / "downloads";
    fs::create_directories(downloads);
    const auto installLocation = content / productFolderName(product.name, product.variantName.value_or(""));
    fs::create_directories(installLocation);
    // What other products left in the content folder must survive the removal.
    const auto otherProductFile = root.write("content/Another Product/data/other.bin", std::string(100, 'o'));
    // Lies inside the install folder but is never recorded in the protocol. The removal may delete
    // recorded files only, so this one has to remain and keeps the folder from becoming empty.
    const auto strangerInInstallFolder = root.write(
        fs::relative(installLocation / "notes from another product.txt", root.path()).string(), "kept");

    // One transfer breaks off half-way through the smallest archive; the download resumes it.
    std::uint64_t smallestArchive = UINT64_MAX;
    // With concurrent downloads it is not fixed which archive is transferred first. Half of the
    // smallest size lies inside every archive: for sizes 9000 and 5000 the break comes after 2500
    // bytes, whichever transfer it hits.
    for (const auto& package : version.packages)
        smallestArchive = std::min(smallestArchive, package.size);
    const auto dropAfter = smallestArchive / 2;
    s_backend->faults().dropArchiveTransfers(dropAfter, 1);

    ImportController controller(2);
    controller.setFlow(GetParam());
    std::promise<ImportState> ended;
    // A promise takes a value only once and set_value throws on a second call, so this also relies
    // on the end being reported a single time per import.
    controller.setOnImportEnd([&](ProductId, ImportState state) { ended.set_value(std::move(state)); });

    // Guards the protocol, which is one object shared by the install calls of all packages.
    std::mutex protocolMutex;
    // The last argument decides whether a legacy protocol in the folder is adopted, which is asked
    // for here only when the product is not flat.
    auto protocol = InstallProtocolFile::create(installLocation.string(), product.variantId, !product.flat);
    ASSERT_NE(protocol, nullptr);

    // Gives an empty list when the request fails. A package without an extracted size is counted
    // with its archive size: 5000 bytes and no extracted size become 5000 for both.
    const auto packageDetails = [&] {
        std::vector<ImportController::PackageDetail> details;
        const auto packages = access.perform([&] { return access.client().getPackages(ProductVersionId{version.id}); });
        if (!packages)
            return details;
        for (const auto& package : *packages)
            details.push_back({AssetPackageId{package.id}, package.size, package.extractedSize.value_or(package.size)});
        return details;
    };
    // Only the request for the download endpoint goes through the task thread; the transfer runs
    // in the calling thread, so several packages can be transferred at once without blocking the
    // queue. The returned path is what install and cleanUp later receive as the archive.
    const auto download = [&](ProductId, AssetPackageId packageId,
                              const ImportController::DownloadProgress& progress) -> std::optional<std::string> {
        tovlin::test::PackageFileDownload file(downloads, packageId.value, [&] {
            return access.perform([&] { return access.client().getPackageDownloadEndpoint(packageId.value); });
        });
        auto write = file.receiver();
        double lastFraction = 0.0;
        // The chunk is written before it is reported, so progress never counts bytes that were not
        // stored. A false from either the writer or the progress callback is passed back to the
        // transfer.
        const ApiClient::ContentReceiver receiver = [&](std::span<const char> chunk, velk::backend::TaskProgress at) {
            if (!write(chunk, at))
                return false;
            // An empty chunk carries no new data, so the last known fraction is repeated: after
            // 0.4 it reports 0.4 again with 0 bytes instead of letting the progress jump.
            lastFraction = chunk.empty() ? lastFraction : at.value;
            return progress(lastFraction, Bytes{static_cast<std::int64_t>(chunk.size())});
        };
        const velk::backend::PackageTransferTiming quickWaits{.waitStep = 10ms};
        const auto result = velk::backend::ApiClient::downloadPackage(
            file.endpointFunction(), receiver, velk::backend::TlsTrust{s_backend->caFile()}, quickWaits);
        // Comparing the file on disk with the total size also checks the resume: a gap at the
        // break would leave the file too short, and a part written twice would make it too long.
        if (!result || fileSize(file.lastFile) != result->totalSize)
            return std::nullopt;
        return file.lastFile.string();
    };
    const auto install = [&](ProductId, const std::string& archive, const ImportController::InstallProgress& progress) {
        const auto unzipped = velk::util::files::unzip(archive, installLocation.string(), progress,
                                                       velk::util::files::ReplacePolicy::kReplace);
        // The written files are recorded before the error is looked at, so an archive that fails
        // half-way still leaves a record of what it put on disk. Only the append is locked;
        // unzipping happens outside the lock and can overlap between packages.
        if (unzipped.writtenFiles && !unzipped.writtenFiles->empty()) {
            const std::lock_guard lock(protocolMutex);
            if (!protocol->appendRecords(*unzipped.writtenFiles))
                return false;
        }
        return !unzipped.error.has_value();
    };
    const auto cleanUp = [&](ProductId, std::string_view archive, bool, gsl::not_null<const ImportController::CancelFlag*>) {
        std::error_code error;
        // fs::remove gives false for a path that does not exist, so this expects each archive to
        // be present at its clean-up and to be deleted exactly then.
        EXPECT_TRUE(fs::remove(fs::path(archive), error));
    };

    // The callbacks hold references to locals of this test and may run on the controller's
    // threads. The result only tells whether the import was taken on; how it ended comes through
    // the promise, which is why the test waits on the future next.
    ASSERT_TRUE(controller.import(
        productId,
        {ProductVersionId{version.id}, Bytes{static_cast<std::int64_t>(version.totalSize)},
         Bytes{static_cast<std::int64_t>(version.totalExtractedSize)}},
        {packageDetails, [](ProductId, gsl::not_null<const ImportController::CancelFlag*>) { return true; }, download, install,
         cleanUp},
        installLocation.string()));
    auto endFuture = ended.get_future();
    ASSERT_EQ(endFuture.wait_for(kTimeout), std::future_status::ready);
    const auto finalState = endFuture.get();
    ASSERT_FALSE(finalState.didFail);
    EXPECT_EQ(finalState.installLocation, installLocation.string());
    // Written only after the import has succeeded, and before the scan. The call returns an error
    // if there is one, so an empty result is the good case.
    ASSERT_FALSE(markProductVersionFile(installLocation.string(), productId, *semanticVersion,
                                        InstallVersionTaskType::kDownload)
                     .has_value());
    // Lets go of the protocol object, so that the one created for the removal further down takes
    // its records from disk and not from this one's memory.
    protocol.reset();

    // The broken transfer was resumed where it stopped.
    const auto transfers = s_backend->requests().matching({"/archives/*", "GET", {}});
    // Byte offsets in a Range header start at 0, so after 2500 received bytes the first one still
    // needed is number 2500 and the resumed request asks for "bytes=2500-". One such request is
    // enough, as the other transfers start from the beginning.
    EXPECT_TRUE(std::ranges::any_of(transfers, [&](const auto& request) {
        return request.header("Range") == "bytes=" + std::to_string(dropAfter) + "-";
    }));
    EXPECT_TRUE(fs::is_empty(downloads)) << "archives are deleted after the install";

    // Every asset is on disk with its size.
    const auto contents = versionContents(access, ProductVersionId{version.id});
    ASSERT_TRUE(contents.has_value());
    for (const auto& asset : contents->allAssets)
        EXPECT_EQ(fileSize(installLocation / asset.path), static_cast<std::uint64_t>(asset.size)) << asset.path;

    // The scan finds the product complete, then partial once a file changed size.
    const auto scan = [&] {
        ScanData data;
        data.productName = product.name;
        data.variantName = product.variantName.value_or("");
        data.location = content.string();
        data.flat = product.flat;
        data.productId = productId;
        data.versions = {{ProductVersionId{version.id}, *semanticVersion}};
        data.getAssets = [&](ProductVersionId id) { return versionContents(access, id); };
        return scanProduct(data, 3);
    };
    const auto complete = scan();
    ASSERT_TRUE(complete.has_value());
    EXPECT_EQ(complete->exists, ProductExists::kComplete);
    EXPECT_EQ(complete->foundOnDirectory, installLocation.string());

    // The asset has to be one marked scannable, since the scan is expected to notice the change.
    const auto changed = std::ranges::find_if(contents->allAssets, [](const auto& asset) { return asset.scannable; });
    ASSERT_NE(changed, contents->allAssets.end());
    const auto changedAsset = *changed;
    // The scan reports mismatches by position in the asset list, not by path. If the third asset
    // is the first scannable one, the index is 2. This relies on the backend returning the assets
    // in the same order for each request.
    const auto changedIndex = static_cast<std::uint64_t>(changed - contents->allAssets.begin());
    const auto changedPath = installLocation / changedAsset.path;
    // The temporary stream is closed at the end of the statement, so the seven added bytes are on
    // disk before the scan reads the size: 2048 becomes 2055.
    std::ofstream(changedPath, std::ios::app) << "changed";
    const auto partial = scan();
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->exists, ProductExists::kIncomplete);
    ASSERT_TRUE(partial->mismatchAssetIndexes.has_value());
    EXPECT_EQ(*partial->mismatchAssetIndexes,
              (std::vector<velk::model::FileMismatch>{{changedIndex, velk::model::FileMismatchKind::kFileSizeMismatch}}));

    // The removal deletes what the protocol recorded, except the changed file.
    auto recorded = InstallProtocolFile::create(installLocation.string(), product.variantId, !product.flat);
    ASSERT_NE(recorded, nullptr);
    recorded->load();
    std::vector<PackageAsset> entries;
    // A path can have several recorded sizes, and each pair of path and size becomes an entry of
    // its own. The count checked below therefore also shows that no asset was recorded with two
    // sizes.
    for (const auto& [path, sizes] : recorded->records()) {
        for (const auto size : sizes)
            entries.push_back({path, size});
    }
    recorded.reset();
    ASSERT_EQ(entries.size(), contents->allAssets.size());
    const velk::concurrency::CancelFlag cancel;
    // The entries hold the sizes from the install. The changed file no longer has its recorded
    // size (2055 against 2048 in the example above), so it is kept as something the install did
    // not write, and one file fewer than recorded is removed.
    const auto removed = removeInstalledFiles(installLocation.string(), entries, std::nullopt, cancel);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->filesRemoved, entries.size() - 1);
    for (const auto& asset : contents->allAssets) {
        if (asset.path != changedAsset.path) {
            EXPECT_FALSE(fs::exists(installLocation / asset.path)) << asset.path;
        }
    }
    EXPECT_TRUE(fs::exists(changedPath));
    // The folder still holds the changed file and the unrecorded note, so the removal must not
    // take it away.
    EXPECT_TRUE(fs::is_directory(installLocation));
    EXPECT_TRUE(fs::exists(otherProductFile));
    EXPECT_TRUE(fs::exists(strangerInInstallFolder));
}

INSTANTIATE_TEST_SUITE_P(Flows, ImportEndToEndTest,
                         ::testing::Values(ImportFlow::kSequential, ImportFlow::kConcurrent,
                                           ImportFlow::kConcurrentDownloadAndInstall),
                         [](const ::testing::TestParamInfo<ImportFlow>& flow) {
                             // The returned text becomes the last part of the test name and must
                             // be unique within the suite. A new flow has to be added both to the
                             // values above, or it is not run, and to this switch, or it is named
                             // "Unknown".
                             switch (flow.param) {
                             case ImportFlow::kSequential: return std::string("Sequential");
                             case ImportFlow::kConcurrent: return std::string("Concurrent");
                             case ImportFlow::kConcurrentDownloadAndInstall: return std::string("DownloadAndInstall");
                             }
                             return std::string("Unknown");
                         });
