// Sign-in with a refresh token, the stored token, and the set-up once a user is signed in.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/service/SettingsKeys.h"
#include "model/events/Events.h"

namespace velk::model::details::service {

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
        if (!client->refreshTokens(data).has_value())
            return;
        client->signOut();
        applyForApiClient(std::move(self), generation, [](CoreService& service) {
            service.m_isSignInResolved = true;
            service.advanceStartup();
            service.broadcastEvent<events::RefreshTokenSignInFailed>();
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

void CoreService::persistRefreshTokenProperty()
{
    if (!m_settingsFile)
        return;
    QUARN_CHECK(m_refreshTokenData.has_value());
    if (!m_refreshTokenData)
        return;
    m_settingsFile->setValue(kSettingRefreshToken, juce::String(m_refreshTokenData->refreshToken));
    m_settingsFile->setValue(kSettingClientId, juce::String(m_refreshTokenData->clientId));
    m_settingsFile->saveIfNeeded();
}

void CoreService::performAfterUserSignInSetup()
{
    m_didSetupAfterSignIn = true;
    broadcastEvent<events::DidSignIn>();
    QUARN_CHECK(!m_availablePartners.empty());
}

} // namespace velk::model::details::service
