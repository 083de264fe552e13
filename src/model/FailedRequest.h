#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::model {

/** The backend requests whose failure the service announces, each with its own event; the
    service keeps why the last one of each kind failed. */
enum class FailedRequest : std::uint8_t {
    kClientDetails = 0,  ///< `LatestVersionRequestFailed`
    kPartners = 1,       ///< `AvailablePartnersRetrievalFailed`
    kPartnerConnect = 2, ///< `PartnerConnectFailed`
    kUserRecord = 3,     ///< `UserDataRetrievalFailed`
    kProducts = 4,       ///< `ProductsRequestFailed` (a catalogue page, product groups, contents)
    kSignIn = 5,         ///< `AuthorizationSignInFailed`
    kStoredSignIn = 6,   ///< `RefreshTokenSignInFailed` (the sign-in with the stored session)
};

/** How many kinds `FailedRequest` has. */
inline constexpr std::size_t kFailedRequestKinds = 7;

} // namespace velk::model
