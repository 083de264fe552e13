#pragma once

#include <chrono>
#include <string>

namespace velk::backend {

/** The sign-in of one user: the tokens issued by the identity service and the client they were
    issued to. A plain value, owned by whoever holds it; it lives only in memory. */
struct TokenData {
    using TimePoint = std::chrono::steady_clock::time_point;

    std::string accessToken;     ///< sent as the bearer token of authenticated requests
    TimePoint accessTokenExpiry; ///< the access token has expired once the steady clock is later
    std::string refreshToken;    ///< obtains new tokens and ends the sign-in
    TimePoint refreshTokenExpiry;
    std::string clientId; ///< the OAuth client the tokens were issued to

    friend bool operator==(const TokenData&, const TokenData&) = default;
};

} // namespace velk::backend
