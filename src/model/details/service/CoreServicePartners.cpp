// The partners of the backend, their thumbnails, the target partner and partner connection.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/BackendConversions.h"
#include "model/details/service/PartnerFiles.h"
#include "model/details/service/SettingsKeys.h"
#include "model/events/Events.h"
#include "platform/PrivateFiles.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

#include <algorithm>
#include <chrono>

namespace velk::model::details::service {
namespace {

/** How long a cached partner image is used without downloading it again. */
constexpr std::chrono::hours kThumbnailLifetime{168};

const Partner* findPartner(const std::vector<Partner>& partners, PartnerId id)
{
    const auto found = std::find_if(partners.begin(), partners.end(), [id](const Partner& p) { return p.id == id; });
    return found == partners.end() ? nullptr : &*found;
}

} // namespace

void CoreService::makePartnersRequest()
{
    if (!m_taskThread)
        return;
    m_taskThread->post(kPriorityStartup, [self = shared_from_this(), start = m_startGeneration,
                                          contentHost = m_contentHost, trust = m_trust]() mutable {
        auto answer = ApiClient::getPartnerList(contentHost, trust);
        // A partner left out of one answer would stay missing until the next start: such an
        // answer fails the start-up like a failed request, which offers the retry.
        const bool isWhole = answer && answer->numDropped == 0 && !answer->partners.empty();
        if (isWhole)
            self->downloadPartnerThumbnails(answer->partners);
        applyOnMessageThread(std::move(self), [start, isWhole, answer = std::move(answer)](CoreService& service) mutable {
            if (start != service.m_startGeneration)
                return;
            if (!isWhole) {
                // A list with unusable partners, or none, is an answer the start-up cannot use.
                service.alertSetupPartnersFailed(answer ? backend::ErrorStatus::kInvalidResponse : answer.error());
                return;
            }
            service.setupPartners(std::move(answer->partners));
        });
    });
}

void CoreService::downloadPartnerThumbnails(const std::vector<backend::Partner>& partners)
{
    // Task thread: reads only what never changes after construction.
    const auto accepts = [this](std::string bytes, const std::string& url) {
        return m_registerDataAsFile && m_registerDataAsFile(std::move(bytes), url);
    };
    const auto isUsable = [&](const std::optional<std::filesystem::path>& file, const std::string& url) {
        if (!file || util::files::getFileSize(*file) == 0)
            return false;
        const auto written = util::files::getLastWriteTime(*file);
        if (!written || *written < std::filesystem::file_time_type::clock::now() - kThumbnailLifetime)
            return false;
        auto bytes = util::files::readFile(*file);
        return bytes && accepts(std::move(*bytes), url);
    };

    std::vector<backend::Partner> toDownload;
    // Address -> cache file. Without a save directory nothing is cached.
    std::unordered_map<std::string, std::filesystem::path> cacheFiles;
    if (!m_saveDirectory) {
        toDownload = partners;
    } else {
        const auto folder = util::files::joinPath(util::files::toLongPath(*m_saveDirectory), "partner_thumbnails");
        platform::makePrivateDirectory(folder);
        for (const auto& partner : partners) {
            const auto& iconUrl = partner.iconThumbnailUrl;
            const auto iconFile = thumbnailCachePath(folder, partner.authAlias, "icon", iconUrl);
            const auto wideFile = thumbnailCachePath(folder, partner.authAlias, "horizontal_icon",
                                                     partner.horizontalThumbnailUrl.value_or(iconUrl));
            const bool hasOwnWide = partner.horizontalThumbnailUrl && *partner.horizontalThumbnailUrl != iconUrl;
            if (isUsable(iconFile, iconUrl) && (!hasOwnWide || isUsable(wideFile, *partner.horizontalThumbnailUrl)))
                continue;
            toDownload.push_back(partner);
            // A refused alias or extension caches no file: the bytes are only registered.
            if (partner.horizontalThumbnailUrl && wideFile)
                cacheFiles[*partner.horizontalThumbnailUrl] = *wideFile;
            if (iconFile)
                cacheFiles[iconUrl] = *iconFile;
        }
    }

    ApiClient::downloadPartnerThumbnailBatch(
        toDownload,
        [&](std::string_view url, std::optional<std::string> body) {
            if (!body)
                return true;
            const std::string address(url);
            if (const auto file = cacheFiles.find(address); file != cacheFiles.end()) {
                m_jobQueue->post([path = file->second, bytes = *body] {
                    // A cache file that cannot be written is downloaded again next time.
                    util::files::replaceFileContent(path, bytes, platform::FileAccess::kOwnerOnly);
                });
                cacheFiles.erase(file);
            }
            accepts(std::move(*body), address);
            return true;
        },
        m_trust);
}

void CoreService::setupPartners(std::vector<backend::Partner> partners)
{
    m_availablePartners = fromBackendPartners(std::move(partners));

    if (m_defaultLocations.contentLocations.empty()) {
        const juce::File parent(m_defaultContentLocationParent);
        for (const auto& partner : m_availablePartners)
            m_defaultLocations.contentLocations[partner.id] =
                parent.getChildFile(defaultContentFolderName(partner)).getFullPathName().toStdString();
        m_defaultLocations.downloadLocation = m_defaultDownloadLocation;
        applyLocations(m_defaultLocations, false);
    }

    broadcastEvent<events::AvailablePartnersChanged>();
    advanceStartup();
}

void CoreService::alertSetupPartnersFailed(backend::ErrorStatus status)
{
    quarn::debug::logWarn("Partners request failed or named no usable partner: {}", backend::toString(status));
    publishRequestFailure(FailedRequest::kPartners, status);
    broadcastEvent<events::DisableSignInPage>();
}

PartnerId CoreService::getTargetPartnerId() const
{
    if (m_targetPartnerId)
        return *m_targetPartnerId;
    if (!m_availablePartners.empty())
        return m_availablePartners.front().id;
    return m_defaultPartnerId;
}

PartnerId CoreService::chooseInitialTargetPartner() const
{
    if (m_storedSelectedPartnerId) {
        const auto* stored = findPartner(m_availablePartners, PartnerId{*m_storedSelectedPartnerId});
        if (stored && stored->account)
            return stored->id;
    }
    if (m_signInPartnerHint) {
        const auto hinted = std::find_if(m_availablePartners.begin(), m_availablePartners.end(),
                                         [this](const Partner& p) { return p.authAlias == *m_signInPartnerHint; });
        if (hinted != m_availablePartners.end())
            return hinted->id;
    }
    const auto connected = std::find_if(m_availablePartners.begin(), m_availablePartners.end(),
                                        [](const Partner& p) { return p.account.has_value(); });
    if (connected != m_availablePartners.end())
        return connected->id;
    if (!m_availablePartners.empty())
        return m_availablePartners.front().id;
    return m_defaultPartnerId;
}

std::optional<ProductsService::SetPartnerError> CoreService::setTargetPartnerId(PartnerId id, bool startUp,
                                                                                DryRun dryRun)
{
    if (m_targetPartnerId == id) {
        // The latest request wins over one still waiting for a full refresh to end.
        if (dryRun == DryRun::kNo)
            m_pendingTargetPartnerId.reset();
        return std::nullopt;
    }
    const auto* partner = findPartner(m_availablePartners, id);
    if (partner == nullptr)
        return ProductsService::SetPartnerError::kPartnerNotFound;
    if (dryRun == DryRun::kYes) {
        if (!partner->account)
            return ProductsService::SetPartnerError::kPartnerNotConnected;
        return std::nullopt;
    }
    if (m_isRefreshingAllProducts) {
        // The refresh cannot be left half done: the change follows when its first page is in.
        m_pendingTargetPartnerId = id;
        return std::nullopt;
    }

    m_pendingTargetPartnerId.reset();
    m_targetPartnerId = id;
    m_productManager.clearGroupFilter();
    SearchPostActions actions{SearchPostAction::kAnnounceGroupsAndCounters};
    if (startUp)
        actions.set(SearchPostAction::kRefreshAll);
    searchProducts(actions);
    broadcastEvent<events::AvailablePartnersChanged>();
    broadcastEvent<events::TargetPartnerChanged>();
    persistSelectedPartner();
    if (startUp)
        broadcastEvent<events::ProductServiceStarted>();
    return std::nullopt;
}

void CoreService::applyPendingTargetPartner()
{
    if (const auto pending = std::exchange(m_pendingTargetPartnerId, std::nullopt))
        setTargetPartnerId(*pending, false, DryRun::kNo);
}

void CoreService::persistSelectedPartner()
{
    if (!m_settingsFile)
        return;
    if (m_targetPartnerId)
        m_settingsFile->setValue(kSettingSelectedPartnerId, juce::var(static_cast<juce::int64>(m_targetPartnerId->value)));
    else
        m_settingsFile->removeValue(kSettingSelectedPartnerId);
    saveSettingsFile();
}

void CoreService::refreshPartnerConnectInfo(PartnerId id)
{
    if (!m_taskThread || !m_apiClient)
        return;
    if (findPartner(m_availablePartners, id) == nullptr) {
        publishRequestFailure(FailedRequest::kPartnerConnect, std::nullopt);
        return;
    }
    m_taskThread->post(kPriorityUserRecord, [self = shared_from_this(), client = m_apiClient,
                                             generation = m_apiClientGeneration, id]() mutable {
        auto answer = client->getConnectState();
        applyForApiClient(std::move(self), generation, [id, answer = std::move(answer)](CoreService& service) mutable {
            if (!answer) {
                service.m_partnerConnectAttempt.state.reset();
                service.publishRequestFailure(FailedRequest::kPartnerConnect, answer.error());
                return;
            }
            service.m_partnerConnectAttempt = {id, std::move(answer->state)};
            service.broadcastEvent<events::PartnerAttemptConnect>();
        });
    });
}

std::optional<ProductsService::PartnerConnectAttempt> CoreService::getPartnerConnectAttempt() const
{
    if (!m_partnerConnectAttempt.state)
        return std::nullopt;
    return ProductsService::PartnerConnectAttempt{m_partnerConnectAttempt.partnerId, *m_partnerConnectAttempt.state};
}

} // namespace velk::model::details::service
