// Sign-in by code and with a refresh token, sign-out, partner redirects, the stored token, and
// the set-up once a user is signed in.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/service/SettingsKeys.h"
#include "model/events/Events.h"

#include <algorithm>

namespace velk::model::details::service {

void CoreService::ignoreRedirect(quarn::debug::RepeatedLineLimiter IgnoredRedirectWarnings::*kind,
                                 std::string_view why)
{
    if (m_ignoredRedirects)
        ((*m_ignoredRedirects).*kind).add(why);
}

std::optional<ProductsService::SignInChallenge> CoreService::beginSignIn()
{
    auto pending = makePendingSignIn();
    QUARN_CHECK(pending.has_value());
    if (!pending)
        return std::nullopt;
    ProductsService::SignInChallenge challenge{pending->state, pkceChallenge(pending->codeVerifier)};
    // The latest sign-in wins: a redirect of an earlier one no longer matches.
    m_pendingSignIn = std::move(pending);
    return challenge;
}

void CoreService::signIn(ApiClient::AuthorizationData data, const std::optional<std::string>& partnerHint,
                         const std::optional<std::string>& state)
{
    if (!m_taskThread || !m_apiClient)
        return;
    if (m_refreshTokenData) {
        // A second sign-in while signed in is refused.
        QUARN_CHECK(false);
        return;
    }
    // Only the redirect of the sign-in begun here is acted on. Any other (a stranger's code, a
    // forged or stale redirect) is ignored: it neither signs in nor uses up the sign-in under way.
    if (!m_pendingSignIn) {
        ignoreRedirect(&IgnoredRedirectWarnings::withoutSignIn, "Sign-in redirect ignored: no sign-in was begun here");
        return;
    }
    if (!state) {
        ignoreRedirect(&IgnoredRedirectWarnings::withoutState, "Sign-in redirect ignored: it carries no state");
        return;
    }
    if (*state != m_pendingSignIn->state) {
        ignoreRedirect(&IgnoredRedirectWarnings::ofAnotherSignIn,
                       "Sign-in redirect ignored: its state belongs to no sign-in begun here");
        return;
    }
    data.codeVerifier = std::exchange(m_pendingSignIn, std::nullopt)->codeVerifier;
    m_signInPartnerHint = partnerHint;

    m_taskThread->post(kPrioritySignIn, [self = shared_from_this(), client = m_apiClient,
                                         generation = m_apiClientGeneration, data = std::move(data)]() mutable {
        const bool heldSession = client->isAuthenticated();
        // Success goes on through the client's signed-in and refresh-token callbacks.
        const auto failure = client->authenticate(data);
        if (!failure.has_value())
            return;
        // A code that arrives beside a held session is refused by the client, which keeps it.
        if (heldSession)
            return;
        client->signOut();
        applyForApiClient(std::move(self), generation, [status = *failure](CoreService& service) {
            service.publishRequestFailure(FailedRequest::kSignIn, status);
        });
    });
}

void CoreService::signIn(const ApiClient::RefreshTokenData& data)
{
    if (!m_taskThread || !m_apiClient)
        return;
    if (m_refreshTokenData) {
        // A second sign-in while signed in is refused.
        QUARN_CHECK(false);
        return;
    }
    m_taskThread->post(kPrioritySignIn, [self = shared_from_this(), client = m_apiClient,
                                         generation = m_apiClientGeneration, data]() mutable {
        // Success goes on through the client's signed-in and refresh-token callbacks.
        const auto failure = client->refreshTokens(data);
        if (!failure.has_value())
            return;
        client->signOut();
        applyForApiClient(std::move(self), generation, [status = *failure](CoreService& service) {
            service.m_isSignInResolved = true;
            service.advanceStartup();
            // Why it failed stays for the user's note: a session the backend refused, or no answer.
            service.publishRequestFailure(FailedRequest::kStoredSignIn, status);
        });
    });
}

void CoreService::signInWithStoredRefreshToken()
{
    if (m_settingsFile) {
        auto refreshToken = m_settingsFile->getValue(kSettingRefreshToken).toStdString();
        auto clientId = m_settingsFile->getValue(kSettingClientId).toStdString();
        if (!refreshToken.empty() && !clientId.empty()) {
            signIn(ApiClient::RefreshTokenData{std::move(refreshToken), std::move(clientId)});
            return;
        }
    }
    m_isSignInResolved = true;
    advanceStartup();
}

void CoreService::signOut()
{
    if (!m_taskThread || !m_apiClient)
        return;
    if (!m_refreshTokenData) {
        QUARN_CHECK(false);
        return;
    }
    cancelAllProductTasks();
    m_taskThread->post(kPrioritySignIn, [self = shared_from_this(), client = m_apiClient,
                                         generation = m_apiClientGeneration]() mutable {
        if (client->isAuthenticated()) {
            // The client drops its tokens before the logout is sent, then reports the sign-out
            // through its callback, whatever the identity service answered.
            const auto error = client->signOut();
            QUARN_CHECK(!error.has_value());
            return;
        }
        // Without tokens the client reports nothing: end the sign-in here.
        applyForApiClient(std::move(self), generation, [](CoreService& service) { service.applyLocalSignOut(); });
    });
}

void CoreService::applyLocalSignOut()
{
    // A start-over since (the client's own sign-out report, for one) has already forgotten the token.
    if (!m_refreshTokenData)
        return;
    applySignedOut();
}

void CoreService::requestSignOut()
{
    if (m_taskThread && m_refreshTokenData)
        broadcastEvent<events::RequestSignOut>();
}

void CoreService::redirectFromPartner(std::string_view partnerAlias, const std::optional<std::string>& state)
{
    // Only the answer to the connection begun here is acted on, once: any local program or web
    // page can hand over a redirect, and each one acted on reads the user record and switches
    // the target partner.
    if (!m_partnerConnectAttempt.state) {
        ignoreRedirect(&IgnoredRedirectWarnings::withoutConnection,
                       "Sign-in redirect ignored: no partner connection was begun here");
        return;
    }
    if (!state) {
        ignoreRedirect(&IgnoredRedirectWarnings::withoutState, "Sign-in redirect ignored: it carries no state");
        return;
    }
    if (*state != *m_partnerConnectAttempt.state) {
        ignoreRedirect(&IgnoredRedirectWarnings::ofAnotherConnection,
                       "Sign-in redirect ignored: its state belongs to no partner connection begun here");
        return;
    }
    // The connect page was opened with the alias of the partner the connection was begun for: a
    // redirect naming another (or none known) is not its answer, and leaves it under way.
    const auto partner = std::find_if(m_availablePartners.begin(), m_availablePartners.end(),
                                      [partnerAlias](const Partner& p) { return p.authAlias == partnerAlias; });
    if (partner == m_availablePartners.end() || partner->id != m_partnerConnectAttempt.partnerId) {
        ignoreRedirect(&IgnoredRedirectWarnings::ofAnotherPartner,
                       "Sign-in redirect ignored: it names another partner than the connection begun here");
        return;
    }
    m_partnerConnectAttempt.state.reset();
    const PartnerId id = partner->id;
    // The accounts may now include the partner's.
    sendUserRecord();
    const auto error = setTargetPartnerId(id, false, DryRun::kNo);
    QUARN_CHECK(!error.has_value());
    broadcastEvent<events::RedirectFromPartner>();
}

void CoreService::persistRefreshTokenProperty()
{
    if (!m_settingsFile)
        return;
    QUARN_CHECK(m_refreshTokenData.has_value());
    if (!m_refreshTokenData)
        return;
    m_settingsFile->setValue(kSettingRefreshToken, juce::String(m_refreshTokenData->refreshToken));
    m_settingsFile->setValue(kSettingClientId, juce::String(m_refreshTokenData->clientId));
    saveSettingsFile();
}

void CoreService::clearRefreshTokenProperty()
{
    if (!m_settingsFile)
        return;
    m_settingsFile->removeValue(kSettingRefreshToken);
    m_settingsFile->removeValue(kSettingClientId);
    saveSettingsFile();
}

void CoreService::performAfterUserSignInSetup()
{
    m_didSetupAfterSignIn = true;
    broadcastEvent<events::DidSignIn>();

    m_isFetchingInitialUserRecord = true;
    updateIsFetchingFromServer();
    if (m_userRecordTimer)
        m_userRecordTimer->fireAndStart(kUserRecordPeriodMs);

    QUARN_CHECK(!m_availablePartners.empty());
    // The first user record comes back later, so the stored selection is known when it chooses
    // the target partner.
    loadSettingsProperties();
}

} // namespace velk::model::details::service
