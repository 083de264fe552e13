#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::localbackend {

/** The OAuth client the identity service knows and the lifetimes of what it issues. */
struct IdentityOptions {
    std::string clientId = "tovlin-desktop";
    /** The password of the client's Basic authorisation; empty for the public desktop client,
        which sends the client id followed by ":" and nothing else. */
    std::string clientSecret;
    /** The redirect address the sign-in page accepts (alone or followed by a query). */
    std::string redirectUri = "Korvelando-Tovlin://authentication";
    std::chrono::seconds accessTokenLifetime{300};
    std::chrono::seconds refreshTokenLifetime{1800};
    std::chrono::seconds codeLifetime{120};
};

/** A sign-in as the authorisation page receives it. */
struct AuthorizationRequest {
    std::string clientId;
    std::string redirectUri;
    /** The PKCE challenge; empty when the sign-in carries none. */
    std::string codeChallenge;
    /** "S256" when a challenge is given; no other method is accepted. */
    std::string codeChallengeMethod;
};

/** One grant of tokens. A plain value. */
struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
    /** Lifetimes in seconds, as the answer's "expires_in" and "refresh_expires_in". */
    std::int64_t expiresIn = 0;
    std::int64_t refreshExpiresIn = 0;
    std::string clientId;
    /** The sign-in the tokens belong to; a refresh keeps it, a logout ends it. */
    std::string sessionId;
};

/** The OAuth error kinds the token and logout endpoints answer with. */
enum class OAuthError {
    kInvalidRequest, ///< "invalid_request", 400: a field is missing, repeated or malformed
    kInvalidClient, ///< "invalid_client", 401: client authorisation missing or wrong
    kInvalidGrant, ///< "invalid_grant", 400: unknown, used or expired code or token, PKCE mismatch
    kUnsupportedGrantType, ///< "unsupported_grant_type", 400
};

/** The "error" text of the kind. */
[[nodiscard]] std::string_view toString(OAuthError error) noexcept;
/** The HTTP status the kind is answered with (401 for kInvalidClient, else 400). */
[[nodiscard]] int httpStatus(OAuthError error) noexcept;

/** A refused identity request: the kind and a text for "error_description". */
struct OAuthFailure {
    OAuthError error = OAuthError::kInvalidRequest;
    std::string description;
};

/** A token or logout request: the Basic credentials, when the "Authorization" header carried
    any, and the form fields in the order sent. */
struct IdentityRequest {
    std::optional<std::pair<std::string, std::string>> basicCredentials;
    std::vector<std::pair<std::string, std::string>> form;
};

/** What an access token presented as a bearer token is worth. */
enum class AccessTokenState {
    kValid,
    kUnknown, ///< never issued, or revoked by a logout
    kExpired,
};

/** The local identity service: authorisation codes (with PKCE S256, which the public desktop
    client must use), the authorisation-code and refresh-token grants, logout, and the check of
    bearer tokens.

    Codes are single-use and expire after `codeLifetime`; refresh tokens rotate (a refresh
    retires the token it used); a logout retires every token of its sign-in. Tokens are 256-bit
    random texts (base64url).

    Thread: every method may be called from any thread at any time. */
class IdentityService {
public:
    explicit IdentityService(IdentityOptions options);

    [[nodiscard]] const IdentityOptions& options() const noexcept { return m_options; }

    /** Whether the sign-in accepts the redirect address: the registered one, alone or followed
        by a query ("?" and anything after it). The code's exchange then needs this exact text. */
    [[nodiscard]] bool acceptsRedirectUri(std::string_view redirectUri) const noexcept;

    /** Registers a sign-in and returns its authorisation code. Refused (kInvalidRequest or
        kInvalidClient) for another client id, a redirect address it does not accept, or a challenge whose
        method is not "S256" or whose text is not 43 to 128 base64url characters. Also how a
        test obtains a code without a browser. */
    [[nodiscard]] std::expected<std::string, OAuthFailure> authorize(const AuthorizationRequest& request);

    /** The token endpoint: "grant_type" "authorization_code" (Basic client authorisation
        required; "code", "redirect_uri", and "code_verifier" exactly when the sign-in carried a
        challenge; the public client, without a secret, exchanges only codes of sign-ins that
        carried an S256 challenge) or "refresh_token" ("client_id", "refresh_token"; Basic
        optional, checked when present). */
    [[nodiscard]] std::expected<IssuedTokens, OAuthFailure> grant(const IdentityRequest& request);

    /** The logout endpoint: "client_id" and "refresh_token"; ends that sign-in. */
    [[nodiscard]] std::expected<void, OAuthFailure> logout(const IdentityRequest& request);

    /** Whether a bearer token may be used now. */
    [[nodiscard]] AccessTokenState checkAccessToken(std::string_view token) const;

    /** Issues tokens for a new sign-in without any code (for tests that start signed in). */
    IssuedTokens issueTokens();
    /** Every grant so far, oldest first. */
    [[nodiscard]] std::vector<IssuedTokens> issuedTokens() const;
    /** Makes every access token issued so far count as expired (refresh tokens stay valid). */
    void expireAccessTokens();
    /** Makes every refresh token issued so far count as expired. */
    void expireRefreshTokens();
    /** Lifetimes of the tokens issued from now on (e.g. 1 s to test expiry on the client). */
    void setTokenLifetimes(std::chrono::seconds accessToken, std::chrono::seconds refreshToken);

private:
    using Clock = std::chrono::steady_clock;

    struct Code {
        AuthorizationRequest request;
        Clock::time_point expiry;
    };
    struct Token {
        std::string sessionId;
        std::string clientId;
        Clock::time_point expiry;
    };

    std::expected<IssuedTokens, OAuthFailure> grantCode(const IdentityRequest& request);
    std::expected<IssuedTokens, OAuthFailure> grantRefresh(const IdentityRequest& request);
    std::optional<OAuthFailure> checkBasicCredentials(const IdentityRequest& request, bool required) const;
    /** "client_id" and "refresh_token" of a refresh or logout, after the optional Basic check. */
    std::expected<std::pair<std::string, std::string>, OAuthFailure> refreshFields(
        const IdentityRequest& request) const;
    IssuedTokens issueLocked(const std::string& clientId, const std::string& sessionId); // needs m_mutex
    void endSessionLocked(const std::string& sessionId); // needs m_mutex

    const IdentityOptions m_options;
    mutable std::mutex m_mutex;
    std::chrono::seconds m_accessLifetime; // guarded by m_mutex
    std::chrono::seconds m_refreshLifetime; // guarded by m_mutex
    std::unordered_map<std::string, Code> m_codes; // guarded by m_mutex
    std::unordered_map<std::string, Token> m_accessTokens; // guarded by m_mutex
    std::unordered_map<std::string, Token> m_refreshTokens; // guarded by m_mutex
    std::vector<IssuedTokens> m_history; // guarded by m_mutex
    std::uint64_t m_sessionCounter = 0; // guarded by m_mutex
};

/** Random text of `bytes` random bytes in base64url without padding (OpenSSL's generator). */
[[nodiscard]] std::string randomToken(std::size_t bytes = 32);
/** Base64url without padding of SHA-256 of the text: the S256 challenge of a PKCE verifier. */
[[nodiscard]] std::string pkceChallenge(std::string_view verifier);

} // namespace velk::localbackend
