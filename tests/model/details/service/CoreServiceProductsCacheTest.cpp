#include "model/details/service/ServiceHarness.h"

#include "model/details/Product.h"
#include "model/details/ProductsCacheStream.h"
#include "model/details/ProductVersionFile.h"
#include "model/details/ProductsCacheTree.h"
#include "model/events/Events.h"
#include "support/FileMode.h"
#include "support/Gate.h"
#include "support/JuceEnvironment.h"
#include "support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace tovlin::test {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::model::DryRun;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::model::details::service::CoreServiceTestAccess;

/** A stored sign-in over a catalogue of 36 products. */
ServiceHarnessOptions smallCatalogue()
{
    auto options = withStoredSignIn();
    options.backend.catalogue.productCount = 36;
    return options;
}

/** Whether every page of a full refresh is in: it ended and nothing is fetched any more. */
bool refreshAll(ServiceHarness& harness)
{
    const auto refreshes = harness.events().count("IsRefreshingAllProductsChanged");
    harness.service().refreshAllProducts();
    return harness.waitForEvent("IsRefreshingAllProductsChanged", refreshes + 2) && harness.waitUntilIdle();
}

/** Reads the products cache file as a full refresh does; whether its read came back. */
bool readCache(ServiceHarness& harness)
{
    bool read = false;
    harness.core().loadProductsDiskCache([&read](auto&) { read = true; });
    return harness.waitFor([&] { return read; });
}

/** Where the service records the product as installed; nothing without the product or a location. */
std::optional<std::string> locationOf(ServiceHarness& harness, ProductId id)
{
    const auto* product = harness.service().getProduct(id);
    return product != nullptr ? product->install.location : std::nullopt;
}

ProductExists existsOf(ServiceHarness& harness, ProductId id)
{
    const auto* product = harness.service().getProduct(id);
    return product != nullptr ? product->install.exists : ProductExists::kMissing;
}

/** An owned product that is not installed; nothing when the catalogue shows none. */
std::optional<ProductId> ownedMissingProduct(ServiceHarness& harness)
{
    for (const auto* product : harness.service().getVisibleProducts())
        if (product->isOwned && product->install.exists == ProductExists::kMissing)
            return product->id;
    return std::nullopt;
}

/** Holds every version marker write of the service until the gate opens (a slow disk); `before`
    runs first, on the writing thread, with the product whose marker it is. */
void holdMarkerWrites(velk::model::details::service::CoreService& core, Gate& gate,
                      std::function<void(ProductId)> before = {})
{
    CoreServiceTestAccess::setVersionMarkerWrite(
        core, [&gate, before = std::move(before)](std::string_view root, std::string_view location, ProductId id,
                                                  velk::model::details::SemanticVersion version,
                                                  velk::model::details::InstallVersionTaskType task) {
            if (before)
                before(id);
            gate.wait();
            return velk::model::details::markProductVersionFile(root, location, id, version, task);
        });
}

// What the service knows of a product on disk is written to "ProductsCache" once changes stop
// for 500 ms, and a full refresh, which forgets the catalogue, takes it back from there. A cut
// file restores nothing; a folder in the file's place fails the write and changes nothing.
TEST(CoreServiceProductsCacheTest, SavedAfterAChangeAndRestoredByAFullRefresh)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    auto& core = harness.core();
    auto& manager = CoreServiceTestAccess::productManager(core);
    const auto cacheFile = harness.saveDirectory() / "ProductsCache";
    EXPECT_FALSE(fs::exists(cacheFile));

    const auto visible = harness.service().getVisibleProducts();
    const auto owned = std::find_if(visible.begin(), visible.end(), [](const auto* product) { return product->isOwned; });
    ASSERT_NE(owned, visible.end());
    const auto productId = (*owned)->id;
    const auto location = (harness.directory() / "installed").string();
    auto* product = manager.getProduct(productId);
    ASSERT_TRUE(product->setAsComplete(location, product->data().targetVersionId,
                                       manager.getProductVersion(product->data().targetVersionId)));
    EXPECT_FALSE(fs::exists(cacheFile)); // not at once
    ASSERT_TRUE(harness.waitFor([&] { return fs::exists(cacheFile); }));

    // A full refresh is refused while anything is fetched.
    const auto refreshEvents = harness.events().count("IsRefreshingAllProductsChanged");
    {
        TaskThreadBlocker blocker(core);
        harness.service().setSearchFilter("x");
        harness.service().refreshAllProducts();
    }
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.events().count("IsRefreshingAllProductsChanged"), refreshEvents);
    harness.service().setSearchFilter("");
    ASSERT_TRUE(harness.waitUntilIdle());

    // The restored record is checked at once by a scan of its location, which holds nothing.
    const auto scansFoundNothing = harness.events().count("ProductScanFoundNothing");
    ASSERT_TRUE(refreshAll(harness));
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.events().count("ProductScanFoundNothing"), scansFoundNothing + 1);
    EXPECT_EQ(existsOf(harness, productId), ProductExists::kMissing);
    EXPECT_EQ(harness.service().getProduct(productId)->install.location, location);

    // A file cut short restores nothing, silently.
    fs::resize_file(cacheFile, fs::file_size(cacheFile) / 2);
    ASSERT_TRUE(refreshAll(harness));
    EXPECT_EQ(existsOf(harness, productId), ProductExists::kMissing);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());

    // A folder in its place: the write fails and nothing is read.
    fs::remove(cacheFile);
    fs::create_directory(cacheFile);
    core.saveProductCacheToDisk();
    ASSERT_TRUE(readCache(harness)); // after the write
    EXPECT_TRUE(fs::is_directory(cacheFile));
    EXPECT_THAT(harness.failedChecks(), ElementsAre("outputStream.openedOk()"));
}

// The save folder holds the user's products and install locations: it and everything the service
// keeps in it (the products cache, the partner logos) are the user's only, also when an older
// version left them readable by others.
TEST(CoreServiceProductsCacheTest, TheSaveFolderAndWhatTheServiceKeepsThereAreTheUsersOnly)
{
    const ScopedUmask umask(022);
    TemporaryDirectory folder;
    const auto save = folder.path() / "save";
    fs::create_directories(save / "partner_thumbnails");
    folder.write("save/ProductsCache", "an older cache");
    fs::permissions(save, fs::perms(0755));
    fs::permissions(save / "partner_thumbnails", fs::perms(0755));
    fs::permissions(save / "ProductsCache", fs::perms(0644));

    ServiceHarnessOptions options = withStoredSignIn();
    options.saveDirectory = save.string();
    ServiceHarness harness(std::move(options));
    ASSERT_TRUE(harness.startSignedIn());
    ASSERT_TRUE(harness.waitForEvent("AvailablePartnersChanged"));
    CoreServiceTestAccess::waitForJobQueue(harness.core());
    harness.core().saveProductCacheToDisk();
    ASSERT_TRUE(readCache(harness)); // after the write

    std::vector<std::pair<std::string, unsigned>> wider;
    std::size_t files = 0;
    if (fileMode(save) != 0700)
        wider.emplace_back(".", fileMode(save));
    for (const auto& entry : fs::recursive_directory_iterator(save)) {
        const unsigned expected = entry.is_directory() ? 0700 : 0600;
        files += entry.is_regular_file() ? 1 : 0;
        if (fileMode(entry.path()) != expected)
            wider.emplace_back(fs::relative(entry.path(), save).string(), fileMode(entry.path()));
    }
    EXPECT_GE(files, 2u) << "the products cache and at least one logo";
    EXPECT_THAT(wider, IsEmpty());
}

/** The file's bytes; nothing when there is no file. */
std::optional<std::string> readIfExists(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A kill right after an install ended: no later save and no orderly shutdown. The products cache
// write that the install's end starts records it (no debounce delay to outlive), so a new service
// over the same folders shows the product installed at the next start.
TEST(CoreServiceProductsCacheTest, AnInstallsEndWritesTheCacheAtOnce)
{
    ServiceHarness first(smallCatalogue());
    ASSERT_TRUE(first.startSignedIn());
    const auto cacheFile = first.saveDirectory() / "ProductsCache";
    const auto productId = ownedMissingProduct(first);
    ASSERT_TRUE(productId.has_value());

    bool ended = false;
    std::optional<std::string> cacheAtEnd;
    velk::model::events::EventSubscriber subscriber(&first.bus());
    subscriber.subscribe<velk::model::events::ProductDidDownload>([&](const auto&) {
        ended = true;
        CoreServiceTestAccess::waitForProductsCacheWrite(first.core());
        cacheAtEnd = readIfExists(cacheFile);
    });
    ASSERT_TRUE(first.service().downloadProduct(*productId, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(first.waitFor([&] { return ended; }));
    ASSERT_EQ(existsOf(first, *productId), ProductExists::kComplete);
    const auto location = first.service().getProduct(*productId)->install.location;
    ASSERT_TRUE(first.destroyService());
    // What the kill leaves: the cache file as it stood at the announcement.
    fs::remove(cacheFile);
    if (cacheAtEnd)
        std::ofstream(cacheFile, std::ios::binary) << *cacheAtEnd;

    auto again = smallCatalogue();
    again.saveDirectory = first.saveDirectory().string();
    ServiceHarness second(again);
    ASSERT_TRUE(second.startSignedIn());
    ASSERT_TRUE(second.waitUntilIdle());
    EXPECT_EQ(existsOf(second, *productId), ProductExists::kComplete);
    EXPECT_EQ(second.service().getProduct(*productId)->install.location, location);
    EXPECT_THAT(second.failedChecks(), IsEmpty());
}

// An install's end writes the products cache at once; the debounced save that its changes also
// asked for then finds nothing left to write, so the install costs one write. A change after that
// write is written by the next debounced save.
TEST(CoreServiceProductsCacheTest, AnInstallWritesTheCacheOnce)
{
    ServiceHarness harness(smallCatalogue());
    ASSERT_TRUE(harness.startSignedIn());
    ASSERT_TRUE(harness.waitUntilIdle());
    auto& core = harness.core();
    const auto productId = ownedMissingProduct(harness);
    ASSERT_TRUE(productId.has_value());
    // The start's own changes are written first.
    CoreServiceTestAccess::runDebouncedProductsCacheSave(core);
    CoreServiceTestAccess::waitForProductsCacheWrite(core);
    const auto writesBefore = CoreServiceTestAccess::productsCacheWritesPosted(core);

    ASSERT_TRUE(harness.service().downloadProduct(*productId, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(harness.waitFor([&] { return existsOf(harness, *productId) == ProductExists::kComplete; }));
    ASSERT_TRUE(harness.waitUntilIdle());
    CoreServiceTestAccess::runDebouncedProductsCacheSave(core);
    CoreServiceTestAccess::waitForProductsCacheWrite(core);
    EXPECT_EQ(CoreServiceTestAccess::productsCacheWritesPosted(core), writesBefore + 1);

    // A later change is not lost.
    harness.service().removeProduct(*productId);
    ASSERT_TRUE(harness.waitFor([&] { return existsOf(harness, *productId) == ProductExists::kMissing; }));
    ASSERT_TRUE(harness.waitUntilIdle());
    CoreServiceTestAccess::runDebouncedProductsCacheSave(core);
    CoreServiceTestAccess::waitForProductsCacheWrite(core);
    EXPECT_GE(CoreServiceTestAccess::productsCacheWritesPosted(core), writesBefore + 2);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A kill right after an install's end, before the products cache write it started lands: the
// version marker and the install protocol are on disk, the cache is as it was before the install
// (or there is none). The next start finds the install at the product's folder through its marker
// and shows it installed, without asking for an archive again.
TEST(CoreServiceProductsCacheTest, AnInstallTheCacheMissedIsFoundAtTheNextStart)
{
    ServiceHarness first(smallCatalogue());
    ASSERT_TRUE(first.startSignedIn());
    ASSERT_TRUE(first.waitUntilIdle());
    const auto cacheFile = first.saveDirectory() / "ProductsCache";
    CoreServiceTestAccess::saveProductsCache(first.core());
    CoreServiceTestAccess::waitForProductsCacheWrite(first.core());
    const auto cacheBefore = readIfExists(cacheFile);
    ASSERT_TRUE(cacheBefore.has_value());
    const auto productId = ownedMissingProduct(first);
    ASSERT_TRUE(productId.has_value());

    ASSERT_TRUE(first.service().downloadProduct(*productId, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(first.waitFor([&] { return !first.service().getProductTaskInfo(*productId).has_value(); }));
    ASSERT_EQ(existsOf(first, *productId), ProductExists::kComplete);
    const auto location = first.service().getProduct(*productId)->install.location;
    ASSERT_TRUE(location.has_value());
    CoreServiceTestAccess::waitForProductsCacheWriter(first.core()); // the marker's write
    ASSERT_TRUE(fs::is_regular_file(fs::path(*location) / ".product_version"));
    ASSERT_TRUE(fs::is_directory(fs::path(*location) / ".product_install_protocols"));
    ASSERT_TRUE(first.destroyService());

    for (const bool withOldCache : {true, false}) {
        SCOPED_TRACE(withOldCache ? "the cache of before the install" : "no cache");
        fs::remove(cacheFile);
        if (withOldCache)
            std::ofstream(cacheFile, std::ios::binary) << *cacheBefore;

        ServiceHarness second(first.nextStartOptions());
        ASSERT_TRUE(second.startSignedIn());
        ASSERT_TRUE(second.waitUntilIdle());
        EXPECT_EQ(existsOf(second, *productId), ProductExists::kComplete);
        EXPECT_EQ(locationOf(second, *productId), location);
        EXPECT_EQ(second.requestCount("/archives/*"), 0u);
        EXPECT_EQ(second.requestCount("/client/api/v2/packages/*/download"), 0u);
        EXPECT_THAT(second.failedChecks(), IsEmpty());
    }
}

/** The file's inode number: a marker replaced by a write (a new file renamed into place) has a
    new one. 0 when there is no file. */
ino_t inodeOf(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Every signed-in start checks each install it restored with a scan, and a scan that finds the
// product marks its folder. A marker that already records the version stays as it is: a start
// does not queue a flushed write for every installed product (on a slow disk that queue held a
// quit and a removal for many seconds).
TEST(CoreServiceProductsCacheTest, AStartWhoseScansFindTheMarkedVersionsWritesNoMarker)
{
    ServiceHarness first(smallCatalogue());
    ASSERT_TRUE(first.startSignedIn());
    ASSERT_TRUE(first.waitUntilIdle());
    const auto productId = ownedMissingProduct(first);
    ASSERT_TRUE(productId.has_value());
    ASSERT_TRUE(first.service().downloadProduct(*productId, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(first.waitFor([&] { return !first.service().getProductTaskInfo(*productId).has_value(); }));
    ASSERT_EQ(existsOf(first, *productId), ProductExists::kComplete);
    const auto location = locationOf(first, *productId);
    ASSERT_TRUE(location.has_value());
    CoreServiceTestAccess::waitForProductsCacheWriter(first.core());
    const auto marker = fs::path(*location) / ".product_version";
    const auto inode = inodeOf(marker);
    ASSERT_NE(inode, 0u);
    const auto text = readIfExists(marker);
    ASSERT_TRUE(first.destroyService());

    ServiceHarness second(first.nextStartOptions());
    ASSERT_TRUE(second.startSignedIn());
    ASSERT_TRUE(second.waitUntilIdle());
    CoreServiceTestAccess::waitForProductsCacheWriter(second.core());
    EXPECT_EQ(second.events().events().end(),
              std::ranges::find(second.events().events(), RecordedEvent{"ProductScanFoundNothing", *productId}));
    EXPECT_NE(second.events().events().end(),
              std::ranges::find(second.events().events(), RecordedEvent{"ProductScanFoundComplete", *productId}));
    EXPECT_EQ(existsOf(second, *productId), ProductExists::kComplete);
    EXPECT_EQ(inodeOf(marker), inode);
    EXPECT_EQ(readIfExists(marker), text);
    EXPECT_THAT(second.failedChecks(), IsEmpty());
}

/** The presence the products cache file records for the product; nothing without a readable
    file or a record of it. Any thread. */
std::optional<std::int64_t> cachedExists(const fs::path& cacheFile, ProductId id)
{
    const auto bytes = readIfExists(cacheFile);
    if (!bytes)
        return std::nullopt;
    const auto tree = velk::model::details::readProductsCacheTree(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    const auto records = velk::model::details::readSavedInfos(tree);
    if (!records || !records->contains(id))
        return std::nullopt;
    const auto* exists = records->at(id).getPropertyPointer(velk::model::details::savedinfo::kExists);
    return exists != nullptr ? std::optional(static_cast<std::int64_t>(static_cast<juce::int64>(*exists))) : std::nullopt;
}

/** A signed-in service and an owned product it has not installed; a test holds the marker's
    write on `m_slowDisk` (a slow disk). */
class CoreServiceHeldMarkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_harness = std::make_unique<ServiceHarness>(smallCatalogue());
        ASSERT_TRUE(m_harness->startSignedIn());
        ASSERT_TRUE(m_harness->waitUntilIdle());
        m_productId = ownedMissingProduct(*m_harness);
        ASSERT_TRUE(m_productId.has_value());
    }
    /** Opened first: the service's end waits for the writes held. */
    void TearDown() override { m_slowDisk.open(); }

    /** Before the harness: the service's writer may use it until the harness is gone. */
    Gate m_slowDisk;
    std::unique_ptr<ServiceHarness> m_harness;
    std::optional<ProductId> m_productId;
};

// An install's version marker is written beside the message thread, and reaches the disk before
// the products cache says the product is there: while the marker's write is held (a slow disk),
// the message thread goes on (the install's end is published, a cache save is asked for) and the
// cache on disk does not say installed; once the marker lands, both are on the disk.
TEST_F(CoreServiceHeldMarkerTest, TheVersionMarkerIsWrittenBesideTheMessageThreadAndBeforeTheCache)
{
    auto& harness = *m_harness;
    auto& core = harness.core();
    const auto cacheFile = harness.saveDirectory() / "ProductsCache";
    const auto& productId = m_productId;
    const auto complete = static_cast<std::int64_t>(ProductExists::kComplete);

    auto& slowDisk = m_slowDisk;
    std::atomic<int> writes = 0;
    std::atomic<bool> onMessageThread = false;
    std::atomic<bool> cacheSaidInstalled = false;
    holdMarkerWrites(core, slowDisk, [&](ProductId id) {
        ++writes;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        cacheSaidInstalled = cachedExists(cacheFile, id) == complete;
    });
    ASSERT_TRUE(harness.service().downloadProduct(*productId, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(harness.waitFor([&] { return harness.events().count("ProductDidDownload") == 1; }));
    // A save asked for now is made whole and waits behind the marker.
    CoreServiceTestAccess::saveProductsCache(core);
    ASSERT_TRUE(harness.waitFor([&] { return !CoreServiceTestAccess::hasPendingSlices(core); }));
    EXPECT_NE(cachedExists(cacheFile, *productId), complete);
    EXPECT_FALSE(velk::model::details::readMarkedVersion(*locationOf(harness, *productId), *productId).has_value());

    slowDisk.open();
    CoreServiceTestAccess::waitForProductsCacheWrite(core);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(onMessageThread);
    EXPECT_FALSE(cacheSaidInstalled);
    EXPECT_EQ(cachedExists(cacheFile, *productId), complete);
    const auto location = locationOf(harness, *productId);
    ASSERT_TRUE(location.has_value());
    EXPECT_TRUE(velk::model::details::readMarkedVersion(*location, *productId).has_value());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A removal asked for while the install's marker is still on its way waits for it: the marker
// is written, then the removal takes the product out of it, never the other way round (which
// would leave a marker naming a product that is gone).
TEST_F(CoreServiceHeldMarkerTest, ARemovalRightAfterAnInstallWaitsForItsMarker)
{
    auto& harness = *m_harness;
    auto& service = harness.service();
    const auto& productId = m_productId;
    auto& slowDisk = m_slowDisk;
    holdMarkerWrites(harness.core(), slowDisk);
    ASSERT_TRUE(service.downloadProduct(*productId, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(harness.waitFor([&] { return harness.events().count("ProductDidDownload") == 1; }));
    const auto location = locationOf(harness, *productId);
    ASSERT_TRUE(location.has_value());
    ASSERT_TRUE(harness.waitFor([&] { return service.canRemoveProduct(*productId); }));
    service.removeProduct(*productId);
    EXPECT_TRUE(harness.settle());
    slowDisk.open();
    ASSERT_TRUE(harness.waitFor([&] { return !service.getProductTaskInfo(*productId).has_value(); }));
    CoreServiceTestAccess::waitForProductsCacheWriter(harness.core());
    EXPECT_EQ(existsOf(harness, *productId), ProductExists::kMissing);
    EXPECT_FALSE(velk::model::details::readMarkedVersion(*location, *productId).has_value());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A removal and another product's marker write in the same folder each read the marker, change
// their entry and write it back: run on two threads, the one that writes last puts back what the
// other took out. Both run on the one writer: while the other product's write is held between
// its read and its write (a slow disk), the removal waits for it, and the marker ends up naming
// the other product alone, at its new version.
TEST_F(CoreServiceHeldMarkerTest, ARemovalAndAnotherProductsMarkerWriteInOneFolderKeepBothChanges)
{
    namespace details = velk::model::details;
    auto& harness = *m_harness;
    auto& core = harness.core();
    auto& manager = CoreServiceTestAccess::productManager(core);
    const auto& removed = *m_productId;
    ProductId other{};
    for (const auto* product : harness.service().getVisibleProducts())
        if (product->isOwned && product->id != removed && product->install.exists == ProductExists::kMissing)
            other = product->id;
    ASSERT_NE(other, ProductId{});

    // The removed product is installed; the other is found in its folder at an older version.
    ASSERT_TRUE(harness.service().downloadProduct(removed, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(harness.waitFor([&] { return !harness.service().getProductTaskInfo(removed).has_value(); }));
    const auto location = locationOf(harness, removed);
    ASSERT_TRUE(location.has_value());
    CoreServiceTestAccess::waitForProductsCacheWriter(core);
    auto* otherProduct = manager.getProduct(other);
    const auto otherVersion = otherProduct->data().targetVersion;
    ASSERT_FALSE(details::markProductVersionFile(*location, other, details::SemanticVersion::make(0, 0, 1),
                                                 details::InstallVersionTaskType::kScan));
    ASSERT_TRUE(otherProduct->setAsComplete(*location, otherProduct->data().targetVersionId,
                                            manager.getProductVersion(otherProduct->data().targetVersionId)));

    // The other's write reads the marker, then the disk is slow.
    Gate markerRead;
    auto& slowDisk = m_slowDisk;
    CoreServiceTestAccess::setVersionMarkerWrite(
        core, [&](std::string_view, std::string_view folder, ProductId id, details::SemanticVersion version,
                  details::InstallVersionTaskType task) -> std::optional<details::ProductVersionFileError> {
            const auto path = details::getProductVersionFilePath(folder);
            auto read = details::readProductVersionFile(path);
            markerRead.open();
            slowDisk.wait();
            if (!read)
                return read.error();
            auto record = std::move(*read).value_or(details::SerializeProductVersions{});
            record.products[id] = version;
            record.history.push_back({id, version, task, 0});
            return details::writeProductVersionFile(path, record);
        });
    // The removal's job is queued before the other's write is asked for, and runs once that
    // write has read the marker.
    Gate jobQueue;
    CoreServiceTestAccess::postToJobQueue(core, [&jobQueue] { jobQueue.wait(); });
    ASSERT_TRUE(harness.service().canRemoveProduct(removed));
    harness.service().removeProduct(removed);
    const auto writesBefore = CoreServiceTestAccess::markerWritesPosted(core);
    core.setupProductVersionFileMarker(other, details::InstallVersionTaskType::kScan);
    ASSERT_TRUE(markerRead.wait());
    jobQueue.open();
    // The removal has ended, or is waiting for the writer to take the product out of the marker.
    ASSERT_TRUE(harness.waitFor([&] {
        return harness.events().count("ProductRemoveComplete") == 1
               || CoreServiceTestAccess::markerWritesPosted(core) > writesBefore + 1;
    }));
    slowDisk.open();
    ASSERT_TRUE(harness.waitFor([&] { return !harness.service().getProductTaskInfo(removed).has_value(); }));
    CoreServiceTestAccess::waitForProductsCacheWriter(core);

    EXPECT_EQ(harness.events().count("ProductRemoveComplete"), 1u);
    const auto read = details::readProductVersionFile(details::getProductVersionFilePath(*location));
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ((*read)->products, (std::unordered_map<ProductId, details::SemanticVersion>{{other, otherVersion}}));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

/** Records the products installed, complete in their target versions, in folders that do not
    exist (the scans of their restored installs find nothing), and writes the products cache with
    them; whether every record was taken and the cache made. */
bool recordInstalledInFoldersThatAreGone(ServiceHarness& harness, const std::vector<ProductId>& ids)
{
    auto& manager = CoreServiceTestAccess::productManager(harness.core());
    for (const auto id : ids) {
        auto* product = manager.getProduct(id);
        if (!product->setAsComplete((harness.directory() / "gone" / std::to_string(id.variantId())).string(),
                                    product->data().targetVersionId,
                                    manager.getProductVersion(product->data().targetVersionId)))
            return false;
    }
    CoreServiceTestAccess::saveProductsCache(harness.core());
    const bool made = harness.waitFor([&] { return !CoreServiceTestAccess::hasPendingSlices(harness.core()); });
    CoreServiceTestAccess::waitForProductsCacheWrite(harness.core());
    return made;
}

/** Holds the service's job queue with a job of its own, so that every scan waits behind it,
    until opened; it opens at the latest when it goes. */
class JobQueueHold {
public:
    explicit JobQueueHold(velk::model::details::service::CoreService& core)
    {
        CoreServiceTestAccess::postToJobQueue(core, [gate = m_gate] { gate->wait(std::chrono::minutes(2)); });
    }
    ~JobQueueHold() { open(); }
    JobQueueHold(const JobQueueHold&) = delete;
    JobQueueHold& operator=(const JobQueueHold&) = delete;

    void open() { m_gate->open(); }

private:
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>(); // shared with the job, which may outlive this
};

// A signed-in start scans every install it restored again, one after the other on the job queue.
// Meanwhile the other partner's installs the products cache does not know (their version markers
// say they are there) are read from their markers beside those scans, and every product whose
// state is still being checked shows so: being checked, or installed with its scan waiting, never
// missing. Here a few hundred restored installs wait behind a gate, and the partner switches.
TEST(CoreServiceInstallChecksTest, MarkerReadsNeverWaitBehindTheRestoredInstallsScans)
{
    auto options = withStoredSignIn();
    options.backend.catalogue.productCount = 1500;
    const velk::model::PartnerId firstPartner{1};
    const velk::model::PartnerId secondPartner{2};
    std::size_t restored = 0;
    ProductId marked{};
    std::optional<std::string> markedLocation;
    std::optional<std::string> cacheBefore;
    // Its folders stay while the second start uses them.
    ServiceHarness first(options);
    {
        // The first partner's owned products are all recorded installed (in folders that do
        // not exist: their scans find nothing).
        ServiceHarness& harness = first;
        ASSERT_TRUE(harness.startSignedIn());
        ASSERT_TRUE(harness.waitUntilIdle());
        ASSERT_EQ(harness.service().getTargetPartnerId(), firstPartner);
        std::vector<ProductId> owned;
        for (const auto* product : harness.service().getAllProducts())
            if (product->isOwned && product->id.partnerId() == firstPartner)
                owned.push_back(product->id);
        restored = owned.size();
        ASSERT_GE(restored, 200u);
        ASSERT_TRUE(recordInstalledInFoldersThatAreGone(harness, owned));
        cacheBefore = readIfExists(harness.saveDirectory() / "ProductsCache");
        ASSERT_TRUE(cacheBefore.has_value());

        // A product of the second partner is installed; the products cache will not know it.
        ASSERT_FALSE(harness.service().setTargetPartnerId(secondPartner, DryRun::kNo));
        ASSERT_TRUE(harness.waitUntilIdle());
        const auto missing = ownedMissingProduct(harness);
        ASSERT_TRUE(missing.has_value());
        marked = *missing;
        ASSERT_TRUE(harness.service().downloadProduct(marked, std::nullopt, DryRun::kNo).errors.none());
        ASSERT_TRUE(harness.waitFor([&] { return !harness.service().getProductTaskInfo(marked).has_value(); }));
        ASSERT_EQ(existsOf(harness, marked), ProductExists::kComplete);
        markedLocation = locationOf(harness, marked);
        ASSERT_FALSE(harness.service().setTargetPartnerId(firstPartner, DryRun::kNo));
        ASSERT_TRUE(harness.waitUntilIdle());
        CoreServiceTestAccess::waitForProductsCacheWriter(harness.core());
        ASSERT_TRUE(harness.destroyService());
    }
    std::ofstream(first.saveDirectory() / "ProductsCache", std::ios::binary | std::ios::trunc) << *cacheBefore;

    ServiceHarness harness(first.nextStartOptions());
    auto& core = harness.core();
    auto& service = harness.service();
    // Every scan waits until the test ends its wait.
    JobQueueHold scans(core);
    service.initialize();
    ASSERT_TRUE(harness.waitFor([&] { return core.getFindQueue().size() == restored; })) << core.getFindQueue().size() << " of " << restored;
    for (const auto* product : service.getAllProducts()) {
        if (product->id.partnerId() == firstPartner && product->isOwned) {
            EXPECT_NE(product->install.exists, ProductExists::kMissing) << product->name;
        }
    }

    // The other partner: its installed product is being checked, then installed with its scan
    // waiting behind the restored ones; at no moment is it shown missing.
    ASSERT_FALSE(service.setTargetPartnerId(secondPartner, DryRun::kNo));
    // A product only counts as shown once its page is listed: while a page is added in slices its
    // products exist unlisted, and their markers are read when the page is listed.
    std::vector<std::string> shownMissing;
    const auto shownAsChecked = [&] {
        const auto* product = service.getProduct(marked);
        if (product == nullptr)
            return false;
        const bool shown = std::ranges::any_of(service.getVisibleProducts(),
                                               [&](const auto* visible) { return visible->id == marked; });
        if (shown && product->install.exists == ProductExists::kMissing && !service.isCheckingInstall(marked)
            && !service.getProductTaskInfo(marked).has_value())
            shownMissing.push_back(product->name);
        return product->install.exists != ProductExists::kMissing && service.getProductTaskInfo(marked).has_value();
    };
    ASSERT_TRUE(harness.waitFor(shownAsChecked));
    EXPECT_THAT(shownMissing, IsEmpty());
    EXPECT_EQ(locationOf(harness, marked), markedLocation);
    const auto task = service.getProductTaskInfo(marked);
    EXPECT_EQ(task->type, velk::model::ProductTaskType::kScanning);
    EXPECT_EQ(task->phase, 0);
    EXPECT_EQ(core.getFindQueue().size(), restored + 1);
    service.setProductExclusiveStatusFilter(velk::model::ProductExclusiveStatusFilter::kInstalled);
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(service.getProductsSize().count, 1);
    ASSERT_EQ(service.getVisibleProducts().size(), 1u);
    EXPECT_EQ(service.getVisibleProducts().front()->id, marked);

    // Once the scans run, the restored installs are found missing and the marked one complete.
    scans.open();
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(existsOf(harness, marked), ProductExists::kComplete);
    EXPECT_FALSE(service.isCheckingInstall(marked));
    EXPECT_EQ(harness.events().count("ProductScanFoundNothing"), restored);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A partner gone back to during the start's checks with the Installed filter selected: its
// installs are restored as its owned products arrive, page by page, so its installed set could
// still be empty and its list was answered without a request. The list follows the set once it
// fills: the count never stands over an empty list.
TEST(CoreServiceInstallChecksTest, AnInstalledListAnsweredBeforeThePartnersInstallsArriveFillsWithThem)
{
    auto options = withStoredSignIn();
    // The first partner owns more products than one owned page holds.
    options.backend.catalogue.productCount = 13500;
    const velk::model::PartnerId firstPartner{1};
    const velk::model::PartnerId secondPartner{2};
    std::size_t restored = 0;
    ServiceHarness first(options);
    {
        // Owned products of the first partner on its second owned page are recorded installed
        // (in folders that do not exist: their scans would find nothing).
        ServiceHarness& harness = first;
        ASSERT_TRUE(harness.startSignedIn());
        ASSERT_TRUE(harness.waitUntilIdle());
        ASSERT_EQ(harness.service().getTargetPartnerId(), firstPartner);
        const auto listed = harness.service().getListedProducts();
        const auto* owned = CoreServiceTestAccess::productManager(harness.core()).getTrackProductIds(firstPartner);
        ASSERT_NE(owned, nullptr);
        ASSERT_GT(owned->size(), 2100u);
        std::vector<ProductId> installed;
        for (std::size_t i = 2048; i < owned->size() && installed.size() < 40; ++i) {
            const ProductId id = (*owned)[i];
            if (std::ranges::find(listed, id) == listed.end())
                installed.push_back(id);
        }
        restored = installed.size();
        ASSERT_EQ(restored, 40u);
        ASSERT_TRUE(recordInstalledInFoldersThatAreGone(harness, installed));
        ASSERT_TRUE(harness.destroyService());
    }

    ServiceHarness harness(first.nextStartOptions());
    auto& service = harness.service();
    auto& core = harness.core();
    // The checks of the restored installs wait until the test ends.
    const JobQueueHold scans(core);
    // The first partner's second owned page is held back (the task thread waits for it).
    const velk::localbackend::RouteMatch secondOwnedPage{
        "/client/api/v3/productvariants", "GET", {{"partnerId", "1"}, {"pageIndex", "1"}, {"pageSize", "2048"}}};
    harness.backend().faults().holdRequests(secondOwnedPage, 1);
    service.initialize();
    ASSERT_TRUE(harness.waitFor([&] { return harness.backend().requests().matching(secondOwnedPage).size() == 1; }));
    ASSERT_EQ(service.getTargetPartnerId(), firstPartner);

    // The other partner, the Installed filter there, and back, before the installs come.
    ASSERT_FALSE(service.setTargetPartnerId(secondPartner, DryRun::kNo));
    service.setProductExclusiveStatusFilter(velk::model::ProductExclusiveStatusFilter::kInstalled);
    ASSERT_FALSE(service.setTargetPartnerId(firstPartner, DryRun::kNo));
    ASSERT_TRUE(runQueuedMessages());
    ASSERT_EQ(service.getProductsSize().count, 0);
    ASSERT_TRUE(service.getListedProducts().empty());

    harness.backend().faults().releaseHeldRequests();
    ASSERT_TRUE(harness.waitFor([&] { return service.getProductsSize().count == static_cast<std::int64_t>(restored); }));
    EXPECT_TRUE(harness.waitFor([&] { return service.getListedProducts().size() == restored; }))
        << service.getListedProducts().size() << " listed under a count of " << service.getProductsSize().count;
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// Saves asked for one after the other while the tree is made a slice at a time (installs ending
// in a row): each is taken by a tree that reaches the disk, none starts the one under way again.
TEST(CoreServiceProductsCacheTest, SavesAskedForWhileTheTreeIsMadeStillReachTheDisk)
{
    ServiceHarness harness(smallCatalogue());
    ASSERT_TRUE(harness.startSignedIn());
    ASSERT_TRUE(harness.waitUntilIdle());
    auto& core = harness.core();
    CoreServiceTestAccess::waitForProductsCacheWrite(core);
    const auto cacheFile = harness.saveDirectory() / "ProductsCache";
    fs::remove(cacheFile);
    // Every slice takes one product into the tree.
    CoreServiceTestAccess::setSliceBudget(core, std::chrono::nanoseconds(0));

    const auto products = harness.service().getVisibleProducts().size();
    ASSERT_GE(products, 2u);
    for (std::size_t request = 0; request < 3 * products; ++request) {
        CoreServiceTestAccess::saveProductsCache(core);
        const auto before = CoreServiceTestAccess::productsCacheTreeProgress(core);
        ASSERT_TRUE(harness.waitFor([&] {
            const auto now = CoreServiceTestAccess::productsCacheTreeProgress(core);
            return !now || !before || *now > *before;
        }));
    }
    CoreServiceTestAccess::waitForProductsCacheWriter(core);
    EXPECT_TRUE(fs::exists(cacheFile));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// Quitting within the debounce delay of a change: the shutdown writes what the delayed save
// would have, so the next start knows where the product is.
TEST(CoreServiceProductsCacheTest, AShutdownWritesAChangeWhoseSaveWasStillWaiting)
{
    auto options = withStoredSignIn();
    ServiceHarness first(options);
    ASSERT_TRUE(first.startSignedIn());
    auto& manager = CoreServiceTestAccess::productManager(first.core());
    const auto cacheFile = first.saveDirectory() / "ProductsCache";
    const auto visible = first.service().getVisibleProducts();
    const auto owned = std::find_if(visible.begin(), visible.end(), [](const auto* product) { return product->isOwned; });
    ASSERT_NE(owned, visible.end());
    const auto productId = (*owned)->id;
    const auto location = (first.directory() / "installed").string();
    auto* product = manager.getProduct(productId);
    ASSERT_TRUE(product->setAsComplete(location, product->data().targetVersionId,
                                       manager.getProductVersion(product->data().targetVersionId)));
    ASSERT_FALSE(fs::exists(cacheFile));
    ASSERT_TRUE(first.destroyService());
    ASSERT_TRUE(fs::exists(cacheFile));

    options.saveDirectory = first.saveDirectory().string();
    ServiceHarness second(options);
    ASSERT_TRUE(second.startSignedIn());
    ASSERT_TRUE(second.waitUntilIdle());
    EXPECT_EQ(second.service().getProduct(productId)->install.location, location);
    EXPECT_THAT(first.failedChecks(), IsEmpty());
}

/** Marks the first owned product found in the catalogue complete at a folder of the harness.
    Its id and the folder. */
std::optional<std::pair<ProductId, std::string>> locateAnOwnedProduct(ServiceHarness& harness)
{
    auto& manager = CoreServiceTestAccess::productManager(harness.core());
    const auto visible = harness.service().getVisibleProducts();
    const auto owned = std::find_if(visible.begin(), visible.end(), [](const auto* product) { return product->isOwned; });
    if (owned == visible.end())
        return std::nullopt;
    const auto location = (harness.directory() / "installed").string();
    auto* product = manager.getProduct((*owned)->id);
    if (!product->setAsComplete(location, product->data().targetVersionId,
                                manager.getProductVersion(product->data().targetVersionId)))
        return std::nullopt;
    return std::pair{(*owned)->id, location};
}

/** The location the products cache file records for the product, if it has a record of it. */
std::optional<std::string> savedLocation(const fs::path& file, ProductId id)
{
    juce::FileInputStream input(juce::File(file.string()));
    if (!input.openedOk())
        return std::nullopt;
    const auto records = velk::model::details::readSavedInfos(velk::model::details::readProductsCacheTree(input));
    if (!records || !records->contains(id))
        return std::nullopt;
    return records->at(id)[velk::model::details::savedinfo::kLocation].toString().toStdString();
}

// Before the catalogue is back (its first page held here), the products in memory are not every
// product the file has a record of: a save then keeps the records of the others, so the refresh
// still restores where they lie.
TEST(CoreServiceProductsCacheTest, ASaveBeforeTheCatalogueIsBackKeepsTheRecordsOfTheOthers)
{
    auto options = withStoredSignIn();
    ServiceHarness first(options);
    ASSERT_TRUE(first.startSignedIn());
    const auto located = locateAnOwnedProduct(first);
    ASSERT_TRUE(located.has_value());
    const auto& [productId, location] = *located;
    ASSERT_TRUE(first.destroyService());
    const auto cacheFile = first.saveDirectory() / "ProductsCache";
    ASSERT_EQ(savedLocation(cacheFile, productId), location);

    options.saveDirectory = first.saveDirectory().string();
    ServiceHarness second(options);
    const velk::localbackend::RouteMatch catalogue{"/client/api/v3/productvariants", "GET", {}};
    second.backend().faults().holdRequests(catalogue, 1);
    second.service().initialize();
    ASSERT_TRUE(second.waitFor([&] { return second.requestCount("/client/api/v3/productvariants") > 0; }));
    CoreServiceTestAccess::saveProductsCache(second.core());
    CoreServiceTestAccess::waitForProductsCacheWrite(second.core());
    EXPECT_EQ(savedLocation(cacheFile, productId), location);

    second.backend().faults().releaseHeldRequests();
    ASSERT_TRUE(second.waitForEvent("IsFetchingProductsNewSearch", 2));
    ASSERT_TRUE(second.waitUntilIdle());
    EXPECT_EQ(locationOf(second, productId), location);
    EXPECT_THAT(second.failedChecks(), IsEmpty());
}

// A change whose save still waits for the debounce when a full refresh forgets the catalogue is
// written before its product goes, so the refresh restores it.
TEST(CoreServiceProductsCacheTest, AChangeNotSavedYetSurvivesAFullRefresh)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    ASSERT_TRUE(harness.waitUntilIdle());
    CoreServiceTestAccess::waitForProductsCacheWrite(harness.core());
    const auto located = locateAnOwnedProduct(harness);
    ASSERT_TRUE(located.has_value());
    const auto& [productId, location] = *located;

    ASSERT_TRUE(refreshAll(harness));
    EXPECT_EQ(locationOf(harness, productId), location);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A full refresh's first page goes in once the file is read, off the message thread. A reset of
// the catalogue while it is read (a sign-out) drops the page and the records read: the reset's
// catalogue is not the one they were read for, and nothing stays marked as fetching.
TEST(CoreServiceProductsCacheTest, AResetWhileTheFileIsReadDropsThePageAndItsRecords)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    auto& core = harness.core();
    ASSERT_TRUE(locateAnOwnedProduct(harness).has_value());
    CoreServiceTestAccess::saveProductsCache(core);
    CoreServiceTestAccess::waitForProductsCacheWrite(core);

    // The writer waits here until the reset below is done.
    auto gate = std::make_shared<Gate>();
    CoreServiceTestAccess::postToProductsCacheWriter(core, [gate] { gate->wait(kServiceWaitTimeout); });
    harness.service().refreshAllProducts();
    ASSERT_TRUE(harness.waitFor([&] { return CoreServiceTestAccess::productsCacheReads(core) > 0; }));
    EXPECT_TRUE(harness.service().getVisibleProducts().empty());
    EXPECT_TRUE(core.isFetchingFromServer());

    CoreServiceTestAccess::clearRemoteData(core);
    gate->open();
    ASSERT_TRUE(harness.waitFor([&] { return CoreServiceTestAccess::productsCacheReads(core) == 0; }));
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(CoreServiceTestAccess::productManager(core).getWaitingSavedInfoCount(), 0u);
    EXPECT_TRUE(harness.service().getVisibleProducts().empty());
    EXPECT_FALSE(core.isFetchingFromServer());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A save cut short by a crash leaves its temporary file next to "ProductsCache"; the next
// service removes such files from its save directory, and nothing else: no other name, nothing
// in a sub-folder, no folder, and a link goes without what it points to.
TEST(CoreServiceProductsCacheTest, LeftoverTemporaryFilesOfTheCacheAreRemovedAtStart)
{
    TemporaryDirectory folders;
    const auto save = folders.path() / "save";
    const auto outside = folders.write("outside/target", "keep");
    struct Entry {
        std::string name;
        bool removed;
    };
    const std::vector<Entry> files = {
        {".ProductsCache.tmp-0123456789abcdef", true},
        {".ProductsCache.tmp-00000000000000ff", true},
        {"ProductsCache", false},
        {".ProductsCache.tmp-0123456789ABCDEF", false},
        {".ProductsCache.tmp-0123", false},
        {".ProductsCache.tmp-0123456789abcdef0", false},
        {".Other.tmp-0123456789abcdef", false},
        {"sub/.ProductsCache.tmp-0123456789abcdef", false},
    };
    for (const auto& file : files)
        folders.write("save/" + file.name, "x");
    fs::create_symlink(outside, save / ".ProductsCache.tmp-fedcba9876543210");
    fs::create_directories(save / ".ProductsCache.tmp-aaaaaaaaaaaaaaaa" / "inside");

    ServiceHarnessOptions options;
    options.saveDirectory = save.string();
    ServiceHarness harness(options);
    for (const auto& [name, removed] : files)
        EXPECT_EQ(fs::exists(save / name), !removed) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(save / ".ProductsCache.tmp-fedcba9876543210")));
    EXPECT_EQ(readIfExists(outside), "keep");
    EXPECT_TRUE(fs::is_directory(save / ".ProductsCache.tmp-aaaaaaaaaaaaaaaa" / "inside"));
}

} // namespace
} // namespace tovlin::test
