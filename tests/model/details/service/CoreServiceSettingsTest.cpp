#include "model/details/service/ServiceHarness.h"

#include "model/details/service/SettingsFile.h"
#include "support/ChildProcess.h"
#include "support/EnforcedPermissions.h"
#include "support/FileMode.h"
#include "support/Gate.h"
#include "support/JuceEnvironment.h"
#include "util/files/FileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tovlin::test {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::model::ImportFlow;
using velk::model::PartnerId;
using velk::model::details::service::CoreServiceTestAccess;

TEST(CoreServiceSettingsTest, StoredSettingsAreReadByTheirKeysAfterSignIn)
{
    TemporaryDirectory folders;
    const auto first = folders.path() / "first";
    const auto second = folders.path() / "second";
    const auto downloads = folders.path() / "downloads";
    for (const auto& folder : {first, second, downloads})
        fs::create_directory(folder);

    ServiceHarnessOptions options;
    options.storedSignIn = true;
    options.storedSettings = {
        {"product_parent_folder", first.string()},
        {"content_location_partner_2", second.string()},
        {"temporary_download_ouput_folder", downloads.string()},
        {"selected_partner_id", "2"},
        {"download_process", "1"},
        {"concurrent_downloads", "8"},
        {"show_non_featured_updates", "1"},
        {"ignore_file_size_mismatch", "0"},
        {"install_location_confirmation", "0"},
    };
    ServiceHarness harness(std::move(options));
    auto& service = harness.service();
    // Before the sign-in the construction's values hold.
    EXPECT_TRUE(service.getInstallLocationConfirmation());
    EXPECT_FALSE(service.getShowNonFeaturedUpdates());
    ASSERT_TRUE(harness.startSignedIn());

    const auto& locations = service.getContentLocations();
    ASSERT_EQ(locations.size(), 3u);
    EXPECT_EQ(locations.at(PartnerId{1}).location, first.string());
    EXPECT_EQ(locations.at(PartnerId{2}).location, second.string());
    EXPECT_EQ(locations.at(PartnerId{3}).location, (harness.directory() / "content" / "Bluefield Store").string());
    EXPECT_EQ(harness.core().getDownloadLocation(), downloads.string());
    EXPECT_EQ(service.getTargetPartnerId(), PartnerId{2});
    // The switches the settings page has no control for take their one value.
    EXPECT_EQ(service.getImportFlow(), ImportFlow::kSequential);
    EXPECT_EQ(service.getDownloadNumConcurrentThreads(), 2);
    EXPECT_TRUE(service.getShowNonFeaturedUpdates());
    EXPECT_TRUE(service.getIgnoreFileSizeMismatch());
    EXPECT_FALSE(service.getInstallLocationConfirmation());
    // Partner 2's location is stored: its first page asks for nothing.
    EXPECT_EQ(harness.events().count("NoContentLocationOnStartup"), 0u);

    // The stored flow asked for nothing the service would change: the key stays as it was.
    const std::vector<std::pair<std::string, std::string>> written{
        {"download_process", "1"},
        {"show_non_featured_updates", "1"},
        {"ignore_file_size_mismatch", "1"},
        {"install_location_confirmation", "0"},
        {"selected_partner_id", "2"},
        {"content_location_partner_2", second.string()},
    };
    for (const auto& [key, value] : written)
        EXPECT_EQ(harness.storedSetting(key), value) << key;
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST(CoreServiceSettingsTest, AnImportFlowOutOfRangeIsReportedAndLeftAlone)
{
    ServiceHarnessOptions options;
    options.storedSignIn = true;
    options.storedSettings = {{"download_process", "7"}, {"selected_partner_id", "none"}};
    ServiceHarness harness(std::move(options));
    ASSERT_TRUE(harness.startSignedIn());
    EXPECT_EQ(harness.service().getImportFlow(), ImportFlow::kSequential);
    EXPECT_EQ(harness.events().count("ImportFlowChanged"), 0u);
    EXPECT_EQ(harness.storedSetting("download_process"), "7");
    // Not a number: no selection, the first partner with an account is chosen.
    EXPECT_EQ(harness.service().getTargetPartnerId(), PartnerId{1});
    EXPECT_THAT(harness.failedChecks(), ElementsAre("importFlow.has_value()"));
}

struct SwitchCase {
    const char* name;
    std::function<void(velk::model::ProductsService&)> change;
    const char* key;
    std::optional<std::string> stored;
    std::vector<std::string> events;
};

TEST(CoreServiceSettingsTest, SwitchesWriteTheirKeysAtOnce)
{
    ServiceHarness harness;
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    const bool countChanges = harness.service().getDownloadNumConcurrentThreads() != 2;

    using Service = velk::model::ProductsService;
    const std::vector<SwitchCase> cases{
        {"confirmation off", [](Service& s) { s.setInstallLocationConfirmation(false); },
         "install_location_confirmation", "0", {"InstallLocationConfirmationChanged"}},
        {"confirmation off again", [](Service& s) { s.setInstallLocationConfirmation(false); },
         "install_location_confirmation", "0", {}},
        {"confirmation on", [](Service& s) { s.setInstallLocationConfirmation(true); },
         "install_location_confirmation", "1", {"InstallLocationConfirmationChanged"}},
        {"non-featured updates", [](Service& s) { s.setShowNonFeaturedUpdates(true); },
         "show_non_featured_updates", "1", {"ShowNonFeaturedUpdatesChanged", "ProductExclusiveStatusCountersChanged"}},
        // The switch tells its value at once; the products follow each switch in turn.
        {"non-featured updates off and on before the products follow",
         [](Service& s) {
             s.setShowNonFeaturedUpdates(false);
             s.setShowNonFeaturedUpdates(true);
         },
         "show_non_featured_updates", "1",
         {"ShowNonFeaturedUpdatesChanged", "ShowNonFeaturedUpdatesChanged", "ProductExclusiveStatusCountersChanged",
          "ProductExclusiveStatusCountersChanged"}},
        {"size mismatches: asking for false switches them on", [](Service& s) { s.setIgnoreFileSizeMismatch(false); },
         "ignore_file_size_mismatch", "1", {"IgnoreFileMismatchChanged", "ProductsListChanged"}},
        {"size mismatches once more", [](Service& s) { s.setIgnoreFileSizeMismatch(true); },
         "ignore_file_size_mismatch", "1", {}},
        {"concurrent flow: stays sequential", [](Service& s) { s.setImportFlow(ImportFlow::kConcurrent); },
         "download_process", std::nullopt, {}},
        {"eight imports: two", [](Service& s) { s.setDownloadNumConcurrentThreads(8); }, "concurrent_downloads",
         countChanges ? std::optional<std::string>("2") : std::nullopt,
         countChanges ? std::vector<std::string>{"ImportNumConcurrentThreadsChanged"} : std::vector<std::string>{}},
        {"eight imports again", [](Service& s) { s.setDownloadNumConcurrentThreads(8); }, "concurrent_downloads",
         countChanges ? std::optional<std::string>("2") : std::nullopt, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        harness.events().clear();
        testCase.change(harness.service());
        // On disk before any event is delivered.
        EXPECT_EQ(harness.storedSetting(testCase.key), testCase.stored);
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(harness.events().names(), testCase.events);
    }
    EXPECT_EQ(harness.service().getImportFlow(), ImportFlow::kSequential);
    EXPECT_EQ(harness.service().getDownloadNumConcurrentThreads(), 2);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

fs::perms modeOf(const fs::path& path)
{
    return fs::status(path).permissions() & fs::perms::mask;
}

// The settings file holds the refresh token: its folder is made for the user alone, and every
// save (a new file each time) leaves the file readable by the user alone.
TEST(CoreServiceSettingsTest, TheSettingsFileAndItsFolderAreTheUsersAlone)
{
    const auto previousMask = ::umask(022);
    {
        ServiceHarness harness;
        const auto file = harness.settingsFile();
        EXPECT_EQ(modeOf(file.parent_path()), fs::perms::owner_all);

        harness.service().setInstallLocationConfirmation(false);
        ASSERT_EQ(harness.storedSetting("install_location_confirmation"), "0"); // the save has landed
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(modeOf(file), fs::perms::owner_read | fs::perms::owner_write);
        harness.service().setInstallLocationConfirmation(true);
        ASSERT_EQ(harness.storedSetting("install_location_confirmation"), "1");
        EXPECT_EQ(modeOf(file), fs::perms::owner_read | fs::perms::owner_write);

        ASSERT_TRUE(harness.destroyService());
        EXPECT_EQ(modeOf(file), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(modeOf(file.parent_path()), fs::perms::owner_all);
    }
    ::umask(previousMask);
}

// Saves write the settings file beside the message thread, each after the ones asked for before:
// while a write is held (a slow disk), the message thread goes on; the values reach the file in
// the order they were set, and the service's end waits for them.
TEST(CoreServiceSettingsTest, SavesAreWrittenBesideTheMessageThreadInTheirOrder)
{
    ServiceHarness harness;
    Gate slowDisk;
    std::atomic<bool> onMessageThread = false;
    std::mutex mutex;
    std::vector<std::string> written; // guarded by mutex
    CoreServiceTestAccess::setSettingsFileWrite(
        harness.core(), [&](const juce::PropertiesFile::Options& options, const juce::StringPairArray& properties) {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                onMessageThread = true;
            slowDisk.wait();
            {
                const std::lock_guard lock(mutex);
                written.push_back(properties["install_location_confirmation"].toStdString());
            }
            return CoreServiceTestAccess::writeSettingsFile(options, properties);
        });
    harness.service().setInstallLocationConfirmation(false);
    harness.service().setInstallLocationConfirmation(true);
    harness.service().setInstallLocationConfirmation(false);
    EXPECT_TRUE(harness.settle());
    {
        const std::lock_guard lock(mutex);
        EXPECT_THAT(written, IsEmpty());
    }
    slowDisk.open();
    ASSERT_TRUE(harness.destroyService());
    EXPECT_FALSE(onMessageThread);
    EXPECT_EQ(written, (std::vector<std::string>{"0", "1", "0"}));
    EXPECT_EQ(harness.storedSetting("install_location_confirmation"), "0");
}

/** The options of a settings file "Tovlin.settings" in the folder, stored as the program stores it. */
juce::PropertiesFile::Options settingsOptionsIn(const fs::path& folder,
                                                juce::PropertiesFile::StorageFormat format = juce::PropertiesFile::storeAsBinary)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tovlin";
    options.filenameSuffix = ".settings";
    options.folderName = juce::String(folder.string());
    options.storageFormat = format;
    return options;
}

/** The names in the folder with their permission bits, sorted. */
std::vector<std::pair<std::string, unsigned>> entriesIn(const fs::path& folder)
{
    std::vector<std::pair<std::string, unsigned>> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.emplace_back(entry.path().filename().string(), fileMode(entry.path()));
    std::sort(entries.begin(), entries.end());
    return entries;
}

/** Saves the values with the service's own save in a process of its own, killed right after the
    step (none: the save runs to its end); the signal that ended it, or nothing when it exited. */
std::optional<int> saveInAProcess(const fs::path& folder, std::optional<velk::util::files::ReplaceStep> killedAfter,
                                  const std::vector<std::string>& values)
{
    std::vector<std::string> arguments{folder.string(),
                                       killedAfter ? std::to_string(static_cast<int>(*killedAfter)) : "none"};
    arguments.insert(arguments.end(), values.begin(), values.end());
    ChildProcess save(TOVLIN_SETTINGS_SAVE_HELPER, std::move(arguments));
    EXPECT_TRUE(save.isRunning());
    const auto status = save.waitForExit(kServiceWaitTimeout);
    EXPECT_TRUE(status.value_or(0) == 0) << save.output();
    return save.endingSignal();
}

// The settings file holds the refresh token: a program killed at any step of a save leaves the
// file the user's alone, holding the old values or the new ones, never a part; a temporary file
// it left is the user's alone too, and the next start removes it.
TEST(CoreServiceSettingsTest, AKillAtEachStepOfASaveLeavesTheOldOrTheNewValuesPrivate)
{
    using velk::util::files::ReplaceStep;
    // Files are made readable by others unless the program says otherwise.
    const ScopedUmask umask(022);
    const struct {
        ReplaceStep killedAfter;
        const char* tokenAfter;
    } cases[] = {
        {ReplaceStep::kCreated, "old"},
        {ReplaceStep::kWritten, "old"},
        {ReplaceStep::kSynced, "old"},
        {ReplaceStep::kRenamed, "new"},
        {ReplaceStep::kFolderSynced, "new"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(static_cast<int>(testCase.killedAfter));
        TemporaryDirectory directory;
        const auto folder = directory.path() / "settings";
        EXPECT_EQ(saveInAProcess(folder, std::nullopt, {"refresh_token=old", "client_id=client"}), std::nullopt);
        EXPECT_EQ(saveInAProcess(folder, testCase.killedAfter, {"refresh_token=new", "client_id=client"}), SIGKILL);

        const auto left = entriesIn(folder);
        for (const auto& [name, mode] : left)
            EXPECT_EQ(mode, 0600u) << name;
        EXPECT_EQ(left.size(), testCase.killedAfter < ReplaceStep::kRenamed ? 2u : 1u) << "a temporary file until the rename";

        // The next start reads what the kill left, and leaves nothing else beside it.
        const auto file = velk::model::details::service::openSettingsFile(settingsOptionsIn(folder));
        EXPECT_EQ(file->getValue("refresh_token").toStdString(), testCase.tokenAfter);
        EXPECT_EQ(file->getValue("client_id").toStdString(), "client");
        EXPECT_THAT(entriesIn(folder), ElementsAre(std::pair<std::string, unsigned>{"Tovlin.settings", 0600u}));
    }
}

// A settings file an earlier version left readable by others is narrowed when the service opens
// it, and the temporary files that saves cut short left beside it (the framework's, readable by
// others and holding the token, and the service's own) are removed.
TEST(CoreServiceSettingsTest, OpeningNarrowsTheFileAndRemovesWhatSavesCutShortLeft)
{
    const ScopedUmask umask(022);
    ServiceHarnessOptions options;
    options.storedSignIn = true;
    options.beforeService = [](const fs::path& file) {
        ASSERT_EQ(fileMode(file), 0644u) << "the framework's save leaves the file readable by others";
        fs::copy_file(file, file.parent_path() / "Tovlin_temp1a2b3c4d.settings");
        fs::copy_file(file, file.parent_path() / "Tovlin_temp9f.settings");
        fs::copy_file(file, file.parent_path() / ".Tovlin.settings.tmp-0123456789abcdef");
        // Named like none of them: kept.
        fs::copy_file(file, file.parent_path() / "Tovlin_tempX.settings");
        fs::create_directory(file.parent_path() / "Tovlin_temp77.settings");
    };
    ServiceHarness harness(std::move(options));
    const auto folder = harness.settingsFile().parent_path();
    EXPECT_THAT(entriesIn(folder),
                ElementsAre(std::pair<std::string, unsigned>{"Tovlin.settings", 0600u},
                            std::pair<std::string, unsigned>{"Tovlin_temp77.settings", 0755u},
                            std::pair<std::string, unsigned>{"Tovlin_tempX.settings", 0644u}));
    EXPECT_EQ(harness.storedSetting("refresh_token"), harness.storedToken()->refreshToken);
}

// What the service writes is the framework's own format, byte for byte, so files of either read
// alike.
TEST(CoreServiceSettingsTest, TheFileIsWrittenInTheFrameworksFormat)
{
    juce::StringPairArray properties;
    properties.set("refresh_token", "token");
    properties.set("product_parent_folder", juce::String::fromUTF8("/home/\xc3\xa9l\xc3\xa8ve/Content"));
    properties.set("empty", "");
    properties.set("xml", "<a b=\"1\"/>");
    for (const auto format : {juce::PropertiesFile::storeAsBinary, juce::PropertiesFile::storeAsCompressedBinary,
                              juce::PropertiesFile::storeAsXML}) {
        SCOPED_TRACE(static_cast<int>(format));
        TemporaryDirectory directory;
        juce::PropertiesFile framework(settingsOptionsIn(directory.path() / "framework", format));
        framework.getAllProperties() = properties;
        framework.setNeedsToBeSaved(true);
        ASSERT_TRUE(framework.save());
        juce::MemoryBlock saved;
        ASSERT_TRUE(framework.getFile().loadFileAsData(saved));
        EXPECT_EQ(velk::model::details::service::settingsFileContent(properties, format),
                  std::string(static_cast<const char*>(saved.getData()), saved.getSize()));

        const auto ours = settingsOptionsIn(directory.path() / "ours", format);
        ASSERT_TRUE(velk::model::details::service::writeSettingsFile(ours, properties));
        juce::PropertiesFile read(ours);
        EXPECT_EQ(read.getAllProperties(), properties);
    }
}

// A save that fails (a full disk) is not dropped: the next save writes the values again, changed
// or not, and so does the service's end.
TEST(CoreServiceSettingsTest, AFailedSaveIsWrittenAgainAtTheNextSaveAndAtTheEnd)
{
    for (const bool atTheEnd : {false, true}) {
        SCOPED_TRACE(atTheEnd ? "the end" : "the next save");
        std::atomic<int> failures = 1;
        ServiceHarness harness;
        harness.service().initialize();
        ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
        CoreServiceTestAccess::setSettingsFileWrite(
            harness.core(), [&failures](const juce::PropertiesFile::Options& options, const juce::StringPairArray& properties) {
                if (failures.fetch_sub(1) > 0)
                    return false;
                return CoreServiceTestAccess::writeSettingsFile(options, properties);
            });
        harness.service().setInstallLocationConfirmation(false);
        ASSERT_EQ(harness.storedSetting("install_location_confirmation"), std::nullopt) << "the save failed";
        EXPECT_TRUE(harness.log().contains("Cannot write the settings file"));
        if (atTheEnd) {
            ASSERT_TRUE(harness.destroyService());
        } else {
            CoreServiceTestAccess::saveSettingsFile(harness.core());
        }
        EXPECT_EQ(harness.storedSetting("install_location_confirmation"), "0");
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

// A settings folder the user can no longer enter (its rights changed behind the program's back)
// fails the save quietly, and neither a setter nor the shutdown that writes the file stops the
// program.
TEST(CoreServiceSettingsTest, AnUnreadableSettingsFolderStopsNeitherASaveNorTheShutdown)
{
    // Every thread the harness starts, the settings file's writer among them, inherits the mode
    // bits' hold.
    ScopedPermissionsEnforced enforced;
    if (!enforced.isEnforced())
        GTEST_SKIP() << "file permissions cannot be enforced for this process";
    ServiceHarness harness;
    const auto folder = harness.settingsFile().parent_path();
    harness.service().setInstallLocationConfirmation(false);
    ASSERT_EQ(harness.storedSetting("install_location_confirmation"), "0");

    fs::permissions(folder, fs::perms::none);
    std::error_code error;
    ASSERT_FALSE(fs::exists(harness.settingsFile(), error));
    ASSERT_EQ(error, std::errc::permission_denied) << "the folder must really be unreadable";
    harness.service().setInstallLocationConfirmation(true);
    EXPECT_TRUE(harness.destroyService());
    fs::permissions(folder, fs::perms::owner_all);
    // Nothing could be written; what was saved before is still there.
    EXPECT_EQ(harness.storedSetting("install_location_confirmation"), "0");
}

// The settings pin the import flow (sequential) and two imports at a time; an import controller
// switched otherwise behind the service's back is put back, saved and announced.
TEST(CoreServiceSettingsTest, APinnedImportSettingChangedBehindTheServiceIsPutBack)
{
    ServiceHarness harness;
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    auto& controller = velk::model::details::service::CoreServiceTestAccess::importController(harness.core());
    controller.setFlow(ImportFlow::kConcurrent);
    controller.setNumConcurrentImports(5);
    harness.events().clear();

    harness.service().setImportFlow(ImportFlow::kConcurrent);
    harness.service().setDownloadNumConcurrentThreads(5);
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().names(), ElementsAre("ImportFlowChanged", "ImportNumConcurrentThreadsChanged"));
    EXPECT_EQ(controller.getFlow(), ImportFlow::kSequential);
    EXPECT_EQ(controller.getNumConcurrentImports(), 2);
    EXPECT_EQ(harness.storedSetting("download_process"), "0");
    EXPECT_EQ(harness.storedSetting("concurrent_downloads"), "2");
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

} // namespace
} // namespace tovlin::test
