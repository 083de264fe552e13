#pragma once

#include "backend/RefreshTokenData.h"
#include "localbackend/LocalBackend.h"
#include "model/Identities.h"
#include "model/ProductsService.h"
#include "model/details/service/CoreService.h"
#include "model/details/service/SettingsFile.h"
#include "model/events/EventBroadcaster.h"
#include "model/events/EventSubscriber.h"
#include "support/Gate.h"
#include "support/TestNetworkTimeout.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velk::model::details::service {

/** What the service tests reach inside the service: the user-record timer, the backend client,
    the download queue (filled by the product tasks) and the job queue. Message thread. */
class CoreServiceTestAccess {
public:
    [[nodiscard]] static CoreService::UserRecordTimer* userRecordTimer(CoreService& core)
    {
        return core.m_userRecordTimer.get();
    }
    /** The current backend client; use it only while nothing else does (the task thread held). */
    [[nodiscard]] static backend::ApiClient* apiClient(CoreService& core) { return core.m_apiClient.get(); }
    [[nodiscard]] static std::vector<ProductId>& downloadQueue(CoreService& core) { return core.m_downloadQueue; }
    [[nodiscard]] static ProductManager& productManager(CoreService& core) { return core.m_productManager; }
    /** The scan cache the scans of the find queue share (made by the first scan job). */
    [[nodiscard]] static std::shared_ptr<ScanCache>& scanCache(CoreService& core) { return core.m_scanCache; }
    /** The cancel flag a task's job polls. */
    [[nodiscard]] static std::shared_ptr<velk::concurrency::CancelFlag> cancelFlag(CoreService& core, ProductId id)
    {
        const auto task = core.m_productTasks.find(id);
        return task == core.m_productTasks.end() ? nullptr : task->second.cancelFlag;
    }
    /** The import controller (its flow is pinned by the settings; tests switch it here). */
    [[nodiscard]] static ImportController& importController(CoreService& core) { return core.m_importController; }
    [[nodiscard]] static std::optional<SearchAllTaskRecord>& searchAllTask(CoreService& core) { return core.m_searchAllTask; }
    /** Shortens (or lengthens) one step of the waits between an import's attempts at a request. */
    static void setImportRetryWaitStep(CoreService& core, std::chrono::milliseconds step)
    {
        core.m_importRetryWaitStep = step;
    }
    /** Replaces the volume query of the dry runs. */
    static void setVolumeQuery(CoreService& core, std::function<VolumeOperationDetail(const std::string&)> query)
    {
        core.m_volumeQuery = std::move(query);
    }
    /** Replaces the version marker's write of a location (second) below its install root
        (first); it runs on the products cache writer. */
    static void setVersionMarkerWrite(
        CoreService& core,
        std::function<std::optional<ProductVersionFileError>(std::string_view, std::string_view, ProductId,
                                                             SemanticVersion, InstallVersionTaskType)>
            write)
    {
        core.m_markVersionFile = std::move(write);
    }
    /** Told each fraction an install's unzip of an archive reports, on the import thread, before
        it goes on; set before the import is asked for. */
    static void setUnzipProgressHook(CoreService& core,
                                     std::function<void(ProductId, const std::string& archive, double)> hook)
    {
        core.m_unzipProgressHook = std::move(hook);
    }
    /** Runs on the products cache writer just before a removal deletes the folders it left
        empty; set before the removal is asked for. */
    static void setEmptiedFolderRemovalHook(CoreService& core, std::function<void()> hook)
    {
        core.m_emptiedFolderRemovalHook = std::move(hook);
    }
    /** Replaces the settings file's write (it runs on the products cache writer). */
    static void setSettingsFileWrite(
        CoreService& core,
        std::function<bool(const juce::PropertiesFile::Options&, const juce::StringPairArray&)> write)
    {
        core.m_writeSettingsFile = std::move(write);
    }
    /** The service's own write of the settings file. */
    static bool writeSettingsFile(const juce::PropertiesFile::Options& options, const juce::StringPairArray& properties)
    {
        return service::writeSettingsFile(options, properties);
    }
    /** Saves the settings file as every change does: when something is unsaved, or the last save
        failed. */
    static void saveSettingsFile(CoreService& core) { core.saveSettingsFile(); }
    /** Replaces the removal of the outdated resources' folder (it runs on a thread of its own). */
    static void setOutdatedFolderRemoval(CoreService& core, std::function<void(const std::filesystem::path&)> remove)
    {
        core.m_removeOutdatedFolder = std::move(remove);
    }
    /** Posts a task to the task thread without waiting for it. */
    static void postToTaskThread(CoreService& core, TaskPriority priority, std::function<void()> task)
    {
        core.m_taskThread->post(priority, std::move(task));
    }
    /** Blocks until the job queue has run everything posted to it so far. */
    static void waitForJobQueue(CoreService& core);
    /** Runs the job on the job queue, after the jobs posted before it. */
    static void postToJobQueue(CoreService& core, std::function<void()> job) { core.m_jobQueue->post(std::move(job)); }
    /** How many version-marker writes (and removals from markers) were handed to the writer. */
    static std::uint64_t markerWritesPosted(const CoreService& core) { return core.m_markerWrites->lastPosted(); }
    /** Shortens (or lengthens) the time one slice of catalogue work may take; zero makes every
        slice add a single product. */
    static void setSliceBudget(CoreService& core, std::chrono::steady_clock::duration budget)
    {
        core.m_sliceBudget = budget;
        core.m_sliceTimer.reset();
    }
    /** The step of a sign-out or start-over that forgets the catalogue. */
    static void clearRemoteData(CoreService& core) { core.clearRemoteDataForRefresh(); }
    /** Whether sliced work (catalogue pages, version records, the cache tree) waits for a tick, or
        a read of the products cache file for the message thread. */
    static bool hasPendingSlices(const CoreService& core)
    {
        return (core.m_sliceTimer && !core.m_sliceTimer->isIdle()) || core.m_productsCacheReads > 0;
    }
    /** Runs the job on the products cache writer, before the writes and reads posted after it. */
    static void postToProductsCacheWriter(CoreService& core, std::function<void()> job)
    {
        core.m_productsCacheWriter.post(std::move(job));
    }
    /** Products cache trees handed to the writer so far. */
    static std::uint64_t productsCacheWritesPosted(const CoreService& core) { return core.m_productsCacheWritesPosted; }
    /** Runs what the products cache's debounce runs once changes have stopped. */
    static void runDebouncedProductsCacheSave(CoreService& core) { core.saveProductCacheIfChanged(); }
    /** Reads of the products cache file that have not come back to the message thread. */
    static int productsCacheReads(const CoreService& core) { return core.m_productsCacheReads; }
    /** Waits until the products cache write under way, if any, has ended. */
    static void waitForProductsCacheWrite(CoreService& core) { core.waitForProductsCacheWrite(); }
    /** Asks for a products cache save, as a change of a saved record does once changes stop. */
    static void saveProductsCache(CoreService& core) { core.saveProductCacheToDisk(); }
    /** The products in the cache tree being made, or nothing when none is. */
    static std::optional<std::size_t> productsCacheTreeProgress(const CoreService& core)
    {
        return core.m_productsCacheSnapshot ? std::optional(core.m_productsCacheSnapshot->next) : std::nullopt;
    }
    /** Runs the partners timer's tick now: the partners are asked for again unless a start-over
        came in between. */
    static void askForPartnersAgain(CoreService& core) { core.askForPartnersAgain(); }
    /** Whether the partners are to be asked for again later. */
    static bool isAskingForPartnersAgain(const CoreService& core)
    {
        return core.m_partnersAgainTimer && core.m_partnersAgainTimer->isRunning();
    }
    /** Waits for the cache writes posted so far, leaving a tree being made alone. */
    static void waitForProductsCacheWriter(CoreService& core) { core.m_productsCacheWriter.waitForPostedJobs(); }
};

} // namespace velk::model::details::service

namespace tovlin::test {

/** How long a harness wait pumps the message loop before the test fails instead of hanging. A
    guard against deadlocks, not a measure: under the address or thread sanitizer on a loaded
    machine a sign-in and start-over can take most of 20 s, so the guard is longer there. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kServiceWaitTimeout{60};
#else
inline constexpr std::chrono::seconds kServiceWaitTimeout{20};
#endif

/** One event as a listener received it. */
struct RecordedEvent {
    std::string name;
    std::optional<velk::model::ProductId> productId; ///< for the events that concern one product

    friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

/** Listens to every event type of the catalogue and records each delivery in order. Message
    thread. */
class EventRecorder {
public:
    explicit EventRecorder(velk::model::events::EventBroadcaster& bus);

    [[nodiscard]] const std::vector<RecordedEvent>& events() const noexcept { return m_events; }
    /** The names of the events in delivery order. */
    [[nodiscard]] std::vector<std::string> names() const;
    [[nodiscard]] std::size_t count(std::string_view name) const;
    [[nodiscard]] std::size_t size() const noexcept { return m_events.size(); }
    void clear() { m_events.clear(); }

private:
    velk::model::events::EventSubscriber m_subscriber;
    std::vector<RecordedEvent> m_events;
};

/** The local backend of a service test: the program's options, with few server threads. */
[[nodiscard]] inline velk::localbackend::LocalBackendOptions serviceBackendOptions()
{
    velk::localbackend::LocalBackendOptions options;
    options.serverThreads = 8;
    return options;
}

/** What a harness sets up before it makes the service. */
struct ServiceHarnessOptions {
    /** Eight server threads: the service keeps few connections open at a time (each kept-alive
        one holds a thread), and a small pool starts and stops faster than the program's 32. */
    velk::localbackend::LocalBackendOptions backend = serviceBackendOptions();
    /** The running application's version text. */
    std::string appVersion = "1.0.0";
    /** The settings file holds a refresh token that the backend issued to an earlier sign-in. */
    bool storedSignIn = false;
    /** The save directory text; by default a folder below the harness's temporary directory. */
    std::optional<std::string> saveDirectory;
    /** Without: the service gets three empty callbacks. */
    bool withCallbacks = true;
    /** Keys and values written to the settings file before the service is made. */
    std::vector<std::pair<std::string, std::string>> storedSettings;
    /** Called with the settings file's path after the stored settings are written, before the
        service is made: what an earlier run left beside the file. */
    std::function<void(const std::filesystem::path&)> beforeService;
    /** The settings' network time-out; without: one no wait of a test reaches (held requests
        stay under way until released). */
    std::optional<std::chrono::milliseconds> networkTimeout;
    /** The parent of the default content locations; by default a folder below the harness's
        temporary directory (a later harness over the same folders passes the earlier one's). */
    std::optional<std::filesystem::path> contentParent;
};

/** Options of a harness whose settings file holds a refresh token the backend issued. */
[[nodiscard]] inline ServiceHarnessOptions withStoredSignIn()
{
    ServiceHarnessOptions options;
    options.storedSignIn = true;
    return options;
}

/** The product service driven through its facade with no user interface: the test's thread is the
    message thread, the service runs its real task thread and job queue against a local backend
    over TLS (trusted through its CA file), in temporary save, content, download and settings
    folders. Every event is recorded in delivery order, and every failed internal check is
    captured from the log.

    Waits pump the message loop with a time-out, so a deadlock fails the test. Destruction
    destroys the facade and pumps until the service itself is gone. */
class ServiceHarness {
public:
    using ProductsService = velk::model::ProductsService;
    using CoreService = velk::model::details::service::CoreService;
    using LocalBackend = velk::localbackend::LocalBackend;

    explicit ServiceHarness(ServiceHarnessOptions options = {});
    ~ServiceHarness();
    ServiceHarness(const ServiceHarness&) = delete;
    ServiceHarness& operator=(const ServiceHarness&) = delete;

    [[nodiscard]] LocalBackend& backend() { return *m_backend; }
    [[nodiscard]] ProductsService& service() { return *m_service; }
    [[nodiscard]] CoreService& core() { return m_service->getCoreService(); }
    [[nodiscard]] EventRecorder& events() { return m_events; }
    [[nodiscard]] const EventRecorder& events() const { return m_events; }
    [[nodiscard]] TestLogger& log() { return m_log; }
    [[nodiscard]] velk::model::events::EventBroadcaster& bus() { return m_bus; }

    /** The expressions of the failed internal checks logged so far, in order. */
    [[nodiscard]] std::vector<std::string> failedChecks() const;

    /** Pumps the message loop until the predicate holds; false after the time-out. */
    bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kServiceWaitTimeout);
    /** Pumps until `count` events of that name have been delivered. */
    bool waitForEvent(std::string_view name, std::size_t count = 1);
    /** Blocks (without pumping) until the service's task thread has run everything posted to it
        so far. The results are then on their way to the message thread. */
    void waitForTaskThread();
    /** Waits for the task thread, then pumps until every message posted so far has been handled
        and the bus has delivered every pending event. */
    bool settle();

    /** With a stored sign-in: starts the service and waits until the signed-in start-up is
        through (the first user record applied, the first page of the catalogue in or failed, and
        what that page asked for in too). */
    bool startSignedIn();
    /** Pumps until nothing is fetched from the server any more, then settles. */
    bool waitUntilIdle();
    /** The browser's part of a sign-in by code: begins the sign-in, has the identity service
        authorise it with the challenge, and hands the redirect's code and state to the service.
        The challenge used, or nothing when the identity service refused. */
    std::optional<ProductsService::SignInChallenge> signInWithCode(const std::optional<std::string>& partnerHint = {});

    /** Destroys the facade and pumps until the service itself has been released; false when it
        is still alive after the time-out. */
    bool destroyService();
    /** Destroys the facade and returns without pumping: the service goes when its last holder
        lets go of it. The test then waits for that itself. */
    void destroyFacade() { m_service.reset(); }
    /** Whether the service object still exists (some closure may hold it after the facade). */
    [[nodiscard]] bool isServiceAlive() const { return !m_core.expired(); }

    /** The value of a key as the settings file on disk holds it now. */
    [[nodiscard]] std::optional<std::string> storedSetting(const std::string& key) const;
    /** Where the settings file lies. */
    [[nodiscard]] std::filesystem::path settingsFile() const;
    /** How many requests the local backend received for the path (any method). */
    [[nodiscard]] std::size_t requestCount(const std::string& path) const;

    [[nodiscard]] const std::filesystem::path& directory() const { return m_directory.path(); }
    [[nodiscard]] std::filesystem::path saveDirectory() const { return m_directory.path() / "save"; }
    /** The parent of the default content locations the service was given. */
    [[nodiscard]] std::filesystem::path contentParent() const
    {
        return m_options.contentParent.value_or(m_directory.path() / "content");
    }
    /** This harness's options with its save folder and content parent: a harness made with them
        starts over what this one left on disk. */
    [[nodiscard]] ServiceHarnessOptions nextStartOptions() const
    {
        auto options = m_options;
        options.saveDirectory = m_saveDirectoryText;
        options.contentParent = contentParent();
        return options;
    }

    /** The refresh token and client id written before the service was made, if any. */
    [[nodiscard]] const std::optional<velk::backend::RefreshTokenData>& storedToken() const { return m_storedToken; }

    /** Called on the message thread by the user-id callback with each id, before it returns:
        a test can act exactly between two steps of the service. */
    void setUserIdHook(std::function<void(std::string_view)> hook) { m_userIdHook = std::move(hook); }
    /** The ids the user-id callback received, in order. */
    [[nodiscard]] const std::vector<std::string>& registeredUserIds() const { return m_userIds; }
    /** The names the in-memory-file callback received, in order. */
    [[nodiscard]] std::vector<std::string> registeredFiles() const;
    /** The image addresses the address callback received, in order. */
    [[nodiscard]] std::vector<std::string> registeredUrls() const;
    /** What the release callback received at each drop of the catalogue: the kept addresses. */
    [[nodiscard]] const std::vector<std::vector<std::string>>& releasedUrlCalls() const { return m_releasedUrlCalls; }

private:
    [[nodiscard]] juce::PropertiesFile::Options settingsFileOptions() const;

    ServiceHarnessOptions m_options;
    std::optional<velk::backend::RefreshTokenData> m_storedToken;
    TestLogger m_log;
    TemporaryDirectory m_directory;
    std::unique_ptr<LocalBackend> m_backend;
    velk::model::events::EventBroadcaster m_bus;
    EventRecorder m_events{m_bus};
    std::vector<std::string> m_userIds;
    std::function<void(std::string_view)> m_userIdHook;
    mutable std::mutex m_registeredMutex;
    std::vector<std::string> m_registeredUrls;  // guarded by m_registeredMutex
    std::vector<std::string> m_registeredFiles; // guarded by m_registeredMutex
    std::vector<std::vector<std::string>> m_releasedUrlCalls;
    std::string m_saveDirectoryText;
    std::unique_ptr<ProductsService> m_service;
    std::weak_ptr<CoreService> m_core;
};

/** A test of a service started and signed in (`startSignedIn`) over the local backend the options
    give: the set-up most service tests share. */
template <ServiceHarnessOptions (*kOptions)()>
class SignedInServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_harness.startSignedIn()); }

    ServiceHarness m_harness{kOptions()};
};

/** Keeps the service's task thread busy with one task until released, so that what is posted in
    the meantime waits behind it. Made on the message thread; the task is posted from a helper
    thread, since posting it waits for it. */
class TaskThreadBlocker {
public:
    explicit TaskThreadBlocker(velk::model::details::service::CoreService& core);
    ~TaskThreadBlocker();
    TaskThreadBlocker(const TaskThreadBlocker&) = delete;
    TaskThreadBlocker& operator=(const TaskThreadBlocker&) = delete;

    /** Lets the task end; the work queued behind it runs. */
    void release();

private:
    Gate m_entered;
    Gate m_release;
    std::thread m_thread;
};

} // namespace tovlin::test
