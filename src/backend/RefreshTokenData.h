#pragma once

#include <string>

namespace velk::backend {

/** A refresh token with the client id it was issued to: the input of a refresh and what the
    refresh-token callback hands on after every grant. A plain value; the token is a secret. */
struct RefreshTokenData {
    std::string refreshToken;
    std::string clientId;

    friend bool operator==(const RefreshTokenData&, const RefreshTokenData&) = default;
};

} // namespace velk::backend
