/*
 * Checks how the service accepts, refuses, stores and announces the partners' content folders and
 * the download folder, signed out as well as signed in. The tests drive a ServiceHarness: they
 * start the service, call a setter or apply stored locations, then read back the current path, the
 * settings and the events. Folders and files are real ones below harness.directory(). Events pile
 * up until they are cleared, and exact event lists are compared only after settle(), so a step
 * that leaves events behind must clear them before the next comparison.
 */
#include "model/details/service/ServiceHarness.h"

#include "support/EnforcedPermissions.h"
#include "support/JuceEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace tovlin::test {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::model::Locations;
using velk::model::PartnerId;
using velk::model::details::service::CoreServiceTestAccess;

/** A started service that is not signed in: the partners' default locations are applied. */
void startSignedOut(ServiceHarness& harness)
{
    // Without a stored sign-in the start ends at the sign-in page, which is the event waited for.
    // The final clear drops the events of the start, so a test's first comparison sees only what
    // its own calls caused. The ASSERT macros return from the enclosing function, which must
    // therefore be void.
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    ASSERT_TRUE(harness.settle());
    harness.events().clear();
}

// Reads with at(), so a partner without an entry throws instead of passing as an empty path. The
// result is a copy: a path taken before a change can be compared with the one after it.
std::string locationOf(ServiceHarness& harness, std::int64_t partner)
{
    return harness.service().getContentLocations().at(PartnerId{partner}).location;
}

// The path is handed to the setter exactly as written. It is a string because a trailing separator
// or a "." in the middle is the very thing some cases test. The accepted flag picks which set of
// expectations applies.
struct LocationCase {
    const char* name;
    std::string path;
    bool accepted;
};

TEST(CoreServiceLocationsTest, RequestedContentLocationsAreValidated)
{
    ServiceHarness harness;
    startSignedOut(harness);
    const auto content = harness.directory() / "content";
    const auto defaultOfTwo = (content / "Northwind Market").string();
    ASSERT_EQ(locationOf(harness, 2), defaultOfTwo);
    // The last case relies on this: it shows that a default is accepted while its folder is still
    // missing.
    ASSERT_FALSE(fs::exists(defaultOfTwo));

    const auto existing = harness.directory() / "existing";
    fs::create_directories(existing);
    // The folder with the colon really exists, so its refusal can only come from the name and not
    // from a missing folder.
    fs::create_directories(harness.directory() / "a:b");
    const auto file = harness.directory() / "file.txt";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any case looks at it.
    std::ofstream(file).put('x');

    // The order matters because the cases share one service. The refused paths leave partner 2 at
    // its default, "existing folder" then moves it away, and only so is the default in the last
    // case a real change that offers a scan. That last case also leaves partner 2 at its default,
    // which makes the call after the loop a repeat.
    const std::vector<LocationCase> cases{
        {"missing", (harness.directory() / "missing").string(), false},
        {"relative", "content/Northwind Market", false},
        {"trailing separator", existing.string() + "/", false},
        {"not normalised", (harness.directory() / "." / "existing").string(), false},
        {"a file", file.string(), false},
        {"empty", "", false},
        {"invalid character", (harness.directory() / "a:b").string(), false},
        {"existing folder", existing.string(), true},
        // The default is accepted although it does not exist yet.
        {"default, missing", defaultOfTwo, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto before = locationOf(harness, 2);
        harness.service().setContentLocation(PartnerId{2}, testCase.path);
        ASSERT_TRUE(harness.settle());
        const auto events = harness.events().names();
        harness.events().clear();
        if (testCase.accepted) {
            EXPECT_EQ(locationOf(harness, 2), testCase.path);
            EXPECT_TRUE(harness.service().getContentLocations().at(PartnerId{2}).isValid);
            EXPECT_THAT(events, ElementsAre("DownloadLocationsChanged", "RequestScanAllMissingOwnedProducts"));
            EXPECT_EQ(harness.service().getContentLocationRequestPartner(), PartnerId{2});
            EXPECT_EQ(harness.storedSetting("content_location_partner_2"), testCase.path);
        } else {
            // A refusal leaves the old path in force, yet DownloadLocationsChanged still follows
            // the failures. With three partners in the fixture the failure is announced three
            // times, although only partner 2 was asked to change.
            EXPECT_EQ(locationOf(harness, 2), before);
            // Once for every partner whose location is usable (a default counts, missing or not).
            EXPECT_THAT(events, ElementsAre("ContentLocationChangeFailed", "ContentLocationChangeFailed",
                                            "ContentLocationChangeFailed", "DownloadLocationsChanged"));
        }
    }

    // The current location again is no change: no scan is offered.
    harness.service().setContentLocation(PartnerId{2}, defaultOfTwo);
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().names(), ElementsAre("DownloadLocationsChanged"));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST(CoreServiceLocationsTest, DownloadFolderChecksAndMissingFolders)
{
    ServiceHarness harness;
    startSignedOut(harness);
    auto& core = harness.core();
    const auto defaultDownloads = (harness.directory() / "downloads").string();
    ASSERT_EQ(core.getDownloadLocation(), defaultDownloads);

    // A refused download folder is announced once, not once per partner, and the previous folder
    // stays in use.
    harness.service().setDownloadLocation((harness.directory() / "missing").string());
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().names(), ElementsAre("DownloadLocationChangeFailed", "DownloadLocationsChanged"));
    EXPECT_EQ(core.getDownloadLocation(), defaultDownloads);

    const auto chosen = harness.directory() / "chosen";
    fs::create_directories(chosen);
    harness.events().clear();
    harness.service().setDownloadLocation(chosen.string());
    ASSERT_TRUE(harness.settle());
    // Unlike an accepted content location, a new download folder offers no scan for missing
    // products.
    EXPECT_THAT(harness.events().names(), ElementsAre("DownloadLocationsChanged"));
    EXPECT_EQ(core.getDownloadLocation(), chosen.string());
    EXPECT_EQ(harness.storedSetting("temporary_download_ouput_folder"), chosen.string());

    // Folders that went missing are kept and announced, a download folder only once.
    fs::remove(chosen);
    // Partner 2 gets a folder that was never created and the download folder has just been
    // removed, while partners 1 and 3 keep their current paths. So one content location and the
    // download folder are the ones that went missing.
    Locations stored;
    stored.contentLocations = {{PartnerId{1}, locationOf(harness, 1)},
                               {PartnerId{2}, (harness.directory() / "gone").string()},
                               {PartnerId{3}, locationOf(harness, 3)}};
    stored.downloadLocation = chosen.string();
    // The same locations are applied twice. The first round announces both missing folders; the
    // second reports only DownloadLocationsChanged, although both are still flagged as not valid.
    for (const auto& expected : {std::vector<std::string>{"ContentLocationNotFound", "DownloadLocationNotFound",
                                                          "DownloadLocationsChanged"},
                                 std::vector<std::string>{"DownloadLocationsChanged"}}) {
        harness.events().clear();
        core.applyLocations(stored, false);
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(harness.events().names(), expected);
        EXPECT_FALSE(core.isDownloadLocationValid());
        EXPECT_FALSE(harness.service().getContentLocations().at(PartnerId{2}).isValid);
        EXPECT_EQ(core.getDownloadLocation(), chosen.string());
    }
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A folder in which no file can be made is refused when it is chosen, as content location and
// as download folder, and the service names it; a writable one chosen next clears the name.
TEST(CoreServiceLocationsTest, AFolderThatCannotBeWrittenIsRefusedWhenChosen)
{
    ServiceHarness harness;
    startSignedOut(harness);
    const auto readOnly = harness.directory() / "read-only";
    const auto writable = harness.directory() / "writable";
    fs::create_directories(readOnly);
    fs::create_directories(writable);
    // Read and execute without write: the folder exists and can be entered, so the plain existence
    // checks pass and only the attempt to make a file in it can fail.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    // The two functions let the same steps run for both kinds of folder: choose calls the setter,
    // current reads the path in force. They capture the harness and the service by reference.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> choose;
        std::function<std::string()> current;
        std::string refusedEvent;
        std::size_t refusals; ///< one per partner with a usable location, or one for the download folder
    };
    auto& service = harness.service();
    const std::vector<Case> cases{
        {"content location", [&](const std::string& path) { service.setContentLocation(PartnerId{2}, path); },
         [&] { return locationOf(harness, 2); }, "ContentLocationChangeFailed", 3},
        {"download folder", [&](const std::string& path) { service.setDownloadLocation(path); },
         [&] { return service.getDownloadLocation(); }, "DownloadLocationChangeFailed", 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto before = testCase.current();
        harness.events().clear();
        {
            // A privileged user such as root ignores permission bits, and the read-only folder
            // would then count as writable. The assertion stops the test in that case, and the
            // scope covers only the call that chooses the folder.
            ScopedPermissionsEnforced enforced;
            ASSERT_TRUE(enforced.isEnforced());
            testCase.choose(readOnly.string());
        }
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(testCase.current(), before);
        EXPECT_EQ(harness.events().count(testCase.refusedEvent), testCase.refusals);
        EXPECT_EQ(service.getUnwritableLocation(), readOnly.string());

        // Accepting a writable folder also empties the reported name, so the second case starts
        // without one and must produce its own.
        testCase.choose(writable.string());
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(testCase.current(), writable.string());
        EXPECT_FALSE(service.getUnwritableLocation().has_value());
    }
    fs::permissions(readOnly, fs::perms::owner_all);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// What the download queue holds when the folder changes: nothing, a product that leaves the queue
// later, or a product still queued when the service is destroyed.
enum class DownloadState { kNone, kQueuedUntilItEnds, kQueuedUntilShutdown };

struct DownloadFolderCase {
    const char* name;
    DownloadState state;
};

// Changing the download folder must not delete the archive of a download that is running or
// queued: the old folder's leftovers go once the download queue is empty, or at shutdown.
TEST(CoreServiceLocationsTest, AnOldDownloadFoldersArchivesGoOnceNoDownloadUsesThem)
{
    const std::vector<DownloadFolderCase> cases{
        {"no download", DownloadState::kNone},
        {"download running, then ending", DownloadState::kQueuedUntilItEnds},
        {"download running until shutdown", DownloadState::kQueuedUntilShutdown},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case needs a fresh harness, since the last one destroys its service.
        ServiceHarness harness;
        startSignedOut(harness);
        auto& core = harness.core();
        const auto oldFolder = harness.directory() / "old";
        const auto newFolder = harness.directory() / "new";
        fs::create_directories(oldFolder / "sub");
        fs::create_directories(newFolder);
        harness.service().setDownloadLocation(oldFolder.string());

        // Only this file should go with the change of folder. The others each differ in one
        // respect: another prefix, no archive ending, a subfolder, or the new folder instead of
        // the old one. They are written after the old folder was chosen, so that first change
        // cannot touch them.
        const auto archive = oldFolder / "tvpack_17_4096.zip";
        const std::vector<fs::path> others{oldFolder / "other.zip", oldFolder / "tvpack_notes.txt",
                                           oldFolder / "sub" / "tvpack_3_10.zip", newFolder / "tvpack_5_10.zip"};
        for (const auto& file : others)
            std::ofstream(file).put('x');
        std::ofstream(archive).put('x');

        auto& queue = CoreServiceTestAccess::downloadQueue(core);
        // The product is put straight into the queue, so the folder counts as in use without a
        // real download.
        if (testCase.state != DownloadState::kNone)
            queue.push_back(velk::model::ProductId{42});
        harness.service().setDownloadLocation(newFolder.string());
        // The new folder applies at once.
        EXPECT_EQ(core.getDownloadLocation(), newFolder.string());
        EXPECT_EQ(harness.storedSetting("temporary_download_ouput_folder"), newFolder.string());
        // With an empty queue the archive is gone when the setter returns; with product 42 queued
        // it must still be there.
        EXPECT_EQ(fs::exists(archive), testCase.state != DownloadState::kNone);

        if (testCase.state == DownloadState::kQueuedUntilItEnds) {
            // Ending the only queued task empties the queue, and that is what releases the old
            // folder's archive.
            core.clearProductTask(velk::model::ProductId{42}, velk::model::ProductTaskType::kDownloading, std::nullopt);
            EXPECT_THAT(queue, IsEmpty());
        } else if (testCase.state == DownloadState::kQueuedUntilShutdown) {
            // The queue and core references belong to the service that ends here, so the checks
            // after this use only the file system.
            ASSERT_TRUE(harness.destroyService());
        }
        EXPECT_FALSE(fs::exists(archive));
        for (const auto& file : others) {
            // At shutdown the current folder's leftovers go too.
            const bool isCurrentLeftover = file == newFolder / "tvpack_5_10.zip";
            // Expected to exist in all but one combination: tvpack_5_10.zip in the new folder goes
            // at shutdown, but stays when there was no download or it ended earlier. The archive
            // in the subfolder survives every case.
            EXPECT_EQ(fs::exists(file), !(isCurrentLeftover && testCase.state == DownloadState::kQueuedUntilShutdown))
                << file;
        }
    }
}

TEST(CoreServiceLocationsTest, LocationKeysAfterSignIn)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    const auto defaultOfOne = (harness.directory() / "content" / "Korvelando").string();

    // Nothing was stored: the first page of partner 1 stores its default location.
    EXPECT_EQ(harness.events().count("NoContentLocationOnStartup"), 1u);
    EXPECT_EQ(service.getContentLocationRequestPartner(), PartnerId{1});
    EXPECT_EQ(harness.storedSetting("content_location_partner_1"), defaultOfOne);
    EXPECT_EQ(harness.storedSetting("product_parent_folder"), defaultOfOne);
    // Partner 3 has no stored key, because the start writes only the default of partner 1.
    EXPECT_EQ(harness.storedSetting("content_location_partner_3"), std::nullopt);
    EXPECT_EQ(harness.storedSetting("temporary_download_ouput_folder"), (harness.directory() / "downloads").string());
    ASSERT_NE(service.getTargetContentLocation(), nullptr);
    EXPECT_EQ(service.getTargetContentLocation()->location, defaultOfOne);

    const auto chosen = harness.directory() / "third";
    fs::create_directories(chosen);
    service.setContentLocation(PartnerId{3}, chosen.string());
    // Read without settling: the setter has stored the path by the time it returns. The
    // product_parent_folder key keeps partner 1's path, and partner 2 still has no key of its own.
    EXPECT_EQ(harness.storedSetting("content_location_partner_3"), chosen.string());
    EXPECT_EQ(harness.storedSetting("product_parent_folder"), defaultOfOne);
    EXPECT_EQ(harness.storedSetting("content_location_partner_2"), std::nullopt);
    EXPECT_EQ(service.getContentLocationRequestPartner(), PartnerId{3});

    // The requests to choose a folder name their partner.
    ASSERT_TRUE(harness.settle());
    harness.events().clear();
    service.requestContentLocation(PartnerId{2});
    EXPECT_EQ(service.getContentLocationRequestPartner(), PartnerId{2});
    // The partner is replaced by the next request, so after these two calls only partner 1 is left
    // to be read, while both events are still delivered in order.
    service.requestContentLocationWithScan(PartnerId{3});
    service.requestScanAllMissingOwnedProducts(PartnerId{1});
    EXPECT_EQ(service.getContentLocationRequestPartner(), PartnerId{1});
    service.requestDownloadLocation();
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().names(), ElementsAre("RequestContentLocation", "RequestContentLocationWithScan",
                                                      "RequestScanAllMissingOwnedProducts", "RequestDownloadLocation"));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

} // namespace
} // namespace tovlin::test
