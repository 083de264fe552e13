// The user record: the accounts linked to the user, sent after sign-in and every 30 minutes.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/events/Events.h"

namespace velk::model::details::service {

// An empty callback is refused here, because the timer has nothing else to run.
CoreService::UserRecordTimer::UserRecordTimer(std::function<void()> callback) : m_callback(std::move(callback))
{
    QUARN_CHECK(m_callback != nullptr);
}

// Stops the timer while `m_callback` still exists: members are destroyed after this body, and a
// tick must not find the callback gone.
CoreService::UserRecordTimer::~UserRecordTimer()
{
    stopTimer();
}

void CoreService::UserRecordTimer::timerCallback()
{
    if (m_callback)
        m_callback();
}

// Runs the callback at once on the caller's thread, then starts the period. With 1800000 ms the
// calls come at 0, 30 and 60 minutes, not first at 30. The timer must be stopped beforehand.
void CoreService::UserRecordTimer::fireAndStart(int periodMs)
{
    QUARN_CHECK(!isTimerRunning());
    timerCallback();
    startTimer(periodMs);
}

void CoreService::sendUserRecord()
{
    if (!m_taskThread || !m_apiClient)
        return;
    // The client, its generation and the request fields are copied here, so the task reads no
    // service members while it fetches; results go back through `applyForApiClient`. The captured
    // reference keeps the service alive until the task hands it on, and moving it out is why the
    // lambda is mutable.
    m_taskThread->post(kPriorityUserRecord, [self = shared_from_this(), client = m_apiClient,
                                             generation = m_apiClientGeneration,
                                             request = ApiClient::UserDataRequest{m_platform, m_platformVersion,
                                                                                  m_version, m_hash}]() mutable {
        if (!client->isAuthenticated()) {
            applyForApiClient(std::move(self), generation, [](CoreService& service) {
                // Only the first record of a sign-in (no target partner yet) ends it.
                if (service.m_targetPartnerId)
                    return;
                service.endInitialUserRecord();
                service.signOut();
            });
            return;
        }
        auto record = client->getUserData(request);
        applyForApiClient(std::move(self), generation, [record = std::move(record)](CoreService& service) mutable {
            if (record)
                service.setupUserAccounts(std::move(*record));
            else
                service.failedUserRecord(false, record.error());
        });
    });
}

// Only valid while the initial fetch is flagged; callers test for a missing target partner first.
void CoreService::endInitialUserRecord()
{
    QUARN_CHECK(m_isFetchingInitialUserRecord);
    m_isFetchingInitialUserRecord = false;
    updateIsFetchingFromServer();
}

void CoreService::setupUserAccounts(backend::UserData&& data)
{
    if (m_registerCurrentUserId)
        m_registerCurrentUserId(data.authUserId);

    m_userAccounts.clear();
    // For a partner id listed twice, `try_emplace` keeps the first email.
    for (auto& account : data.partners)
        m_userAccounts.try_emplace(PartnerId{account.partnerId}, std::move(account.email));
    // Partners absent from the new record lose their account, so none survives from an earlier
    // record.
    for (auto& partner : m_availablePartners) {
        if (const auto found = m_userAccounts.find(partner.id); found != m_userAccounts.end())
            partner.account = found->second;
        else
            partner.account.reset();
    }

    if (!m_targetPartnerId) {
        // The first record of the sign-in: it starts the catalogue.
        endInitialUserRecord();
        setTargetPartnerId(chooseInitialTargetPartner(), true, DryRun::kNo);
    }
    m_isFetchingInitialUserRecord = false;
    updateIsFetchingFromServer();

    // Published last, when the map, the partners' accounts and the target are all updated.
    broadcastEvent<events::UserAccountsChanged>();
    broadcastEvent<events::AvailablePartnersChanged>();
}

// Once a target partner is set, a failure changes no accounts: those of the last good record stay.
// `quiet` holds back only the failure message, not the sign-out.
void CoreService::failedUserRecord(bool quiet, backend::ErrorStatus status)
{
    if (!m_targetPartnerId) {
        // Without the first record nothing can be shown: the sign-in ends.
        endInitialUserRecord();
        signOut();
    }
    if (!quiet)
        publishRequestFailure(FailedRequest::kUserRecord, status);
}

std::optional<std::string> CoreService::getTargetPartnerUserAccount() const
{
    // Without a target there is no key to look up, so this test must precede the dereference
    // below.
    if (m_userAccounts.empty() || !m_targetPartnerId)
        return std::nullopt;
    if (const auto found = m_userAccounts.find(*m_targetPartnerId); found != m_userAccounts.end())
        return found->second;
    return std::nullopt;
}

std::optional<std::string> CoreService::getAccountEmail(PartnerId partner) const
{
    if (const auto found = m_userAccounts.find(partner); found != m_userAccounts.end())
        return found->second;
    return std::nullopt;
}

} // namespace velk::model::details::service
