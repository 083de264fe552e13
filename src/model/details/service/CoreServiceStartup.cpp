// Start-up: resetAndInitialize, the client details, the start-up decision, the backend client's
// callbacks and the clean-up of outdated saved resources.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/events/Events.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

namespace velk::model::details::service {

void CoreService::resetAndInitialize(bool keepRefreshToken, std::function<void()> then)
{
    if (m_isShutDown)
        return;
    m_startOvers.push_back({keepRefreshToken, std::move(then)});
    // One asked for while another waits for its imports runs after it.
    if (m_startOvers.size() == 1)
        beginStartOver();
}

void CoreService::beginStartOver()
{
    const bool keepRefreshToken = m_startOvers.front().keepRefreshToken;
    // Whatever the previous start still has under way belongs to it.
    ++m_startGeneration;
    retireApiClient();

    m_refreshTokenData.reset();
    if (!keepRefreshToken)
        clearRefreshTokenProperty();
    // A partner connection begun in the session that ends is not answered in the next one.
    m_partnerConnectAttempt.state.reset();

    if (m_userRecordTimer)
        m_userRecordTimer->stopTimer();
    m_userAccounts.clear();
    broadcastEvent<events::UserAccountsChanged>();

    clearRemoteDataForRefresh();

    // An import worker may wait for an asset list that only this thread can give: answer those
    // first, or the wait below would never end.
    abandonAssetRequests(false);
    m_importController.cancelAll();
    // The rest waits until the cancelled imports have stopped (and their ends have reached this
    // thread), without holding the message thread meanwhile. The backend client is retired, so
    // nothing can start an import or a fetch in between.
    const bool waits = m_importController.callWhenIdle([weak = weak_from_this()] {
        if (auto self = weak.lock())
            applyOnMessageThread(std::move(self), [](CoreService& service) { service.finishStartOver(); });
    });
    if (!waits)
        finishStartOver();
}

void CoreService::finishStartOver()
{
    if (m_startOvers.empty()) {
        QUARN_CHECK(!m_startOvers.empty());
        return;
    }
    const bool keepRefreshToken = m_startOvers.front().keepRefreshToken;
    // What the stopped imports asked for in the meantime is of the previous start.
    abandonAssetRequests(false);

    m_fetchingContents.clear();
    m_fetchingContentsOrder.clear();
    updateIsFetchingFromServer();

    m_isSignedIn = false;
    // Without a kept token no sign-in attempt is waited for.
    m_isSignInResolved = !keepRefreshToken;
    m_latestVersion.reset();

    m_isFetchingInitialUserRecord = true;
    m_targetPartnerId.reset();
    m_targetStandsInForStored = false;
    m_pendingTargetPartnerId.reset();
    m_availablePartners.clear();
    m_defaultLocations.contentLocations.clear();

    clearRemoteDataForRefresh();

    if (m_registerCurrentUserId)
        m_registerCurrentUserId({});
    m_didSetupAfterSignIn = false;

    if (m_taskThread) {
        // Equal priorities run in posting order: the client details are asked for first.
        makeClientDetailsRequest();
        makePartnersRequest();
    }
    clearOutdatedResources();

    // `then` may ask for another start-over: it queues behind this one, which ends only now.
    if (auto then = std::move(m_startOvers.front().then))
        then();
    m_startOvers.pop_front();
    if (!m_startOvers.empty())
        beginStartOver();
}

void CoreService::makeClientDetailsRequest()
{
    if (!m_taskThread)
        return;
    m_taskThread->post(kPriorityStartup, [self = shared_from_this(), start = m_startGeneration,
                                          contentHost = m_contentHost, clientId = m_authClientId,
                                          trust = m_trust]() mutable {
        auto details = ApiClient::makeClientAppDetailsRequest(contentHost, clientId, trust);
        applyOnMessageThread(std::move(self), [start, details = std::move(details)](CoreService& service) mutable {
            if (start != service.m_startGeneration)
                return;
            if (!details) {
                service.alertClientDetailsError(details.error());
                return;
            }
            service.setupClientDetails(std::move(*details));
            service.advanceStartup();
        });
    });
}

void CoreService::setupClientDetails(backend::ClientAppDetails details)
{
    auto client = std::make_shared<ApiClient>(details.authBaseUrl, m_contentHost, m_trust, m_networkTimeout);
    ++m_apiClientGeneration;
    setupApiClientCallbacks(*client, m_apiClientGeneration);
    m_apiClient = std::move(client);

    signInWithStoredRefreshToken();

    const auto version = parseSemanticVersion(details.currentVersion);
    if (!version) {
        quarn::debug::logWarn("Client details: the latest version \"{}\" is not a version", details.currentVersion);
        // The backend client stays; the start-up cannot pass until a retry.
        alertClientDetailsError(backend::ErrorStatus::kInvalidResponse);
        return;
    }
    m_latestVersion = LatestVersionInfo{*version, details.mandatoryUpdate, std::move(details.downloadUrl),
                                        std::move(details.changelog)};

    broadcastEvent<events::LatestVersionChanged>();
    if (!isVersionUpToDate())
        broadcastEvent<events::IsVersionUpToDateChanged>();
}

void CoreService::alertClientDetailsError(backend::ErrorStatus status)
{
    quarn::debug::logWarn("Client details request failed: {}", backend::toString(status));
    publishRequestFailure(FailedRequest::kClientDetails, status);
    broadcastEvent<events::DisableSignInPage>();
}

void CoreService::advanceStartup()
{
    if (!m_isSignInResolved || !m_latestVersion || isMandatoryUpdateAvailable() || m_availablePartners.empty())
        return;
    if (!m_isSignedIn) {
        broadcastEvent<events::OpenSignInPage>();
        return;
    }
    if (!m_didSetupAfterSignIn)
        performAfterUserSignInSetup();
}

bool CoreService::isVersionUpToDate() const
{
    return !m_latestVersion || !(m_currentVersion < m_latestVersion->version);
}

bool CoreService::isMandatoryUpdateAvailable() const
{
    return m_latestVersion && m_currentVersion < m_latestVersion->version && m_latestVersion->mandatoryUpdate;
}

std::optional<std::string> CoreService::getAuthUrl() const
{
    if (!m_apiClient)
        return std::nullopt;
    return m_apiClient->getAuthUrl();
}

void CoreService::applySignedIn()
{
    m_isSignInResolved = true;
    m_isSignedIn = true;
    advanceStartup();
}

void CoreService::applySignedOut()
{
    resetAndInitialize(false, [this] { broadcastEvent<events::DidSignOut>(); });
}

void CoreService::applyRefreshToken(ApiClient::RefreshTokenData data)
{
    m_refreshTokenData = std::move(data);
    persistRefreshTokenProperty();
}

void CoreService::clearOutdatedResources()
{
    // Without a usable save directory there is nothing of ours to clear, and the relative name
    // alone would point into the working directory.
    if (!m_saveDirectory)
        return;
    auto thumbnails = util::files::joinPath(util::files::toLongPath(*m_saveDirectory), "thumbnails");
    // Each clean-up begins once the one of the previous start has ended: two removals of one
    // folder must not run at once. The message thread does not wait for either.
    m_outdatedResourcesCleanUp.post(
        [remove = m_removeOutdatedFolder, thumbnails = std::move(thumbnails)] { remove(thumbnails); });
}

} // namespace velk::model::details::service
