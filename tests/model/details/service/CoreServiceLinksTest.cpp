#include "model/details/service/ServiceHarness.h"

#include "debug/Log.h"
#include "model/details/Product.h"
#include "model/details/ProductVersionFile.h"
#include "support/FolderSnapshot.h"
#include "support/Gate.h"
#include "util/files/PathRules.h"
#include "util/files/Unzip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>

namespace tovlin::test {
namespace {

using ::testing::IsEmpty;
using velk::localbackend::FixtureVersion;
using velk::localbackend::RouteMatch;
using velk::model::DownloadCustomLocation;
using velk::model::DownloadFailureCause;
using velk::model::DryRun;
using velk::model::ProductExists;
using velk::model::ProductId;
using velk::model::ProductVersionId;
using velk::model::details::service::CoreServiceTestAccess;
namespace details = velk::model::details;
namespace files = velk::util::files;
namespace fs = std::filesystem;

/** What reaches the disk through the install folder when the link is met. */
enum class Operation { kFresh, kResumed, kRepair, kUpdate, kScanMarker, kRemoval };
/** The folder the install folder is made in. */
enum class Root { kContentFolder, kChosenParent };
/** Where the link stands: the brand folder, the product's folder, a folder of its files. */
enum class Place { kBrandFolder, kProductFolder, kSubfolder };
/** When it is planted: before the operation, or during it (from the unzip's progress at a chosen
    entry, from the marker's write, or once a removal's job has started). */
enum class Timing { kBefore, kDuring };

const char* nameOf(Operation operation)
{
    switch (operation) {
    case Operation::kFresh: return "fresh";
    case Operation::kResumed: return "resumed";
    case Operation::kRepair: return "repair";
    case Operation::kUpdate: return "update";
    case Operation::kScanMarker: return "scanMarker";
    case Operation::kRemoval: return "removal";
    }
    return "?";
}

bool waitForTaskEnd(ServiceHarness& harness, ProductId id)
{
    const bool ended =
        harness.waitFor([&] { return !harness.service().getProductTaskInfo(id).has_value(); }) && harness.settle();
    if (harness.isServiceAlive())
        CoreServiceTestAccess::waitForProductsCacheWriter(harness.core());
    return ended;
}

std::size_t archiveRequests(ServiceHarness& harness)
{
    return harness.backend().requests().matching(RouteMatch{"/archives/*", "GET", {}}).size();
}

/** The first component of an entry name below the install folder, when it lies in a folder. */
std::optional<std::string> folderOf(std::string_view entry)
{
    const auto components = files::relativePathComponents(entry);
    if (!components || components->size() < 2)
        return std::nullopt;
    return std::string(components->front());
}

/** One case of the table: a harness signed in with a partner that separates products by brand,
    a product whose install folder is <root>/<brand>/<product>, and the link planted at the place
    chosen, leading to the folder that stood there (moved aside as "elsewhere"). */
class LinkCase {
public:
    LinkCase(Operation operation, Root root, Place place, Timing timing)
        : m_operation(operation), m_place(place), m_timing(timing)
    {
        m_ready = setUp(root);
    }

    bool ready() const { return m_ready; }

    void run()
    {
        switch (m_operation) {
        case Operation::kFresh: runFresh(); break;
        case Operation::kResumed: runResumed(); break;
        case Operation::kRepair: runRepair(); break;
        case Operation::kUpdate: runUpdate(); break;
        case Operation::kScanMarker: runScanMarker(); break;
        case Operation::kRemoval: runRemoval(); break;
        }
    }

private:
    static ServiceHarnessOptions options()
    {
        auto options = withStoredSignIn();
        options.backend.catalogue.productCount = 36;
        return options;
    }

    bool setUp(Root root)
    {
        if (!m_harness.startSignedIn())
            return false;
        auto& service = m_harness.service();
        // A partner that separates its products by brand: the install folder sits in a brand
        // folder of its root.
        if (service.setTargetPartnerId(velk::model::PartnerId{2}, DryRun::kNo) != std::nullopt
            || !m_harness.waitUntilIdle())
            return false;
        if (root == Root::kChosenParent) {
            m_root = m_harness.directory() / "chosen";
            fs::create_directories(m_root);
            m_chosen = DownloadCustomLocation{true, m_root.string()};
        } else {
            m_root = m_harness.core().getContentLocations().at(velk::model::PartnerId{2}).location;
        }
        for (const auto* product : service.getVisibleProducts()) {
            const auto version = m_harness.backend().catalogue().findVersion(product->targetVersionId.value);
            if (!product->isOwned || product->install.exists != ProductExists::kMissing || !version)
                continue;
            // An archive of two entries or more: a later entry meets a link planted during it.
            if (!std::ranges::any_of(version->packages, [&](const auto& package) {
                    return std::ranges::count(version->assets, package.id, &velk::localbackend::FixtureAsset::packageId) >= 2;
                }))
                continue;
            std::optional<FixtureVersion> older;
            if (m_operation == Operation::kUpdate) {
                const auto fixture = m_harness.backend().catalogue().findProduct(product->id.variantId());
                for (const auto& summary : fixture->versions)
                    if (summary.id != version->id && summary.hasAccess && !older)
                        older = m_harness.backend().catalogue().findVersion(summary.id);
                if (!older)
                    continue;
            }
            const auto dryRun = service.downloadProduct(product->id, m_chosen, DryRun::kYes);
            if (dryRun.errors.any() || fs::path(dryRun.installLocation).parent_path().parent_path() != m_root)
                continue;
            m_id = product->id;
            m_target = *version;
            m_older = older;
            m_folder = dryRun.installLocation;
            m_subfolder = *folderOf(version->assets.front().path);
            return true;
        }
        return false;
    }

    /** The folder the link is planted at. */
    fs::path linkedFolder() const
    {
        switch (m_place) {
        case Place::kBrandFolder: return m_folder.parent_path();
        case Place::kProductFolder: return m_folder;
        case Place::kSubfolder: return m_folder / m_subfolder;
        }
        return {};
    }

    /** Moves the folder at the place aside and puts a link to it there. */
    void plant()
    {
        m_linked = linkedFolder();
        fs::create_directories(m_linked);
        fs::rename(m_linked, elsewhere());
        fs::create_directory_symlink(elsewhere(), m_linked);
        const std::lock_guard lock(m_mutex);
        m_before = snapshotFolder(elsewhere());
    }

    fs::path elsewhere() const { return m_harness.directory() / "elsewhere"; }

    /** Plants the link from the unzip's progress before the first entry past the first that goes
        below the place (for a subfolder: one that exists by then). */
    void plantDuringTheUnzip()
    {
        CoreServiceTestAccess::setUnzipProgressHook(m_harness.core(), [this](ProductId, const std::string& archive,
                                                                               double fraction) {
            if (m_planted)
                return;
            const auto names = files::readZipEntryNames(archive);
            if (!names || names->empty())
                return;
            const auto entry = static_cast<std::size_t>(std::llround(fraction * static_cast<double>(names->size())));
            if (entry < 1)
                return;
            for (std::size_t later = entry; later < names->size(); ++later) {
                const auto folder = folderOf((*names)[later]);
                if (!folder)
                    continue;
                if (m_place == Place::kSubfolder) {
                    if (!fs::is_directory(m_folder / *folder))
                        continue;
                    m_subfolder = *folder;
                }
                plant();
                m_planted = true;
                return;
            }
        });
    }

    /** Installs the product into its root by a download. */
    bool install()
    {
        auto& service = m_harness.service();
        if (service.downloadProduct(m_id, m_chosen, DryRun::kNo).errors.any() || !waitForTaskEnd(m_harness, m_id))
            return false;
        return service.getProduct(m_id)->install.exists == ProductExists::kComplete;
    }

    /** The failure of the download, update or repair names the link. */
    void expectDownloadRefused()
    {
        const auto failure = m_harness.service().getLastDownloadFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cause, DownloadFailureCause::kLinkOnTheWay);
        EXPECT_EQ(failure->folder, m_linked.string());
    }

    /** Nothing in the folder the link leads to was made, removed or changed, and the link
        stays. */
    void expectNothingWhereItLeads()
    {
        ASSERT_TRUE(m_planted || m_timing == Timing::kBefore) << "the link was never planted";
        const std::lock_guard lock(m_mutex);
        EXPECT_EQ(snapshotFolder(elsewhere()), m_before);
        EXPECT_TRUE(fs::is_symlink(m_linked));
        EXPECT_THAT(m_harness.failedChecks(), IsEmpty());
    }

    void runFresh()
    {
        auto& service = m_harness.service();
        if (m_timing == Timing::kBefore)
            plant();
        else
            plantDuringTheUnzip();
        const auto archivesBefore = archiveRequests(m_harness);
        ASSERT_TRUE(service.downloadProduct(m_id, m_chosen, DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(m_harness, m_id));
        expectDownloadRefused();
        EXPECT_EQ(service.getProduct(m_id)->install.exists, ProductExists::kMissing);
        if (m_timing == Timing::kBefore) {
            EXPECT_EQ(archiveRequests(m_harness), archivesBefore);
        }
        expectNothingWhereItLeads();
    }

    void runResumed()
    {
        auto& service = m_harness.service();
        auto& core = m_harness.core();
        m_harness.backend().faults().throttleArchiveTransfers(1024, std::chrono::milliseconds(20));
        ASSERT_TRUE(service.downloadProduct(m_id, m_chosen, DryRun::kNo).errors.none());
        ASSERT_TRUE(m_harness.waitFor([&] {
            return core.getImportState(m_id) && core.getImportState(m_id)->phase == velk::model::ImportState::Phase::kDownloading
                   && archiveRequests(m_harness) > 0;
        }));
        service.pauseDownloadProduct(m_id);
        ASSERT_TRUE(m_harness.waitFor([&] { return core.canResumeDownloadProduct(m_id); }));
        ASSERT_TRUE(m_harness.settle());
        m_harness.backend().faults().throttleArchiveTransfers(0, {});
        if (m_timing == Timing::kBefore)
            plant();
        else
            plantDuringTheUnzip();
        const auto archivesBefore = archiveRequests(m_harness);
        ASSERT_TRUE(service.resumeDownloadProduct(m_id).errors.none());
        ASSERT_TRUE(waitForTaskEnd(m_harness, m_id));
        expectDownloadRefused();
        EXPECT_EQ(service.getProduct(m_id)->install.exists, ProductExists::kMissing);
        if (m_timing == Timing::kBefore) {
            EXPECT_EQ(archiveRequests(m_harness), archivesBefore);
        }
        expectNothingWhereItLeads();
    }

    void runRepair()
    {
        auto& service = m_harness.service();
        ASSERT_TRUE(install());
        // One file of the product goes; a scan of the root finds it incomplete.
        const auto missing = m_target.assets.front().path;
        if (m_timing == Timing::kBefore)
            plant();
        fs::remove(m_folder / missing);
        m_harness.core().findProduct(m_id, m_root.string(), true);
        ASSERT_TRUE(waitForTaskEnd(m_harness, m_id));
        ASSERT_EQ(service.getProduct(m_id)->install.exists, ProductExists::kIncomplete);
        if (m_timing == Timing::kBefore) {
            const std::lock_guard lock(m_mutex);
            m_before = snapshotFolder(elsewhere());
        } else {
            plantDuringTheUnzip();
        }
        const auto archivesBefore = archiveRequests(m_harness);
        ASSERT_TRUE(service.repairProduct(m_id, DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(m_harness, m_id));
        expectDownloadRefused();
        EXPECT_EQ(service.getProduct(m_id)->install.exists, ProductExists::kIncomplete);
        if (m_timing == Timing::kBefore) {
            EXPECT_EQ(archiveRequests(m_harness), archivesBefore);
        }
        expectNothingWhereItLeads();
    }

    void runUpdate()
    {
        auto& service = m_harness.service();
        auto& core = m_harness.core();
        auto& manager = CoreServiceTestAccess::productManager(core);
        ASSERT_TRUE(install());
        // Installed: the older version, in the same folder below the same root.
        const ProductVersionId olderId{m_older->id};
        core.fetchProductVersions({olderId}, {}, false);
        ASSERT_TRUE(m_harness.waitUntilIdle());
        ASSERT_TRUE(manager.getProductVersion(olderId).has_value());
        auto* product = manager.getProduct(m_id);
        ASSERT_TRUE(product->setAsComplete(m_folder.string(), olderId, manager.getProductVersion(olderId),
                                           product->installRoot()));
        const auto installedVersion = service.getProduct(m_id)->install.version;
        if (m_timing == Timing::kBefore)
            plant();
        else
            plantDuringTheUnzip();
        const auto archivesBefore = archiveRequests(m_harness);
        ASSERT_TRUE(service.updateProduct(m_id, DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(m_harness, m_id));
        expectDownloadRefused();
        EXPECT_EQ(service.getProduct(m_id)->install.version, installedVersion);
        if (m_timing == Timing::kBefore) {
            EXPECT_EQ(archiveRequests(m_harness), archivesBefore);
        }
        expectNothingWhereItLeads();
    }

    void runScanMarker()
    {
        auto& core = m_harness.core();
        ASSERT_TRUE(install());
        if (m_timing == Timing::kBefore) {
            plant();
        } else {
            // Planted as the scan's marker is written.
            CoreServiceTestAccess::setVersionMarkerWrite(
                core, [this](std::string_view root, std::string_view folder, ProductId product,
                             details::SemanticVersion version, details::InstallVersionTaskType task) {
                    if (task == details::InstallVersionTaskType::kScan && !m_planted.exchange(true))
                        plant();
                    return details::markProductVersionFile(root, folder, product, version, task);
                });
        }
        m_harness.log().clear();
        core.findProduct(m_id, m_root.string(), true);
        ASSERT_TRUE(waitForTaskEnd(m_harness, m_id));
        EXPECT_NE(m_harness.service().getProduct(m_id)->install.exists, ProductExists::kMissing);
        // The marker lies in the product's folder: a link below it is not on its way. The marker's
        // write names a link on its way once (the scan's look at the folder's protocols may too).
        EXPECT_EQ(m_harness.log().count(quarn::debug::kWarn,
                                        m_linked.string() + " is a link, and nothing is written through links"),
                  m_place == Place::kSubfolder ? 0u : 1u);
        expectNothingWhereItLeads();
    }

    void runRemoval()
    {
        auto& service = m_harness.service();
        auto& core = m_harness.core();
        ASSERT_TRUE(install());
        Gate gate;
        if (m_timing == Timing::kBefore) {
            plant();
        } else {
            // The removal's job waits for the marker writes asked for before it: one held on a
            // gate holds the job, begun, until the link is planted.
            CoreServiceTestAccess::setVersionMarkerWrite(
                core, [&gate](std::string_view root, std::string_view folder, ProductId product,
                              details::SemanticVersion version, details::InstallVersionTaskType task) {
                    gate.wait();
                    return details::markProductVersionFile(root, folder, product, version, task);
                });
            core.setupProductVersionFileMarker(m_id, details::InstallVersionTaskType::kScan);
        }
        m_harness.events().clear();
        core.removeProduct(m_id);
        if (m_timing == Timing::kDuring) {
            ASSERT_TRUE(m_harness.waitForEvent("ProductRemoveStart"));
            plant();
            m_planted = true;
            gate.open();
        }
        ASSERT_TRUE(waitForTaskEnd(m_harness, m_id));
        EXPECT_EQ(m_harness.events().count("ProductRemoveFailed"), 1u);
        const auto failure = service.getLastRemoveFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cause, DownloadFailureCause::kLinkOnTheWay);
        EXPECT_EQ(failure->folder, m_linked.string());
        EXPECT_NE(service.getProduct(m_id)->install.exists, ProductExists::kMissing);
        expectNothingWhereItLeads();
    }

    Operation m_operation;
    Place m_place;
    Timing m_timing;
    bool m_ready = false;
    fs::path m_root;
    std::optional<DownloadCustomLocation> m_chosen;
    ProductId m_id;
    FixtureVersion m_target;
    std::optional<FixtureVersion> m_older;
    fs::path m_folder;
    std::string m_subfolder;
    fs::path m_linked;
    std::atomic<bool> m_planted = false;
    std::mutex m_mutex;
    std::map<std::string, EntryIdentity> m_before; // guarded by m_mutex
    /** Last: it goes first, with the threads that plant the links. */
    ServiceHarness m_harness{options()};
};

using LinkTableParam = std::tuple<Operation, Root>;
class CoreServiceLinksTest : public ::testing::TestWithParam<LinkTableParam> {};

// Every way an operation on an installed product, or an install, reaches the disk refuses a link
// on the way from the folder the install folder was made in: at the brand folder, the product's
// folder or a folder of its files, planted before the operation or during it. The operation
// fails naming the link (kLinkOnTheWay), fetches no archive when the link was there before, and
// makes, changes or removes nothing in the folder the link leads to.
TEST_P(CoreServiceLinksTest, ALinkOnTheWayIsNamedAndNothingWhereItLeadsIsTouched)
{
    const auto [operation, root] = GetParam();
    for (const auto place : {Place::kBrandFolder, Place::kProductFolder, Place::kSubfolder}) {
        for (const auto timing : {Timing::kBefore, Timing::kDuring}) {
            SCOPED_TRACE(std::string(place == Place::kBrandFolder     ? "brand folder"
                                     : place == Place::kProductFolder ? "product folder"
                                                                      : "subfolder")
                         + (timing == Timing::kBefore ? ", before" : ", during"));
            LinkCase linkCase(operation, root, place, timing);
            ASSERT_TRUE(linkCase.ready());
            linkCase.run();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoreServiceLinksTest,
    ::testing::Combine(::testing::Values(Operation::kFresh, Operation::kResumed, Operation::kRepair, Operation::kUpdate,
                                         Operation::kScanMarker, Operation::kRemoval),
                       ::testing::Values(Root::kContentFolder, Root::kChosenParent)),
    [](const ::testing::TestParamInfo<LinkTableParam>& param) {
        return std::string(nameOf(std::get<0>(param.param)))
               + (std::get<1>(param.param) == Root::kContentFolder ? "_contentFolder" : "_chosenParent");
    });

/** A harness signed in with the target partner 2, which separates products by brand. */
bool startWithBrandFolders(ServiceHarness& harness)
{
    return harness.startSignedIn()
           && harness.service().setTargetPartnerId(velk::model::PartnerId{2}, DryRun::kNo) == std::nullopt
           && harness.waitUntilIdle();
}

ServiceHarnessOptions linkOptions()
{
    auto options = withStoredSignIn();
    options.backend.catalogue.productCount = 36;
    return options;
}

/** An owned product that is not installed and whose install folder, in the chosen parent (or the
    content folder), sits in a brand folder; with its install folder. */
std::optional<std::pair<ProductId, fs::path>> brandedCandidate(ServiceHarness& harness,
                                                              const std::optional<DownloadCustomLocation>& chosen)
{
    for (const auto* product : harness.service().getVisibleProducts()) {
        if (!product->isOwned || product->install.exists != ProductExists::kMissing)
            continue;
        const auto dryRun = harness.service().downloadProduct(product->id, chosen, DryRun::kYes);
        const fs::path root = chosen ? fs::path(dryRun.customParentLocation) : fs::path(dryRun.contentLocation);
        if (dryRun.errors.none() && fs::path(dryRun.installLocation).parent_path().parent_path() == root)
            return std::pair(product->id, fs::path(dryRun.installLocation));
    }
    return std::nullopt;
}

// A chosen parent spelled with "." or ".." (as a folder chooser or a typed path may give it) is
// kept as the system reaches it: the dry run names that folder and the install goes there.
TEST(CoreServiceLinksSpellingTest, AChosenParentSpelledWithDotsInstallsWhereItLeads)
{
    ServiceHarness harness(linkOptions());
    ASSERT_TRUE(startWithBrandFolders(harness));
    auto& service = harness.service();
    const auto parent = fs::canonical(harness.directory()) / "Parent";
    fs::create_directories(parent);
    fs::create_directories(harness.directory() / "x");
    const auto relative = fs::relative(parent, fs::current_path());
    for (const auto& spelling : {(harness.directory() / "x" / ".." / "Parent" / "").string(),
                                 (fs::path(".") / relative).string()}) {
        SCOPED_TRACE(spelling);
        const DownloadCustomLocation chosen{true, spelling};
        const auto candidate = brandedCandidate(harness, chosen);
        ASSERT_TRUE(candidate.has_value());
        const auto& [id, folder] = *candidate;
        const auto dryRun = service.downloadProduct(id, chosen, DryRun::kYes);
        EXPECT_EQ(dryRun.customParentLocation, parent.string());
        EXPECT_TRUE(dryRun.installLocation.starts_with(parent.string() + "/"));
        ASSERT_TRUE(service.downloadProduct(id, chosen, DryRun::kNo).errors.none());
        ASSERT_TRUE(waitForTaskEnd(harness, id));
        EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);
        EXPECT_EQ(service.getProduct(id)->install.location, dryRun.installLocation);
        EXPECT_TRUE(fs::is_regular_file(fs::path(dryRun.installLocation) / ".product_version"));
    }
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// The folder an install folder was made in may itself be reached through a link of the user's
// (a content folder or a chosen parent spelled through it): installs, scans, repairs and removals
// go through it.
TEST(CoreServiceLinksSpellingTest, LinksOfTheUsersAboveTheRootAreFollowed)
{
    ServiceHarness harness(linkOptions());
    ASSERT_TRUE(startWithBrandFolders(harness));
    auto& service = harness.service();
    fs::create_directories(harness.directory() / "disk" / "Parent");
    fs::create_directory_symlink(harness.directory() / "disk", harness.directory() / "mine");
    const auto parent = harness.directory() / "mine" / "Parent";
    const DownloadCustomLocation chosen{true, parent.string()};
    const auto candidate = brandedCandidate(harness, chosen);
    ASSERT_TRUE(candidate.has_value());
    const auto& [id, folder] = *candidate;
    ASSERT_TRUE(service.downloadProduct(id, chosen, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    ASSERT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);
    EXPECT_TRUE(fs::is_directory(harness.directory() / "disk" / fs::relative(folder, harness.directory() / "mine")));

    // A file goes; the scan of the parent finds it missing, the repair brings it back.
    const auto version = harness.backend().catalogue().findVersion(service.getProduct(id)->targetVersionId.value);
    fs::remove(folder / version->assets.front().path);
    harness.core().findProduct(id, parent.string(), true);
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    ASSERT_EQ(service.getProduct(id)->install.exists, ProductExists::kIncomplete);
    ASSERT_TRUE(service.repairProduct(id, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    EXPECT_TRUE(fs::is_regular_file(folder / version->assets.front().path));

    harness.events().clear();
    harness.core().removeProduct(id);
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    EXPECT_EQ(harness.events().count("ProductRemoveComplete"), 1u);
    EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kMissing);
    for (const auto& asset : version->assets)
        EXPECT_FALSE(fs::exists(folder / asset.path)) << asset.path;
    EXPECT_FALSE(fs::exists(folder / ".product_version"));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// An install record of an older products cache carries no root, and one an earlier build made
// may keep the brand or product folder as its root: the root is derived from the folder names the
// product's folder was made with, so a link planted at the brand folder is refused as it would be
// for a record that keeps the right root; in a chosen parent as in the content folder.
TEST(CoreServiceLinksSpellingTest, ARecordWithoutItsRootOrWithOneBelowItGetsOneAboveTheBrandFolder)
{
    // What the record keeps as its root: nothing (an older products cache), or the brand or the
    // product folder (as an earlier build recorded for installs the window started).
    enum class Recorded { kNothing, kBrandFolder, kProductFolder };
    for (const bool inChosenParent : {false, true}) {
        for (const auto recorded : {Recorded::kNothing, Recorded::kBrandFolder, Recorded::kProductFolder}) {
            SCOPED_TRACE(inChosenParent ? "chosen parent" : "content folder");
            SCOPED_TRACE(recorded == Recorded::kNothing       ? "no root"
                         : recorded == Recorded::kBrandFolder ? "brand folder"
                                                              : "product folder");
            ServiceHarness harness(linkOptions());
            ASSERT_TRUE(startWithBrandFolders(harness));
            auto& service = harness.service();
            std::optional<DownloadCustomLocation> chosen;
            if (inChosenParent) {
                fs::create_directories(harness.directory() / "chosen");
                chosen = DownloadCustomLocation{true, (harness.directory() / "chosen").string()};
            }
            const auto candidate = brandedCandidate(harness, chosen);
            ASSERT_TRUE(candidate.has_value());
            const auto& [id, folder] = *candidate;
            ASSERT_TRUE(service.downloadProduct(id, chosen, DryRun::kNo).errors.none());
            ASSERT_TRUE(waitForTaskEnd(harness, id));
            auto* product = CoreServiceTestAccess::productManager(harness.core()).getProduct(id);
            ASSERT_TRUE(product->installRoot().has_value());
            const auto located = std::get<details::Product::LocatedState>(product->installState());
            std::optional<std::string> root;
            if (recorded == Recorded::kBrandFolder)
                root = folder.parent_path().string();
            else if (recorded == Recorded::kProductFolder)
                root = folder.string();
            ASSERT_TRUE(product->setAsComplete(located.location, located.versionId, located.versionRecord, root));
            ASSERT_EQ(product->installRoot(), root);
            EXPECT_EQ(harness.core().installRootOf(*product), folder.parent_path().parent_path().string());

            const auto brand = folder.parent_path();
            fs::rename(brand, harness.directory() / "elsewhere");
            fs::create_directory_symlink(harness.directory() / "elsewhere", brand);
            const auto before = snapshotFolder(harness.directory() / "elsewhere");
            harness.core().removeProduct(id);
            ASSERT_TRUE(waitForTaskEnd(harness, id));
            const auto failure = service.getLastRemoveFailure();
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->cause, DownloadFailureCause::kLinkOnTheWay);
            EXPECT_EQ(failure->folder, brand.string());
            EXPECT_EQ(snapshotFolder(harness.directory() / "elsewhere"), before);
            EXPECT_THAT(harness.failedChecks(), IsEmpty());
        }
    }
}

// A removal deletes the product's folder it left empty, and the brand folder above it, from the
// install root: a link planted at the brand folder just before that step is not followed, so the
// empty folder where it leads, and the link, stay.
TEST(CoreServiceLinksSpellingTest, AnEmptiedFolderIsNotRemovedWhereALinkAtTheBrandFolderLeads)
{
    ServiceHarness harness(linkOptions());
    ASSERT_TRUE(startWithBrandFolders(harness));
    auto& service = harness.service();
    const auto candidate = brandedCandidate(harness, std::nullopt);
    ASSERT_TRUE(candidate.has_value());
    const auto& [id, folder] = *candidate;
    ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    ASSERT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);

    const auto brand = folder.parent_path();
    const auto elsewhere = harness.directory() / "elsewhere";
    std::map<std::string, EntryIdentity> before;
    CoreServiceTestAccess::setEmptiedFolderRemovalHook(harness.core(), [&] {
        fs::rename(brand, elsewhere);
        fs::create_directory_symlink(elsewhere, brand);
        before = snapshotFolder(elsewhere);
    });
    harness.events().clear();
    harness.core().removeProduct(id);
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    EXPECT_EQ(harness.events().count("ProductRemoveComplete"), 1u);
    EXPECT_TRUE(fs::is_symlink(brand));
    EXPECT_TRUE(fs::is_directory(elsewhere / folder.filename()));
    EXPECT_EQ(snapshotFolder(elsewhere), before);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// An archive the unzip refused for a link planted while it wrote is not the archive's fault: the
// install fails naming the link, the log names it, the archive stays, and once the folder is
// back the next attempt installs it without fetching it again.
TEST(CoreServiceLinksSpellingTest, AnArchiveRefusedForALinkIsKeptAndNotFetchedAgain)
{
    ServiceHarness harness(linkOptions());
    ASSERT_TRUE(startWithBrandFolders(harness));
    auto& service = harness.service();
    auto& core = harness.core();
    const auto candidate = brandedCandidate(harness, std::nullopt);
    ASSERT_TRUE(candidate.has_value());
    const auto& [id, folder] = *candidate;
    std::atomic<bool> planted = false;
    CoreServiceTestAccess::setUnzipProgressHook(core, [&, folder = folder](ProductId, const std::string&, double fraction) {
        if (fraction > 0 && !planted.exchange(true)) {
            fs::rename(folder, harness.directory() / "moved");
            fs::create_directories(harness.directory() / "elsewhere");
            fs::create_directory_symlink(harness.directory() / "elsewhere", folder);
        }
    });
    const auto archivesBefore = archiveRequests(harness);
    ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    ASSERT_TRUE(planted);
    const auto failure = service.getLastDownloadFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->cause, DownloadFailureCause::kLinkOnTheWay);
    EXPECT_EQ(failure->folder, folder.string());
    EXPECT_EQ(harness.log().count(quarn::debug::kError, folder.string() + " is a link (the archive is kept)"), 1u);
    const auto fetched = archiveRequests(harness) - archivesBefore;
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(core.getDownloadLocation()))
        kept += entry.path().filename().string().starts_with("tvpack_") ? 1 : 0;
    EXPECT_GE(kept, 1u);
    EXPECT_TRUE(fs::is_empty(harness.directory() / "elsewhere"));

    fs::remove(folder);
    CoreServiceTestAccess::setUnzipProgressHook(core, {});
    ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(harness, id));
    EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);
    // Only the archives not fetched whole before are fetched now.
    EXPECT_EQ(archiveRequests(harness) - archivesBefore - fetched, fetched - kept);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}


/** An owned product that is not installed and whose target version has at least `minPackages`
    packages, with that version. */
std::optional<std::pair<ProductId, FixtureVersion>> missingCandidate(ServiceHarness& harness, std::size_t minPackages)
{
    for (const auto* product : harness.service().getVisibleProducts()) {
        const auto version = harness.backend().catalogue().findVersion(product->targetVersionId.value);
        if (product->isOwned && product->install.exists == ProductExists::kMissing && version
            && version->packages.size() >= minPackages)
            return std::pair{product->id, *version};
    }
    return std::nullopt;
}

/** The name of a package's archive in the download folder. */
std::string archiveName(const velk::localbackend::FixturePackage& package)
{
    return "tvpack_" + std::to_string(package.id) + "_" + std::to_string(package.size) + ".zip";
}

/** Where a link stands at an archive's name in the download folder, and when it is planted. */
enum class ArchiveLink {
    /** A paused download's partial archive, replaced by a link to a shorter file of the user's
        before the resume. */
    kPartialBeforeResume,
    /** Planted before the download, to a file of the user's longer than the package. */
    kToALargerFile,
    /** Planted before the download, to a file that does not exist. */
    kDangling,
    /** A downloaded archive, replaced while another archive of the product installs by a link to
        a copy of it: the install reads the file the download wrote, not the link. */
    kBeforeItsInstall,
    /** At a leftover archive's name when the service removes the leftovers at its end. */
    kAtALeftover,
};

class CoreServiceLinksDownloadFolderTest : public ::testing::TestWithParam<ArchiveLink> {};

// The download folder is a root like an install folder: a link at an archive's name is never
// written, sized, cut, read or removed through, whenever it was planted. A download that meets
// one fails naming it (kArchiveIsLink), the link stays, and nothing changes where it leads; an
// archive's install reads the file its download wrote, whatever stands at its name by then; the
// clean-ups take only the link itself.
TEST_P(CoreServiceLinksDownloadFolderTest, ALinkAtAnArchivesNameIsNamedAndNothingWhereItLeadsIsTouched)
{
    const auto place = GetParam();
    ServiceHarness harness(linkOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    auto& core = harness.core();
    // An owned product that is not installed, with two archives or more.
    const auto candidate = missingCandidate(harness, 2);
    ASSERT_TRUE(candidate.has_value());
    const auto& [id, target] = *candidate;
    const fs::path downloads = core.getDownloadLocation();
    fs::create_directories(downloads);
    const auto elsewhere = harness.directory() / "elsewhere";
    fs::create_directories(elsewhere);
    const auto writeFile = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    writeFile(elsewhere / "mine.bin", "the user's own file");

    std::atomic<bool> planted = false;
    std::mutex mutex;
    fs::path linked;                             // guarded by mutex
    std::map<std::string, EntryIdentity> before; // guarded by mutex
    const auto plant = [&](const fs::path& at, const fs::path& leadsTo) {
        fs::remove(at);
        fs::create_symlink(leadsTo, at);
        const std::lock_guard lock(mutex);
        linked = at;
        before = snapshotFolder(elsewhere);
        planted = true;
    };

    switch (place) {
    case ArchiveLink::kPartialBeforeResume: {
        harness.backend().faults().throttleArchiveTransfers(1024, std::chrono::milliseconds(20));
        ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
        std::optional<fs::path> partial;
        ASSERT_TRUE(harness.waitFor([&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(downloads, error))
                if (entry.path().filename().string().starts_with("tvpack_") && fs::file_size(entry.path(), error) > 0)
                    partial = entry.path();
            return partial.has_value();
        }));
        service.pauseDownloadProduct(id);
        ASSERT_TRUE(harness.waitFor([&] { return core.canResumeDownloadProduct(id); }));
        ASSERT_TRUE(harness.settle());
        harness.backend().faults().throttleArchiveTransfers(0, {});
        plant(*partial, elsewhere / "mine.bin");
        ASSERT_TRUE(service.resumeDownloadProduct(id).errors.none());
        break;
    }
    case ArchiveLink::kToALargerFile:
        writeFile(elsewhere / "mine.bin", std::string(target.packages.front().size + 135 * 1024, 'u'));
        plant(downloads / archiveName(target.packages.front()), elsewhere / "mine.bin");
        ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
        break;
    case ArchiveLink::kDangling:
        plant(downloads / archiveName(target.packages.front()), elsewhere / "missing.zip");
        ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
        break;
    case ArchiveLink::kBeforeItsInstall:
        // Every archive is fetched before the first installs: once that starts, another
        // archive, whole, gives way to a link to a copy of itself.
        CoreServiceTestAccess::setUnzipProgressHook(core, [&](ProductId, const std::string& archive, double) {
            if (planted)
                return;
            for (const auto& package : target.packages) {
                const auto other = downloads / archiveName(package);
                if (other != fs::path(archive) && fs::is_regular_file(fs::symlink_status(other))) {
                    fs::copy_file(other, elsewhere / "copy.zip");
                    plant(other, elsewhere / "copy.zip");
                    return;
                }
            }
        });
        ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
        break;
    case ArchiveLink::kAtALeftover:
        writeFile(downloads / "tvpack_1_2.zip", "a leftover");
        plant(downloads / "tvpack_3_4.zip", elsewhere / "mine.bin");
        ASSERT_TRUE(harness.destroyService());
        break;
    }

    if (place != ArchiveLink::kAtALeftover) {
        ASSERT_TRUE(waitForTaskEnd(harness, id));
    }
    ASSERT_TRUE(planted) << "the link was never planted";
    const std::lock_guard lock(mutex);
    EXPECT_EQ(snapshotFolder(elsewhere), before);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
    if (place == ArchiveLink::kAtALeftover) {
        EXPECT_FALSE(fs::exists(downloads / "tvpack_1_2.zip"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(linked)));
    } else if (place == ArchiveLink::kBeforeItsInstall) {
        EXPECT_FALSE(service.getLastDownloadFailure().has_value());
        EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kComplete);
        EXPECT_FALSE(fs::exists(fs::symlink_status(linked)));
    } else {
        const auto failure = service.getLastDownloadFailure();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cause, DownloadFailureCause::kArchiveIsLink);
        EXPECT_EQ(failure->folder, linked.string());
        EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kMissing);
        EXPECT_TRUE(fs::is_symlink(linked));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoreServiceLinksDownloadFolderTest,
    ::testing::Values(ArchiveLink::kPartialBeforeResume, ArchiveLink::kToALargerFile, ArchiveLink::kDangling,
                      ArchiveLink::kBeforeItsInstall, ArchiveLink::kAtALeftover),
    [](const ::testing::TestParamInfo<ArchiveLink>& param) {
        switch (param.param) {
        case ArchiveLink::kPartialBeforeResume: return "partialReplacedBeforeTheResume";
        case ArchiveLink::kToALargerFile: return "toAFileLongerThanThePackage";
        case ArchiveLink::kDangling: return "dangling";
        case ArchiveLink::kBeforeItsInstall: return "downloadedArchiveReplacedBeforeItsInstall";
        case ArchiveLink::kAtALeftover: return "atALeftoverArchivesName";
        }
        return "?";
    });

/** What stands at the name of a product's archive in the download folder before its download. */
enum class AtArchiveName {
    /** A second name of a user's file shorter than the package, as a partial archive would be. */
    kHardLinkToASmallerFile,
    /** A second name of a user's file longer than the package. */
    kHardLinkToALargerFile,
    /** A file of the package's exact size that another user owns. */
    kAnotherUsersFileOfTheExactSize,
    /** A file of the package's exact size that others may write. */
    kAFileOthersMayWriteOfTheExactSize,
    kAPipe,
    kAnEmptyFolder,
    /** A folder that holds a file of the user's. */
    kAFolderHoldingAFile,
};

class CoreServiceArchiveNameTest : public ::testing::TestWithParam<AtArchiveName> {};

// Only the user's own file at an archive's name (a regular file of theirs with one name that
// nobody else may write) is resumed, cut or taken as whole. Anything else there is removed by its
// name, the archive is fetched anew and the product installs whole; a file of the user's that the
// name was a second name of keeps its bytes and identity. A folder that holds anything stays with
// all it holds, and the download fails naming it, not the download folder.
TEST_P(CoreServiceArchiveNameTest, OnlyTheUsersOwnFileAtAnArchivesNameIsUsed)
{
    const auto planted = GetParam();
    ServiceHarness harness(linkOptions());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    const auto candidate = missingCandidate(harness, 1);
    ASSERT_TRUE(candidate.has_value());
    const auto& [id, target] = *candidate;
    const auto& package = target.packages.front();
    const fs::path downloads = harness.core().getDownloadLocation();
    fs::create_directories(downloads);
    const fs::path name = downloads / archiveName(package);
    const fs::path mine = harness.directory() / "mine.bin";
    const auto writeFile = [](const fs::path& path, std::uint64_t size, char byte) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, byte);
    };
    switch (planted) {
    case AtArchiveName::kHardLinkToASmallerFile:
        writeFile(mine, package.size / 2, 'u');
        fs::create_hard_link(mine, name);
        break;
    case AtArchiveName::kHardLinkToALargerFile:
        writeFile(mine, package.size + 135 * 1024, 'u');
        fs::create_hard_link(mine, name);
        break;
    case AtArchiveName::kAnotherUsersFileOfTheExactSize:
        writeFile(name, package.size, 't');
        ASSERT_EQ(::chown(name.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
        break;
    case AtArchiveName::kAFileOthersMayWriteOfTheExactSize:
        writeFile(name, package.size, 't');
        fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
        break;
    case AtArchiveName::kAPipe:
        ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
        break;
    case AtArchiveName::kAnEmptyFolder:
        fs::create_directory(name);
        break;
    case AtArchiveName::kAFolderHoldingAFile:
        fs::create_directory(name);
        std::ofstream(name / "keep.txt", std::ios::binary) << "the user's";
        break;
    }
    const auto mineBefore = fileBytes(mine);
    const auto folderBefore = snapshotFolder(name);
    const auto fetchedBefore =
        harness.backend().requests().matching(RouteMatch{"/archives/" + std::to_string(package.id) + ".zip", "GET", {}}).size();

    ASSERT_TRUE(service.downloadProduct(id, std::nullopt, DryRun::kNo).errors.none());
    ASSERT_TRUE(waitForTaskEnd(harness, id));

    const auto fetched =
        harness.backend().requests().matching(RouteMatch{"/archives/" + std::to_string(package.id) + ".zip", "GET", {}}).size();
    const auto failure = service.getLastDownloadFailure();
    if (planted == AtArchiveName::kAFolderHoldingAFile) {
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->cause, DownloadFailureCause::kCannotWrite);
        EXPECT_EQ(failure->folder, name.string());
        EXPECT_EQ(service.getProduct(id)->install.exists, ProductExists::kMissing);
        EXPECT_EQ(snapshotFolder(name), folderBefore);
    } else {
        EXPECT_FALSE(failure.has_value()) << failure->folder;
        EXPECT_EQ(fetched, fetchedBefore + 1);
        const auto* product = service.getProduct(id);
        ASSERT_EQ(product->install.exists, ProductExists::kComplete);
        for (const auto& asset : target.assets) {
            std::error_code error;
            EXPECT_EQ(fs::file_size(fs::path(*product->install.location) / asset.path, error), asset.size) << asset.path;
        }
        // The archive went with its install.
        EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
    }
    EXPECT_EQ(fileBytes(mine), mineBefore);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoreServiceArchiveNameTest,
    ::testing::Values(AtArchiveName::kHardLinkToASmallerFile, AtArchiveName::kHardLinkToALargerFile,
                      AtArchiveName::kAnotherUsersFileOfTheExactSize,
                      AtArchiveName::kAFileOthersMayWriteOfTheExactSize, AtArchiveName::kAPipe,
                      AtArchiveName::kAnEmptyFolder, AtArchiveName::kAFolderHoldingAFile),
    [](const ::testing::TestParamInfo<AtArchiveName>& param) {
        switch (param.param) {
        case AtArchiveName::kHardLinkToASmallerFile: return "hardLinkToASmallerFile";
        case AtArchiveName::kHardLinkToALargerFile: return "hardLinkToALargerFile";
        case AtArchiveName::kAnotherUsersFileOfTheExactSize: return "anotherUsersFileOfTheExactSize";
        case AtArchiveName::kAFileOthersMayWriteOfTheExactSize: return "aFileOthersMayWriteOfTheExactSize";
        case AtArchiveName::kAPipe: return "aPipe";
        case AtArchiveName::kAnEmptyFolder: return "anEmptyFolder";
        case AtArchiveName::kAFolderHoldingAFile: return "aFolderHoldingAFile";
        }
        return "?";
    });

// The leftovers' removal at the service's end takes archives by their names only: a second name
// of a user's file goes and the file keeps its bytes, a pipe is neither opened nor waited for, and
// a folder named like an archive stays with what it holds.
TEST(CoreServiceArchiveNameTest, TheLeftoversRemovalTakesOnlyNamesAndNeverAFoldersContent)
{
    ServiceHarness harness(linkOptions());
    ASSERT_TRUE(harness.startSignedIn());
    const fs::path downloads = harness.core().getDownloadLocation();
    fs::create_directories(downloads);
    const fs::path mine = harness.directory() / "mine.bin";
    std::ofstream(mine, std::ios::binary) << "the user's own";
    fs::create_hard_link(mine, downloads / "tvpack_1_2.zip");
    ASSERT_EQ(::mkfifo((downloads / "tvpack_3_4.zip").c_str(), 0600), 0);
    fs::create_directory(downloads / "tvpack_5_6.zip");
    std::ofstream(downloads / "tvpack_5_6.zip" / "keep.txt", std::ios::binary) << "kept";
    std::ofstream(downloads / "tvpack_7_8.zip", std::ios::binary) << "a leftover";
    const auto mineBefore = fileBytes(mine);
    const auto folderBefore = snapshotFolder(downloads / "tvpack_5_6.zip");

    ASSERT_TRUE(harness.destroyService());
    EXPECT_FALSE(fs::exists(downloads / "tvpack_1_2.zip"));
    EXPECT_FALSE(fs::exists(downloads / "tvpack_7_8.zip"));
    EXPECT_EQ(fileBytes(mine), mineBefore);
    EXPECT_EQ(snapshotFolder(downloads / "tvpack_5_6.zip"), folderBefore);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

} // namespace
} // namespace tovlin::test
