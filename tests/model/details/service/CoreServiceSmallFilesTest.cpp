#include "model/details/service/ServiceHarness.h"

#include "debug/Log.h"
#include "support/FolderSnapshot.h"
#include "support/UnreadableFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

namespace tovlin::test {
namespace {

using ::testing::IsEmpty;
using velk::model::DryRun;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::model::details::service::CoreServiceTestAccess;
namespace fs = std::filesystem;

/** The small file of an install that something else stands in place of. */
enum class SmallFile { kMarker, kProtocol };

/** A deadlock guard while it lives: every kServiceWaitTimeout, a reader that waits for a writer
    of the pipe at the path is let go (it reads nothing), so that a test whose read waits fails
    instead of hanging in the service's shutdown. */
class PipeReleaser {
public:
    explicit PipeReleaser(fs::path path)
        : m_thread([this, path = std::move(path)] {
              std::unique_lock lock(m_mutex);
              while (!m_stopped.wait_for(lock, kServiceWaitTimeout, [this] { return m_stop; }))
                  releasePipeReader(path);
          })
    {
    }
    ~PipeReleaser()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        m_thread.join();
    }
    PipeReleaser(const PipeReleaser&) = delete;
    PipeReleaser& operator=(const PipeReleaser&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false; // guarded by m_mutex
    std::thread m_thread;
};

ServiceHarnessOptions smallFileOptions()
{
    auto options = withStoredSignIn();
    options.backend.catalogue.productCount = 36;
    return options;
}

bool waitForTaskEnd(ServiceHarness& harness, ProductId id)
{
    const bool ended =
        harness.waitFor([&] { return !harness.service().getProductTaskInfo(id).has_value(); }) && harness.settle();
    if (ended)
        CoreServiceTestAccess::waitForProductsCacheWriter(harness.core());
    return ended;
}

/** A product of the harness's catalogue installed by a download. */
struct InstalledProduct {
    ProductId id;
    velk::localbackend::FixtureVersion version;
    fs::path folder;
};

/** Downloads the first owned product that is not installed and whose version lists at least
    `minAssets` files; nothing when none installs. */
std::optional<InstalledProduct> installAProduct(ServiceHarness& harness, std::size_t minAssets)
{
    auto& service = harness.service();
    for (const auto* product : service.getVisibleProducts()) {
        const auto version = harness.backend().catalogue().findVersion(product->targetVersionId.value);
        if (!product->isOwned || product->install.exists != ProductExists::kMissing || !version
            || version->assets.size() < minAssets)
            continue;
        const auto id = product->id;
        if (!service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none() || !waitForTaskEnd(harness, id)
            || service.getProduct(id)->install.exists != ProductExists::kComplete)
            return std::nullopt;
        return InstalledProduct{id, *version, *service.getProduct(id)->install.location};
    }
    return std::nullopt;
}

class CoreServiceSmallFilesTest : public ::testing::TestWithParam<std::tuple<SmallFile, UnreadableFile>> {};

// In the place of an installed product's version marker, or of its install protocol, stands what
// no install wrote: a pipe (a read would wait for a writer for ever), a link to /dev/zero (bytes
// without end) or a sparse 8 GiB file (more memory than the program may take). The next start's
// check of the install the products cache does not know ends (the product is not left "being
// checked"), a scan of the content folder ends with its result, a repair ends, and the service
// then goes (nothing holds its queues, so nothing holds a quit); what was planted is never
// replaced.
TEST_P(CoreServiceSmallFilesTest, NoReadWaitsForOrReadsWholeWhatIsNoMarkerOrProtocol)
{
    const auto [file, planted] = GetParam();
    const auto options = smallFileOptions();
    ServiceHarness first(options);
    ASSERT_TRUE(first.startSignedIn());
    const auto installed = installAProduct(first, 2);
    ASSERT_TRUE(installed.has_value());
    const auto id = std::optional(installed->id);
    const auto version = std::optional(installed->version);
    const fs::path folder = installed->folder;
    const auto content = first.core().getContentLocations().at(id->partnerId()).location;
    ASSERT_TRUE(first.destroyService());

    const auto path = file == SmallFile::kMarker
                          ? folder / ".product_version"
                          : folder / ".product_install_protocols" / std::to_string(id->variantId());
    ASSERT_TRUE(fs::is_regular_file(path));
    fs::remove(path);
    ASSERT_TRUE(plantUnreadable(planted, path));
    // The products cache does not know the install: the start reads its marker.
    fs::remove(first.saveDirectory() / "ProductsCache");

    const PipeReleaser releaser(path);
    ServiceHarness harness(first.nextStartOptions());
    auto& service = harness.service();
    ASSERT_TRUE(harness.startSignedIn());
    EXPECT_TRUE(harness.waitUntilIdle()) << "the start's install checks ended";
    EXPECT_FALSE(service.isCheckingInstall(*id));
    // Found by its marker (when that is whole) and scanned again.
    EXPECT_TRUE(waitForTaskEnd(harness, *id));

    // A file goes; the user's scan of the content folder finds the product by its files.
    const auto& missing = version->assets.front().path;
    fs::remove(folder / missing);
    harness.core().findProduct(*id, content, true);
    EXPECT_TRUE(waitForTaskEnd(harness, *id)) << "the scan ended";
    EXPECT_EQ(service.getProduct(*id)->install.exists, ProductExists::kIncomplete);
    EXPECT_EQ(service.getProduct(*id)->install.location, folder.string());

    // The repair brings the file back; it fails only where it would record it through a link,
    // which it names as standing where the install record belongs.
    ASSERT_TRUE(service.repairProduct(*id, DryRun::kNo).errors.none());
    EXPECT_TRUE(waitForTaskEnd(harness, *id)) << "the repair ended";
    if (file == SmallFile::kProtocol && planted == UnreadableFile::kLinkToZeros) {
        ASSERT_TRUE(service.getLastDownloadFailure().has_value());
        EXPECT_EQ(service.getLastDownloadFailure()->cause, velk::model::DownloadFailureCause::kRecordIsLink);
        EXPECT_EQ(service.getLastDownloadFailure()->folder, path.string());
    } else {
        EXPECT_FALSE(service.getLastDownloadFailure().has_value());
        EXPECT_EQ(service.getProduct(*id)->install.exists, ProductExists::kComplete);
        EXPECT_EQ(fs::file_size(folder / missing), version->assets.front().size);
    }

    EXPECT_THAT(harness.failedChecks(), IsEmpty());
    EXPECT_TRUE(harness.destroyService()) << "the service went";
    if (file == SmallFile::kProtocol && planted == UnreadableFile::kSparseFile) {
        // Appended to by the repair, never read.
        EXPECT_GT(fs::file_size(path), kSparseFileBytes);
    } else {
        EXPECT_TRUE(isStillAsPlanted(planted, path));
    }
}

// A folder stands where an installed product's version marker or install protocol record belongs,
// across a restart of the service. An empty one is the program's to remove (the marker is written
// there again at the start's check; the removal takes the protocol's place). One that holds a file
// of the user's stays with the file, through the start's check of the install and through its
// removal: a warning names it, and the product's state names it as what keeps the install from
// being marked, also once the product is removed (the folder it keeps stays too).
TEST(CoreServiceRecordPlaceTest, AFolderWhereARecordBelongsGoesWhileEmptyAndStaysWithTheUsersFiles)
{
    for (const auto file : {SmallFile::kMarker, SmallFile::kProtocol}) {
        for (const bool holdsFile : {false, true}) {
            SCOPED_TRACE(std::string(file == SmallFile::kMarker ? "the marker's place" : "the protocol's place")
                         + (holdsFile ? ", holding a file of the user's" : ", empty"));
            ServiceHarness first(smallFileOptions());
            ASSERT_TRUE(first.startSignedIn());
            const auto installed = installAProduct(first, 1);
            ASSERT_TRUE(installed.has_value());
            const auto id = std::optional(installed->id);
            const fs::path folder = installed->folder;
            ASSERT_TRUE(first.destroyService());

            const auto place = file == SmallFile::kMarker
                                   ? folder / ".product_version"
                                   : folder / ".product_install_protocols" / std::to_string(id->variantId());
            ASSERT_TRUE(fs::is_regular_file(place));
            fs::remove(place);
            fs::create_directory(place);
            if (holdsFile) {
                std::ofstream(place / "keep.txt") << "the user's";
            }
            const auto planted = snapshotFolder(place);

            // The start checks the install the products cache records.
            ServiceHarness harness(first.nextStartOptions());
            auto& service = harness.service();
            ASSERT_TRUE(harness.startSignedIn());
            EXPECT_TRUE(harness.waitUntilIdle());
            EXPECT_TRUE(waitForTaskEnd(harness, *id));
            EXPECT_EQ(service.getProduct(*id)->install.exists, ProductExists::kComplete);
            const bool markerBlocked = holdsFile && file == SmallFile::kMarker;
            if (markerBlocked) {
                EXPECT_TRUE(harness.waitFor([&] { return service.getInstallRecordInTheWay(*id).has_value(); }));
                EXPECT_EQ(service.getInstallRecordInTheWay(*id), place.string());
                EXPECT_EQ(snapshotFolder(place), planted);
            } else {
                EXPECT_EQ(service.getInstallRecordInTheWay(*id), std::nullopt);
                EXPECT_EQ(fs::is_regular_file(folder / ".product_version"), true);
            }

            // The card's Remove.
            service.removeProduct(*id);
            EXPECT_TRUE(waitForTaskEnd(harness, *id));
            EXPECT_EQ(service.getProduct(*id)->install.exists, ProductExists::kMissing);
            EXPECT_TRUE(harness.settle());
            if (holdsFile) {
                EXPECT_EQ(snapshotFolder(place), planted);
                EXPECT_EQ(service.getInstallRecordInTheWay(*id), place.string());
                EXPECT_GE(harness.log().count(quarn::debug::kWarn, place.string() + " is a folder that holds files"), 1u);
            } else {
                EXPECT_FALSE(fs::exists(place));
                EXPECT_EQ(service.getInstallRecordInTheWay(*id), std::nullopt);
            }
            EXPECT_THAT(harness.failedChecks(), IsEmpty());
            EXPECT_TRUE(harness.destroyService());
        }
    }
}

// An installed product whose every file changed size, marked in its folder, across a restart:
// its records in the folder's older protocol file (an install of an older program), or none at
// all (its recording failed). The start's check of the install finds it where it is, its files
// of another size (shown as the setting for size differences says), never missing with a download
// offered.
TEST(CoreServiceRecordPlaceTest, AMarkedInstallWhoseFilesAllChangedSizeStaysInstalledWithoutItsOwnProtocol)
{
    for (const bool legacyRecords : {true, false}) {
        SCOPED_TRACE(legacyRecords ? "its records in the older protocol file" : "no records");
        ServiceHarness first(smallFileOptions());
        ASSERT_TRUE(first.startSignedIn());
        const auto installed = installAProduct(first, 2);
        ASSERT_TRUE(installed.has_value());
        const auto id = installed->id;
        const auto& folder = installed->folder;
        ASSERT_TRUE(first.destroyService());

        const auto protocols = folder / ".product_install_protocols";
        if (legacyRecords)
            fs::copy_file(protocols / std::to_string(id.variantId()), folder / ".product_install_protocol");
        fs::remove_all(protocols);
        for (const auto& asset : installed->version.assets)
            std::ofstream(folder / asset.path, std::ios::app) << "changed";
        ASSERT_TRUE(fs::is_regular_file(folder / ".product_version"));

        ServiceHarness harness(first.nextStartOptions());
        auto& service = harness.service();
        ASSERT_TRUE(harness.startSignedIn());
        EXPECT_TRUE(harness.waitUntilIdle());
        EXPECT_TRUE(waitForTaskEnd(harness, id));
        // Size differences shown as the setting says (ignored: installed as it is).
        EXPECT_EQ(service.getProduct(id)->install.exists, service.getIgnoreFileSizeMismatch()
                                                              ? ProductExists::kComplete
                                                              : ProductExists::kIncomplete);
        EXPECT_EQ(service.getProduct(id)->install.location, folder.string());
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
        EXPECT_TRUE(harness.destroyService());
    }
}

/** The case's name: where, and what stands there. */
std::string caseName(const ::testing::TestParamInfo<std::tuple<SmallFile, UnreadableFile>>& info)
{
    const auto [file, planted] = info.param;
    const std::string where = file == SmallFile::kMarker ? "Marker" : "Protocol";
    switch (planted) {
    case UnreadableFile::kPipe: return where + "IsAPipe";
    case UnreadableFile::kLinkToZeros: return where + "IsALinkToZeros";
    case UnreadableFile::kSparseFile: return where + "IsASparse8GiBFile";
    }
    return where;
}

INSTANTIATE_TEST_SUITE_P(Planted, CoreServiceSmallFilesTest,
                         ::testing::Combine(::testing::Values(SmallFile::kMarker, SmallFile::kProtocol),
                                            ::testing::ValuesIn(kUnreadableFiles)),
                         caseName);

} // namespace
} // namespace tovlin::test
