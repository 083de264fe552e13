#pragma once

#include "backend/TokenData.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velk::backend {

/** The lifetime assumed when the token answer gives no usable one: one year of 31,556,952
    seconds. */
inline constexpr std::chrono::seconds kDefaultTokenLifetime{31'556'952};

/** Seconds taken off every lifetime, so a token is renewed a little before the service drops it. */
inline constexpr std::chrono::seconds kTokenExpiryMargin{6};

/** The longest lifetime taken from an answer (one hundred default years); longer ones are cut to
    it so the expiry arithmetic cannot overflow. */
inline constexpr std::chrono::seconds kMaximumTokenLifetime = 100 * kDefaultTokenLifetime;

/** Reads the identity service's token answer. The body must be a JSON object holding the texts
    "access_token" and "refresh_token" and the keys "expires_in" and "refresh_expires_in"; otherwise
    (not JSON, not an object, a key missing, a token that is not a text) there is no token set.
    When both lifetimes are JSON integers above 0 each expiry is now plus its lifetime (at most
    kMaximumTokenLifetime) less kTokenExpiryMargin; otherwise both are now plus
    kDefaultTokenLifetime less the margin. clientId is the client the caller asked for. Other keys
    are ignored. Any thread; never throws on any body. */
[[nodiscard]] std::optional<TokenData> parseTokenResponse(std::string_view body, std::string clientId,
                                                          TokenData::TimePoint now);

/** The same with now read from the steady clock. */
[[nodiscard]] std::optional<TokenData> parseTokenResponse(std::string_view body, std::string clientId);

} // namespace velk::backend
