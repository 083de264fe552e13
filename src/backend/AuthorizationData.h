#pragma once

#include <string>

namespace velk::backend {

/** What an authorisation-code sign-in hands to the token endpoint. A plain value. */
struct AuthorizationData {
    std::string code;        ///< the authorisation code from the sign-in redirect; required
    std::string clientId;    ///< the application's OAuth client id; required
    std::string redirectUri; ///< the redirect URI the sign-in page was opened with; required
    /** The PKCE verifier, only when the sign-in page was opened with a "code_challenge";
        empty: the exchange carries no "code_verifier". */
    std::string codeVerifier = {};

    friend bool operator==(const AuthorizationData&, const AuthorizationData&) = default;
};

} // namespace velk::backend
