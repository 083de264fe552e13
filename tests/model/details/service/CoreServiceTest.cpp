#include "model/details/service/ServiceHarness.h"

#include "model/SemanticVersion.h"
#include "support/JuceEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>


namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::model::details::SemanticVersion;
using velk::model::details::service::CoreServiceTestAccess;
using velk::model::details::service::TaskPriority;

TEST(CoreServiceTest, FetchingEventOnlyWhenTheFlagFlips)
{
    ServiceHarness harness;
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    ASSERT_TRUE(harness.settle());

    // A start-over marks a full refresh and clears it again, twice; clearing the fetch marks
    // between them changes nothing and announces nothing.
    EXPECT_EQ(harness.events().count("IsFetchingFromServerChanged"), 4u);
    EXPECT_FALSE(harness.service().isFetchingFromServer());

    harness.events().clear();
    harness.core().updateIsFetchingFromServer();
    harness.core().updateIsFetchingFromServer();
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().names(), IsEmpty());
}

TEST(CoreServiceTest, CatalogueResetOffTheMessageThreadIsReported)
{
    ServiceHarness harness;
    // The message thread waits meanwhile, so nothing runs alongside.
    std::thread([&] { harness.core().clearRemoteData(true); }).join();
    const std::string onMessageThread = "juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread()";
    EXPECT_THAT(harness.failedChecks(), ElementsAre(onMessageThread, onMessageThread));
}

TEST(CoreServiceTest, ConstructionReportsMissingCallbacksAndAnUnreadableVersion)
{
    ServiceHarnessOptions options;
    options.withCallbacks = false;
    options.appVersion = "one.two";
    ServiceHarness harness(std::move(options));
    EXPECT_THAT(harness.failedChecks(),
                ElementsAre("m_registerCurrentUserId != nullptr", "m_registerUrlResource != nullptr",
                            "m_registerDataAsFile != nullptr", "version.has_value()"));
    EXPECT_EQ(harness.service().getCurrentVersion(), SemanticVersion{});

    // The start-up calls the user-id callback; an empty one is skipped, not called.
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("IsVersionUpToDateChanged"));
    EXPECT_FALSE(harness.service().isVersionUpToDate());
}

TEST(CoreServiceTest, SyncTaskRunsOnTheTaskThreadAndReturnsAfterIt)
{
    ServiceHarness harness;
    std::thread::id taskThread;
    std::atomic<bool> ran = false;
    std::thread::id workerThread;
    bool ranBeforeReturn = false;
    bool handedOver = false;
    std::thread worker([&] {
        workerThread = std::this_thread::get_id();
        handedOver = harness.core().performSyncApiClientTask(TaskPriority{8}, [&] {
            taskThread = std::this_thread::get_id();
            ran = true;
        });
        ranBeforeReturn = ran;
    });
    worker.join();
    EXPECT_TRUE(handedOver);
    EXPECT_TRUE(ranBeforeReturn);
    EXPECT_NE(taskThread, workerThread);
    EXPECT_NE(taskThread, std::this_thread::get_id());
}

// A worker waiting for a task that the task thread drops (the service shuts down while the task
// still waits behind a running one) returns at once with a failure; after the shutdown the call
// fails without waiting.
TEST(CoreServiceTest, ASyncTaskThatTheTaskThreadDropsEndsTheWaitAsAFailure)
{
    ServiceHarness harness;
    auto& core = harness.core();
    TaskThreadBlocker blocker(core);
    std::atomic<bool> ran = false;
    std::promise<bool> handedOver;
    auto result = handedOver.get_future();
    Gate calling;
    std::thread worker([&] {
        calling.open();
        handedOver.set_value(core.performSyncApiClientTask(TaskPriority{8}, [&] { ran = true; }));
        // Only now may the running task end, so the waiting one is dropped, not run.
        blocker.release();
    });
    ASSERT_TRUE(calling.wait(kServiceWaitTimeout));
    // Joins the task thread, which ends once the worker's wait has ended.
    core.shutdown();
    if (result.wait_for(kServiceWaitTimeout) != std::future_status::ready) {
        worker.detach();
        FAIL() << "the wait for a dropped task did not end";
    }
    worker.join();
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(ran);

    std::thread([&] { EXPECT_FALSE(core.performSyncApiClientTask(TaskPriority{8}, [&] { ran = true; })); }).join();
    EXPECT_FALSE(ran);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST(CoreServiceTest, BackendBatchOpensOnlyForTwoOrMoreRequests)
{
    ServiceHarness harness;
    auto& core = harness.core();
    // Before the client details there is no backend client and so no batch.
    core.setupApiClientBatch(5);
    core.resetApiClientBatch();
    core.setupApiClientBatch(5);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());

    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    for (const std::uint64_t count : {0u, 1u}) {
        core.setupApiClientBatch(count);
        core.setupApiClientBatch(count);
    }
    EXPECT_THAT(harness.failedChecks(), IsEmpty());

    core.setupApiClientBatch(2);
    core.setupApiClientBatch(3);
    EXPECT_THAT(harness.failedChecks(), ElementsAre("!m_isPerformingApiClientBatch"));
    core.resetApiClientBatch();
    core.resetApiClientBatch();
    ASSERT_TRUE(harness.settle());
    // No request ran on a kept connection, so closing it sends nothing and succeeds.
    EXPECT_THAT(harness.failedChecks(), ElementsAre("!m_isPerformingApiClientBatch"));
    EXPECT_EQ(core.countMultipleSelectionRequests({velk::model::ProductId{42}}, {}), 0u);
}

TEST(CoreServiceTest, StartRemovesTheOutdatedThumbnailsFolder)
{
    ServiceHarness harness;
    const auto thumbnails = harness.saveDirectory() / "thumbnails";
    std::filesystem::create_directories(thumbnails / "old");
    std::ofstream(thumbnails / "old" / "a.png") << "png";
    std::ofstream(harness.saveDirectory() / "keep.txt") << "kept";

    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    // The service waits for its clean-up when it goes.
    ASSERT_TRUE(harness.destroyService());
    EXPECT_FALSE(std::filesystem::exists(thumbnails));
    EXPECT_TRUE(std::filesystem::exists(harness.saveDirectory() / "keep.txt"));
}

// A start-over while the previous start's clean-up still runs: the new clean-up begins only once
// the previous one has ended (two removals of one folder never run at once), and the message
// thread waits for neither.
TEST(CoreServiceTest, CleanUpsOfOutdatedResourcesRunOneAfterTheOther)
{
    // Declared before the harness: the service's last clean-up may still be ending when the
    // test's checks are done, and the service waits for it when it goes.
    struct Removals {
        std::mutex mutex;
        int calls = 0;   // guarded by mutex
        int running = 0; // guarded by mutex
        int most = 0;    // guarded by mutex
        Gate firstMayEnd;
    } removals;
    ServiceHarness harness;
    CoreServiceTestAccess::setOutdatedFolderRemoval(harness.core(), [&removals](const std::filesystem::path&) {
        int call = 0;
        {
            const std::lock_guard lock(removals.mutex);
            call = ++removals.calls;
            removals.most = std::max(removals.most, ++removals.running);
        }
        // The first one is still running when the start-over comes; one running alongside it
        // lets it end, so that the message thread is not held for ever either.
        if (call == 1)
            removals.firstMayEnd.wait(kServiceWaitTimeout);
        else
            removals.firstMayEnd.open();
        const std::lock_guard lock(removals.mutex);
        --removals.running;
    });

    harness.service().initialize();
    harness.service().retryInitialize();
    removals.firstMayEnd.open();
    ASSERT_TRUE(harness.waitFor([&] {
        const std::lock_guard lock(removals.mutex);
        return removals.calls == 2 && removals.running == 0;
    }));
    const std::lock_guard lock(removals.mutex);
    EXPECT_EQ(removals.most, 1);
}

/** Runs in a working directory of its own and goes back to the previous one when it ends. */
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& path) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

TEST(CoreServiceTest, WithoutAValidSaveDirectoryNothingIsCleared)
{
    TemporaryDirectory workingDirectory;
    std::filesystem::create_directories(workingDirectory.path() / "thumbnails");
    const WorkingDirectory inside(workingDirectory.path());

    ServiceHarnessOptions options;
    // Creatable, but not a valid folder name where the program runs.
    options.saveDirectory = (workingDirectory.path() / "bad:name").string();
    ServiceHarness harness(std::move(options));
    EXPECT_THAT(harness.failedChecks(), ElementsAre("isSaveDirSanitized", "isValidSaveDir"));

    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    ASSERT_TRUE(harness.destroyService());
    EXPECT_TRUE(std::filesystem::exists(workingDirectory.path() / "thumbnails"));
}

} // namespace
} // namespace tovlin::test
