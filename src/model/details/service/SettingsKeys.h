#pragma once

namespace velk::model::details::service {

// Keys of the settings file, exactly as they are stored.

/** The refresh token of the signed-in user (text); written and removed together with the client id. */
inline constexpr const char* kSettingRefreshToken = "refresh_token";
/** The OAuth client id the refresh token was issued to (text). */
inline constexpr const char* kSettingClientId = "client_id";

} // namespace velk::model::details::service
