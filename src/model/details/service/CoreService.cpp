#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/Enumerations.h"
#include "model/details/Product.h"
#include "model/details/service/SettingsFile.h"
#include "model/events/Events.h"
#include "platform/PrivateFiles.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

#include <atomic>
#include <chrono>
#include <future>

namespace velk::model::details::service {

CoreService::CoreService(gsl::not_null<ProductsService*> service,
                         gsl::not_null<events::EventBroadcaster*> broadcaster,
                         const Settings& settings,
                         std::function<void(std::string_view)> registerCurrentUserId,
                         std::function<bool(std::string)> registerUrlResource,
                         std::function<bool(std::string&&, const std::string&)> registerDataAsFile,
                         std::function<void(std::vector<std::string>)> releaseUrlResources)
    : m_defaultPartnerId(settings.defaultPartnerId)
    , m_defaultContentLocationParent(settings.contentLocationParentPath)
    , m_defaultDownloadLocation(settings.downloadLocationParentPath)
    , m_platform(settings.platform)
    , m_platformVersion(settings.platformVersion)
    , m_version(settings.version)
    , m_hash(settings.hash)
    , m_removeOutdatedFolder([](const std::filesystem::path& folder) { util::files::removeAll(folder); })
    , m_authClientId(settings.authClientId)
    , m_contentHost(settings.contentHost)
    , m_trust(settings.trust)
    , m_networkTimeout(settings.networkTimeout)
    , m_service(service)
    , m_eventBroadcaster(broadcaster)
    , m_volumeQuery([](const std::string& path) { return util::files::getVolumeDetail(juce::File(path)); })
    , m_settingsFileOptions(settings.propertiesFileOptions)
    , m_settingsFile(openSettingsFile(settings.propertiesFileOptions))
    , m_registerCurrentUserId(std::move(registerCurrentUserId))
    , m_registerUrlResource(std::move(registerUrlResource))
    , m_registerDataAsFile(std::move(registerDataAsFile))
    , m_releaseUrlResources(std::move(releaseUrlResources))
    , m_userRecordTimer(std::make_unique<UserRecordTimer>([this] { sendUserRecord(); }))
    , m_debouncer(std::make_unique<util::events::Debouncer>(std::chrono::milliseconds(500), [this] {
        // The debouncer's own thread: the save runs on the message thread.
        if (auto self = weak_from_this().lock())
            applyOnMessageThread(std::move(self), [](CoreService& core) { core.saveProductCacheIfChanged(); });
    }))
    , m_taskThread(std::make_unique<concurrency::TaskPriorityQueueThread>())
    , m_jobQueue(std::make_unique<concurrency::TaskQueueThread>())
    , m_markerReadQueue(std::make_unique<concurrency::TaskQueueThread>())
{
    m_writeSettingsFile = [](const juce::PropertiesFile::Options& options, const juce::StringPairArray& properties) {
        return writeSettingsFile(options, properties);
    };
    QUARN_CHECK(m_registerCurrentUserId != nullptr);
    QUARN_CHECK(m_registerUrlResource != nullptr);
    QUARN_CHECK(m_registerDataAsFile != nullptr);

    const auto version = parseSemanticVersion(settings.version);
    QUARN_CHECK(version.has_value());
    m_currentVersion = version.value_or(SemanticVersion{});

    // The folder is created even when its text is refused, but only a valid text is used. It
    // holds the user's products and install locations: the user's only, as the settings are.
    const std::string saveDirectory(settings.saveDirectory);
    const bool isSaveDirSanitized = util::files::isValidDirectoryPath(saveDirectory);
    QUARN_CHECK(isSaveDirSanitized);
    const bool isValidSaveDir
        = platform::makePrivateDirectory(util::files::utf8ToWidePath(saveDirectory)) && isSaveDirSanitized;
    QUARN_CHECK(isValidSaveDir);
    if (isValidSaveDir)
        m_saveDirectory = saveDirectory;
    // A save that a crash cut short left its temporary file; no save of this service runs yet.
    if (const auto cacheFile = productsCachePath())
        util::files::removeLeftoverTemporaryFiles(util::files::utf8ToWidePath(cacheFile->getFullPathName().toStdString()));

    m_productManager.setOrderBy(ProductOrderBy{ProductSortableParameter::kReleaseDate, true});
    setupCallbacks();
}

CoreService::~CoreService()
{
    clearCallbacks();
    // Work that must not be lost: the workers would drop what still waits.
    saveSettingsFileAtTheEnd();
    waitForProductsCacheWrite();
    m_outdatedResourcesCleanUp.waitForPostedJobs();
}

void CoreService::shutdown()
{
    if (m_isShutDown)
        return;
    cancelAllProductTasks();
    m_isShutDown = true;

    abandonAssetRequests(true);
    // No import worker runs or waits for the task thread afterwards.
    m_importController.cancelAll();
    m_importController.waitUntilIdle();

    // Pending closures are dropped, a running one finishes first; the backend client goes only
    // after the closures that use it.
    m_userRecordTimer.reset();
    m_partnersAgainTimer.reset();
    m_sliceTimer.reset();
    m_debouncer.reset();
    // A change whose delayed save had not run yet, or whose tree was still being made, is
    // written now.
    if (m_productsCacheSavePending) {
        if (const auto path = productsCachePath()) {
            m_productsCacheSnapshot = ProductsCacheSnapshot{makeSavedInfoRoot(), 0, *path};
            m_productsCacheChangedDuringSnapshot = false;
        }
    }
    waitForProductsCacheWrite();
    {
        // Workers still waiting for a task of it see their wait end as a failure.
        std::unique_ptr<concurrency::TaskPriorityQueueThread> taskThread;
        {
            const std::lock_guard lock(m_taskThreadMutex);
            taskThread = std::move(m_taskThread);
        }
    }
    // An import run whose product was cancelled before it started downloading is not waited for
    // above and may still be in a callback: from here on no callback reaches the service, and none
    // holds it once this returns, so the last reference stays on this thread.
    if (m_importLink)
        m_importLink->close();
    m_jobQueue.reset();
    m_markerReadQueue.reset();
    retireApiClient();

    // No download runs any more: every leftover archive can go.
    removeAllDownloadArchives();

    // What is still unsaved, or failed to save, reaches the disk before the file is let go.
    saveSettingsFileAtTheEnd();
    m_settingsFile.reset();

    // Now, not whenever the last holder lets go of the service.
    m_ignoredRedirects.reset();
}

void CoreService::setupCallbacks()
{
    m_productManager.setOnProductChanged([this](std::optional<ProductId> productId) {
        broadcastEvent<events::ProductExclusiveStatusCountersChanged>();
        broadcastEvent<events::ProductActionsEnabledChanged>();
        if (productId)
            broadcastEvent<events::ProductExistChanged>(*productId);
        searchAgainOnceFilteredSetFills();
    });
    m_productManager.setOnVersionsNeeded(
        [this](std::vector<ProductVersionId> versionIds) { fetchProductVersions(versionIds, {}, false); });
    // A product the list's status filter no longer keeps leaves the list and the selection; one
    // it keeps now joins the list.
    m_productManager.setOnProductLeftList([this](ProductId productId) {
        if (m_selection.erase(productId) != 0) {
            broadcastEvent<events::ProductSelectionChanged>(productId);
            broadcastEvent<events::SelectionChanged>();
        }
    });
    m_productManager.setOnSearchListChanged([this] { broadcastEvent<events::ProductsListChanged>(); });
    // Without a save directory there is no products cache to keep.
    if (m_saveDirectory)
        m_productManager.setOnSavedInfoChanged([this] {
            m_productsCacheSavePending = true;
            // A tree that has begun taking records may miss this change.
            if (m_productsCacheSnapshot && m_productsCacheSnapshot->next > 0)
                m_productsCacheChangedDuringSnapshot = true;
            if (m_debouncer)
                m_debouncer->trigger();
        });

    // The import controller's callbacks stay for the service's life: its setters wait until no
    // import runs, so they are never exchanged later. They fire on import threads, possibly while
    // the service is being destroyed, so they only ever post with a reference they could take.
    m_importController.setOnImportStart([this](ProductId productId, ImportState) {
        if (auto self = weak_from_this().lock())
            applyOnMessageThread(std::move(self), [productId](CoreService& service) { service.applyImportStart(productId); });
    });
    m_importController.setOnImportProgress([this](ProductId productId, ImportState) {
        if (auto self = weak_from_this().lock())
            applyOnMessageThread(std::move(self),
                                 [productId](CoreService& service) { service.applyImportProgress(productId); });
    });
    m_importController.setOnImportEnd([this](ProductId productId, ImportState state) {
        if (auto self = weak_from_this().lock())
            applyOnMessageThread(std::move(self), [productId, state = std::move(state)](CoreService& service) {
                service.applyImportEnd(productId, state);
            });
    });
}

void CoreService::setupApiClientCallbacks(ApiClient& client, std::uint64_t generation)
{
    const std::weak_ptr<CoreService> weakSelf = weak_from_this();
    const auto forward = [weakSelf, generation](auto apply) {
        if (auto self = weakSelf.lock())
            applyForApiClient(std::move(self), generation, std::move(apply));
    };
    // A grant fires the signed-in callback (when no tokens were held) and then the refresh-token
    // callback, one right after the other on the requesting thread. Both reach the message thread
    // in one step, the token first: posted apart, a listener of the sign-in could run in between
    // and find a session without its refresh token.
    auto isSignInPending = std::make_shared<std::atomic<bool>>(false);
    client.setSignedInCallback([isSignInPending] { isSignInPending->store(true); });
    client.setSignedOutCallback([forward] { forward([](CoreService& service) { service.applySignedOut(); }); });
    client.setRefreshTokenCallback([forward, isSignInPending](const ApiClient::RefreshTokenData& data) {
        forward([data, isSignedIn = isSignInPending->exchange(false)](CoreService& service) {
            service.applyRefreshToken(data);
            if (isSignedIn)
                service.applySignedIn();
        });
    });
}

void CoreService::clearCallbacks()
{
    m_productManager.setOnProductChanged({});
    m_productManager.setOnVersionsNeeded({});
    m_productManager.setOnProductLeftList({});
    m_productManager.setOnSearchListChanged({});
    m_productManager.setOnSavedInfoChanged({});
    if (m_apiClient) {
        m_apiClient->setSignedInCallback({});
        m_apiClient->setSignedOutCallback({});
        m_apiClient->setRefreshTokenCallback({});
    }
}

void CoreService::retireApiClient()
{
    // Closures still holding the client keep it alive; the new generation makes whatever they
    // report stale.
    ++m_apiClientGeneration;
    m_apiClient.reset();
}

void CoreService::applyImportProgress(ProductId productId)
{
    if (m_productManager.getProduct(productId) == nullptr)
        return;
    broadcastEvent<events::CurrentImportProgressChanged>();
    broadcastEvent<events::ProductImportProgressUpdate>(productId);
}

void CoreService::abandonAssetRequests(bool closeFiling)
{
    // Destroying an unanswered request answers it with nothing, outside the lock.
    AssetWaiters filed;
    {
        const std::lock_guard lock(m_contentsMutex);
        if (m_handedOverAssetsRequests)
            filed = std::exchange(*m_handedOverAssetsRequests, {});
        if (closeFiling)
            m_handedOverAssetsRequests.reset();
    }
    m_pendingAssetsRequests.clear();
}

void CoreService::cancelAllProductTasks()
{
    // Cancelling changes the table.
    std::vector<ProductId> ids;
    ids.reserve(m_productTasks.size());
    for (const auto& [id, task] : m_productTasks)
        ids.push_back(id);
    for (const auto id : ids)
        cancelProductTask(id);
}

bool CoreService::performSyncApiClientTask(TaskPriority priority, std::function<void()> task)
{
    // The hand-over is a state both sides share, so neither depends on the other's stack: the
    // closure keeps the promise, and a closure destroyed unrun breaks it, which ends the wait.
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    {
        const std::lock_guard lock(m_taskThreadMutex);
        if (!m_taskThread)
            return false;
        m_taskThread->post(priority, [task = std::move(task), done = std::move(done)] {
            task();
            done->set_value();
        });
    }
    try {
        ran.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

std::uint64_t CoreService::countMultipleSelectionRequests(const std::unordered_set<ProductId>& products,
                                                          const std::function<bool(ProductId)>& filter) const
{
    std::uint64_t count = 0;
    for (const auto productId : products) {
        if (filter && !filter(productId))
            continue;
        const auto* product = m_productManager.getProduct(productId);
        if (product == nullptr)
            continue;
        // One backend request per package of the version to fetch.
        if (const auto packages = m_productManager.getVersionPackageIds(product->data().targetVersionId))
            count += packages->size();
    }
    return count;
}

void CoreService::setupApiClientBatch(std::uint64_t count)
{
    QUARN_CHECK(!m_isPerformingApiClientBatch);
    if (count < 2 || !m_taskThread || !m_apiClient)
        return;
    m_isPerformingApiClientBatch = true;
    m_taskThread->post(kPriorityUserRecord, [client = m_apiClient] { client->enableKeepAlive(); });
}

void CoreService::resetApiClientBatch()
{
    if (!m_isPerformingApiClientBatch)
        return;
    m_isPerformingApiClientBatch = false;
    if (!m_taskThread || !m_apiClient)
        return;
    m_taskThread->post(kPriorityBatchEnd, [client = m_apiClient] {
        const bool didCloseCorrectly = client->disableKeepAlive(true);
        QUARN_CHECK(didCloseCorrectly);
    });
}

void CoreService::updateIsFetchingFromServer()
{
    const bool isFetching = m_searchPagesInSlices > 0 || m_isRefreshingAllProducts || m_isFetchingProductsNewSearch ||
                            m_isFetchingProductsNextPage || m_isFetchingProductVersions ||
                            !m_fetchingOwnedPartners.empty() || !m_fetchingContents.empty() ||
                            !m_findQueue.empty() || m_installMarkerReads > 0 || m_isFetchingInitialUserRecord ||
                            isSearchAllTaskPending();
    if (isFetching == m_isFetchingFromServer)
        return;
    m_isFetchingFromServer = isFetching;
    broadcastEvent<events::IsFetchingFromServerChanged>();
}

void CoreService::publishRequestFailure(FailedRequest request, std::optional<backend::ErrorStatus> status)
{
    const auto cause = status ? failureCauseOf(*status) : std::nullopt;
    m_requestFailureCauses[static_cast<std::size_t>(request)] = cause.value_or(DownloadFailureCause::kUnknown);
    switch (request) {
    case FailedRequest::kClientDetails:
        broadcastEvent<events::LatestVersionRequestFailed>();
        return;
    case FailedRequest::kPartners:
        broadcastEvent<events::AvailablePartnersRetrievalFailed>();
        return;
    case FailedRequest::kPartnerConnect:
        broadcastEvent<events::PartnerConnectFailed>();
        return;
    case FailedRequest::kUserRecord:
        broadcastEvent<events::UserDataRetrievalFailed>();
        return;
    case FailedRequest::kProducts:
        broadcastEvent<events::ProductsRequestFailed>();
        return;
    case FailedRequest::kSignIn:
        broadcastEvent<events::AuthorizationSignInFailed>();
        return;
    case FailedRequest::kStoredSignIn:
        broadcastEvent<events::RefreshTokenSignInFailed>();
        return;
    }
    QUARN_CHECK(false);
}

} // namespace velk::model::details::service
