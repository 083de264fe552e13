// The partners of the backend, their thumbnails, the target partner and partner connection.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/BackendConversions.h"
#include "model/details/service/PartnerFiles.h"
#include "model/details/service/SettingsKeys.h"
#include "model/events/Events.h"
#include "platform/MessageThreadTimer.h"
#include "platform/PrivateFiles.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace velk::model::details::service {
namespace {

/** How long a cached partner image is used without downloading it again. */
constexpr std::chrono::hours kThumbnailLifetime{168};

// The pointer leads into the given vector, so it holds only until that vector is changed or
// replaced; null when no entry has the id.
const Partner* findPartner(const std::vector<Partner>& partners, PartnerId id)
{
    const auto found = std::find_if(partners.begin(), partners.end(), [id](const Partner& p) { return p.id == id; });
    return found == partners.end() ? nullptr : &*found;
}

} // namespace

void CoreService::makePartnersRequest()
{
    requestPartners(PartnersRequest::kStartUp);
}

// The request blocks on the task thread; its answer is applied on the message thread, where the
// kind decides whether it starts the session or only adds to it.
void CoreService::requestPartners(PartnersRequest kind)
{
    if (!m_taskThread)
        return;
    // Host, trust and generation are copied here, so the task reads none of these members while
    // the message thread may change them.
    m_taskThread->post(kPriorityStartup, [self = shared_from_this(), kind, start = m_startGeneration,
                                          contentHost = m_contentHost, trust = m_trust]() mutable {
        auto answer = ApiClient::getPartnerList(contentHost, trust);
        // Images are fetched before the list is handed over, so the partners are not applied until
        // the thumbnail batch has been gone through.
        if (answer && !answer->partners.empty())
            self->downloadPartnerThumbnails(answer->partners);
        applyOnMessageThread(std::move(self), [kind, start, answer = std::move(answer)](CoreService& service) mutable {
            // An answer to a request made before the start generation changed is dropped; applying
            // it would mix two starts.
            if (start != service.m_startGeneration)
                return;
            if (kind == PartnersRequest::kStartUp)
                service.applyStartUpPartners(std::move(answer));
            else
                service.applyPartnersAgain(std::move(answer));
        });
    });
}

void CoreService::applyStartUpPartners(ApiClient::Result<ApiClient::PartnerList> answer)
{
    // An answer without partners counts as a failure too, reported as an invalid response because
    // the request itself gave no error.
    if (!answer || answer->partners.empty()) {
        // No partner to start with: the start-up waits for a retry.
        alertSetupPartnersFailed(answer ? backend::ErrorStatus::kInvalidResponse : answer.error());
        return;
    }
    // Entries left out hold back only themselves: the start goes on with the others, and a later
    // answer brings them.
    const bool isWhole = answer->dropped.empty();
    if (!isWhole) {
        // The total is rebuilt from both lists: 3 usable and 1 dropped entries are logged as "3 of
        // 4".
        quarn::debug::logWarn("Partners: starting with {} of {}; the list is asked for again in {} minutes",
                              answer->partners.size(), answer->partners.size() + answer->dropped.size(),
                              kPartnersAgainInterval.count());
    }
    setupPartners(std::move(answer->partners));
    if (isWhole) {
        // A timer left by an earlier incomplete answer would otherwise ask again for a list that
        // is already whole.
        if (m_partnersAgainTimer)
            m_partnersAgainTimer->stop();
    } else {
        askForPartnersLater();
    }
}

// Unlike at start-up, a failure here raises no alert: the session already has partners, so it is
// logged and the wait begins anew.
void CoreService::applyPartnersAgain(ApiClient::Result<ApiClient::PartnerList> answer)
{
    if (!answer) {
        quarn::debug::logWarn("Partners asked for again: the request failed: {}", backend::toString(answer.error()));
        askForPartnersLater();
        return;
    }
    // Only the partners are moved out; the dropped entries stay readable for the check that
    // follows.
    mergeLaterPartners(fromBackendPartners(std::move(answer->partners)));
    if (!answer->dropped.empty())
        askForPartnersLater();
}

void CoreService::askForPartnersLater()
{
    // Made once and reused. The callback holds a plain pointer to the service, so the timer must
    // not outlive it.
    if (!m_partnersAgainTimer)
        m_partnersAgainTimer = std::make_unique<platform::MessageThreadTimer>([this] { askForPartnersAgain(); });
    // Remembered so that askForPartnersAgain can tell whether the start this wait belongs to is
    // still the current one.
    m_partnersAgainGeneration = m_startGeneration;
    m_partnersAgainTimer->start(kPartnersAgainInterval);
}

void CoreService::askForPartnersAgain()
{
    // Stopping first makes each wait end in one request at most; a further one needs
    // askForPartnersLater again.
    if (m_partnersAgainTimer)
        m_partnersAgainTimer->stop();
    if (m_partnersAgainGeneration == m_startGeneration)
        requestPartners(PartnersRequest::kAgain);
}

// Builds the new list in the answer's order, then appends the known partners it does not name:
// known A, B and answered C, A give C, A, B. Without a newcomer nothing changes, not even the
// order.
void CoreService::mergeLaterPartners(std::vector<Partner> answered)
{
    std::vector<Partner> merged;
    bool isAnyAdded = false;
    auto locations = currentLocations();
    const juce::File parent(m_defaultContentLocationParent);
    for (auto& partner : answered) {
        // An id named twice in the answer counts once, and its first entry wins.
        if (findPartner(merged, partner.id) != nullptr)
            continue;
        // The session's own entry is kept whole, account included; what the answer says about a
        // known partner is not taken over.
        if (const auto* known = findPartner(m_availablePartners, partner.id)) {
            merged.push_back(*known);
            continue;
        }
        quarn::debug::logInfo("Partners: partner {} joins the list", partner.id.value);
        const auto defaultLocation
            = parent.getChildFile(defaultContentFolderName(partner)).getFullPathName().toStdString();
        // The default has to be recorded before applyLocations runs: a folder that does not exist
        // yet is accepted only when it equals the partner's default.
        m_defaultLocations.contentLocations[partner.id] = defaultLocation;
        auto location = defaultLocation;
        // Before the signed-in set-up every partner has its default; the set-up read the stored ones.
        if (m_didSetupAfterSignIn) {
            // With no stored location the default is used but the partner is noted, so that
            // persistLocationProperties does not write the default as if it had been chosen.
            if (auto stored = storedContentLocation(partner.id))
                location = std::move(*stored);
            else
                m_partnersWithoutContentLocation.insert(partner.id);
        }
        locations.contentLocations[partner.id] = std::move(location);
        // Accounts are kept by partner id apart from the list, so a partner that joins late still
        // gets the one already known for it.
        if (const auto account = m_userAccounts.find(partner.id); account != m_userAccounts.end())
            partner.account = account->second;
        merged.push_back(std::move(partner));
        isAnyAdded = true;
    }
    if (!isAnyAdded)
        return;
    // Known partners the answer does not name stay: nothing the session uses goes away.
    for (const auto& partner : m_availablePartners)
        if (findPartner(merged, partner.id) == nullptr)
            merged.push_back(partner);
    m_availablePartners = std::move(merged);
    // Without validation an unusable folder is marked invalid instead of being refused, and
    // nothing is written to the settings.
    applyLocations(locations, false);
    broadcastEvent<events::AvailablePartnersChanged>();
    // The stored selection's partner is back: it is the target again, as the start would have
    // chosen it.
    if (m_targetStandsInForStored && m_storedSelectedPartnerId) {
        const auto* stored = findPartner(m_availablePartners, PartnerId{*m_storedSelectedPartnerId});
        if (stored != nullptr && stored->account)
            setTargetPartnerId(stored->id, false, DryRun::kNo);
    }
}

// Images still fresh in the cache are registered from disk; partners lacking one go into a single
// batch, whose images are registered and queued for the cache.
void CoreService::downloadPartnerThumbnails(const std::vector<backend::Partner>& partners)
{
    // Task thread: reads only what never changes after construction.
    const auto accepts = [this](std::string bytes, const std::string& url) {
        // Without a registering callback this is false, so no cached file counts as usable.
        return m_registerDataAsFile && m_registerDataAsFile(std::move(bytes), url);
    };
    // More than a test: a file that passes the size and age checks is also registered under its
    // address, so a usable image needs no further step.
    const auto isUsable = [&](const std::optional<std::filesystem::path>& file, const std::string& url) {
        if (!file || util::files::getFileSize(*file) == 0)
            return false;
        const auto written = util::files::getLastWriteTime(*file);
        // With a lifetime of 168 hours, a file written 169 hours ago is downloaded again, and one
        // written 167 hours ago is still used.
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
            // A wide image with the icon's address is the same picture, so the icon's check covers
            // it.
            const bool hasOwnWide = partner.horizontalThumbnailUrl && *partner.horizontalThumbnailUrl != iconUrl;
            // One unusable image sends the whole partner to the download, even when its icon was
            // just registered from the cache.
            if (isUsable(iconFile, iconUrl) && (!hasOwnWide || isUsable(wideFile, *partner.horizontalThumbnailUrl)))
                continue;
            toDownload.push_back(partner);
            // A refused alias or extension caches no file: the bytes are only registered.
            if (partner.horizontalThumbnailUrl && wideFile)
                cacheFiles[*partner.horizontalThumbnailUrl] = *wideFile;
            // Set after the wide image on purpose: when both share an address the icon's file
            // replaces the entry, and that is the file the cache check reads next time.
            if (iconFile)
                cacheFiles[iconUrl] = *iconFile;
        }
    }

    // The callback borrows local variables by reference, so it must not be called after this
    // function returns.
    ApiClient::downloadPartnerThumbnailBatch(
        toDownload,
        [&](std::string_view url, std::optional<std::string> body) {
            // An image that did not arrive is passed over with the same answer as one that did;
            // any cache file for it stays as it was.
            if (!body)
                return true;
            const std::string address(url);
            if (const auto file = cacheFiles.find(address); file != cacheFiles.end()) {
                // The bytes are copied because the body itself is moved into the registration
                // below; the disk write happens on the job queue.
                m_jobQueue->post([path = file->second, bytes = *body] {
                    // A cache file that cannot be written is downloaded again next time.
                    util::files::replaceFileContent(path, bytes, platform::FileAccess::kOwnerOnly);
                });
                // Dropping the entry means an address delivered twice is written to the cache
                // once.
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

    // Defaults are worked out only while there are none; a repeated set-up keeps the locations in
    // use.
    if (m_defaultLocations.contentLocations.empty()) {
        const juce::File parent(m_defaultContentLocationParent);
        for (const auto& partner : m_availablePartners)
            m_defaultLocations.contentLocations[partner.id] =
                parent.getChildFile(defaultContentFolderName(partner)).getFullPathName().toStdString();
        m_defaultLocations.downloadLocation = m_defaultDownloadLocation;
        // Not validated, so the defaults are not saved over locations stored in the settings.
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

// Before a target is set this falls back to the first partner, then to the default id, so callers
// get an id even with an empty list.
PartnerId CoreService::getTargetPartnerId() const
{
    if (m_targetPartnerId)
        return *m_targetPartnerId;
    if (!m_availablePartners.empty())
        return m_availablePartners.front().id;
    return m_defaultPartnerId;
}

// Order of preference: the stored selection if connected, the sign-in hint, the first connected
// partner, the first partner, the default id.
PartnerId CoreService::chooseInitialTargetPartner() const
{
    if (m_storedSelectedPartnerId) {
        const auto* stored = findPartner(m_availablePartners, PartnerId{*m_storedSelectedPartnerId});
        if (stored && stored->account)
            return stored->id;
    }
    if (m_signInPartnerHint) {
        // Unlike the stored selection, a hinted partner is taken without an account.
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

// An empty result means the request was accepted, which includes a change put off until a refresh
// allows it. A dry run gives the verdict and changes nothing.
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
        // Only a dry run asks for an account; a real call also takes a partner that is not
        // connected.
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
    // A stored selection whose partner the answer left out is not replaced by the start's choice.
    m_targetStandsInForStored = startUp && m_storedSelectedPartnerId && m_storedSelectedPartnerId != id.value &&
                                findPartner(m_availablePartners, PartnerId{*m_storedSelectedPartnerId}) == nullptr;
    // Cleared before the search below, so that the new partner's products are not filtered by a
    // group chosen for the old one.
    m_productManager.clearGroupFilter();
    SearchPostActions actions{SearchPostAction::kAnnounceGroupsAndCounters};
    if (startUp)
        actions.set(SearchPostAction::kRefreshAll);
    searchProducts(actions);
    broadcastEvent<events::AvailablePartnersChanged>();
    broadcastEvent<events::TargetPartnerChanged>();
    if (!m_targetStandsInForStored)
        persistSelectedPartner();
    if (startUp)
        broadcastEvent<events::ProductServiceStarted>();
    return std::nullopt;
}

void CoreService::applyPendingTargetPartner()
{
    // The slot is emptied before the call, so a change that has to be put off again can store
    // itself there without being wiped.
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

// Asks the backend for a fresh connect state for the partner; the outcome is an event, with the
// state to be read through getPartnerConnectAttempt.
void CoreService::refreshPartnerConnectInfo(PartnerId id)
{
    if (!m_taskThread || !m_apiClient)
        return;
    if (findPartner(m_availablePartners, id) == nullptr) {
        // No request was made, so the failure carries no status.
        publishRequestFailure(FailedRequest::kPartnerConnect, std::nullopt);
        return;
    }
    // The client is shared with the task, and its generation goes along so the answer can be
    // matched to the client it was asked through.
    m_taskThread->post(kPriorityUserRecord, [self = shared_from_this(), client = m_apiClient,
                                             generation = m_apiClientGeneration, id]() mutable {
        auto answer = client->getConnectState();
        applyForApiClient(std::move(self), generation, [id, answer = std::move(answer)](CoreService& service) mutable {
            if (!answer) {
                // The state of an earlier attempt goes too, so getPartnerConnectAttempt does not
                // offer it after a failure.
                service.m_partnerConnectAttempt.state.reset();
                service.publishRequestFailure(FailedRequest::kPartnerConnect, answer.error());
                return;
            }
            // Stored before the event is sent, as listeners fetch the attempt from the service.
            service.m_partnerConnectAttempt = {id, std::move(answer->state)};
            service.broadcastEvent<events::PartnerAttemptConnect>();
        });
    });
}

std::optional<ProductsService::PartnerConnectAttempt> CoreService::getPartnerConnectAttempt() const
{
    // The state alone tells whether there is an attempt; the partner id may be left from one that
    // was reset.
    if (!m_partnerConnectAttempt.state)
        return std::nullopt;
    return ProductsService::PartnerConnectAttempt{m_partnerConnectAttempt.partnerId, *m_partnerConnectAttempt.state};
}

} // namespace velk::model::details::service
