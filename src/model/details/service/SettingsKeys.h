#pragma once

#include "model/Identities.h"

#include <string>

namespace velk::model::details::service {

// Keys of the settings file, exactly as they are stored (misspellings included: stored files
// carry them).

/** The refresh token of the signed-in user (text); written and removed together with the client id. */
inline constexpr const char* kSettingRefreshToken = "refresh_token";
/** The OAuth client id the refresh token was issued to (text). */
inline constexpr const char* kSettingClientId = "client_id";
/** The content location of partner 1, else of the first partner whose location is stored (path). */
inline constexpr const char* kSettingProductParentFolder = "product_parent_folder";
/** Followed by the partner id in decimal: that partner's content location (path). */
inline constexpr const char* kSettingContentLocationPartnerPrefix = "content_location_partner_";
/** The download folder (path). */
inline constexpr const char* kSettingDownloadFolder = "temporary_download_ouput_folder";
/** The selected target partner (64-bit integer; 0 or missing: none). */
inline constexpr const char* kSettingSelectedPartnerId = "selected_partner_id";
/** The import flow (64-bit integer of ImportFlow). */
inline constexpr const char* kSettingImportFlow = "download_process";
/** How many imports run at once (64-bit integer). */
inline constexpr const char* kSettingConcurrentDownloads = "concurrent_downloads";
/** Whether versions not marked featured count as updates (bool). */
inline constexpr const char* kSettingShowNonFeaturedUpdates = "show_non_featured_updates";
/** Whether files of the wrong size count as present (bool). */
inline constexpr const char* kSettingIgnoreFileSizeMismatch = "ignore_file_size_mismatch";
/** Whether a download asks for the install location first (bool). */
inline constexpr const char* kSettingInstallLocationConfirmation = "install_location_confirmation";

/** The key of a partner's content location: the prefix followed by the id as a signed decimal. */
[[nodiscard]] inline std::string contentLocationKey(PartnerId partner)
{
    return kSettingContentLocationPartnerPrefix + std::to_string(partner.value);
}

} // namespace velk::model::details::service
