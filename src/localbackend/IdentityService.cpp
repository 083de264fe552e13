/*
 * Answers the sign-in, token and logout steps of an OAuth client from tables held in memory. A
 * sign-in leaves a code in one table; exchanging that code moves its session into the access and
 * refresh token tables, and a refresh or logout finds the session through the refresh token.
 * Refusals travel back as OAuthFailure values. Client credentials and form fields are checked
 * before the lock is taken, while each lookup and the change that follows it share one hold of
 * m_mutex. Helpers ending in Locked rely on the caller holding it.
 */
#include "localbackend/IdentityService.h"

#include "localbackend/detail/Encoding.h"
#include "util/Expected.h"
#include "util/text/Base64.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <random>

namespace velk::localbackend {
namespace {

/** Compares secrets in time independent of where they differ. */
bool equalSecrets(std::string_view a, std::string_view b) noexcept
{
    // The size test has to come first: CRYPTO_memcmp reads a.size() bytes from both sides and
    // would run past a shorter b.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Serves for verifiers and challenges alike. An S256 challenge just meets the lower bound: 32
// digest bytes encode to 43 base64url characters.
bool isPkceText(std::string_view text) noexcept
{
    return text.size() >= 43 && text.size() <= 128 && std::ranges::all_of(text, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~';
    });
}

OAuthFailure fail(OAuthError error, std::string description)
{
    return OAuthFailure{error, std::move(description)};
}

/** The single value of a form field; a repeated field is an error, a missing one gives none. */
std::expected<std::optional<std::string>, OAuthFailure> field(const IdentityRequest& request, std::string_view name)
{
    // Stays unset until the name is met, so "code=" gives an empty text while a form without
    // "code" gives none.
    std::optional<std::string> value;
    for (const auto& [key, text] : request.form) {
        if (key != name)
            continue;
        // Tests presence, not content: "code=&code=x" is refused too, although the first value is
        // empty.
        if (value)
            return std::unexpected(fail(OAuthError::kInvalidRequest, "repeated parameter " + std::string(name)));
        value = text;
    }
    return value;
}

/** A field that must be present and not empty. */
std::expected<std::string, OAuthFailure> requiredField(const IdentityRequest& request, std::string_view name)
{
    std::optional<std::string> value = VELK_TRY(field(request, name));
    if (!value || value->empty())
        return std::unexpected(fail(OAuthError::kInvalidRequest, "missing parameter " + std::string(name)));
    return std::move(*value);
}

} // namespace

std::string_view toString(OAuthError error) noexcept
{
    switch (error) {
    case OAuthError::kInvalidRequest:
        return "invalid_request";
    case OAuthError::kInvalidClient:
        return "invalid_client";
    case OAuthError::kInvalidGrant:
        return "invalid_grant";
    case OAuthError::kUnsupportedGrantType:
        return "unsupported_grant_type";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "invalid_request";
}

int httpStatus(OAuthError error) noexcept
{
    return error == OAuthError::kInvalidClient ? 401 : 400;
}

std::string randomToken(std::size_t bytes)
{
    // The default 32 bytes give 256 random bits and a text of 43 characters.
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
        // OpenSSL's generator does not fail once seeded; should it, use the system's source.
        std::random_device device;
        // Each call yields an unsigned int, of which the cast keeps the low eight bits.
        for (char& byte : raw)
            byte = static_cast<char>(device());
    }
    return util::text::base64UrlEncode(raw);
}

// A failed digest gives an empty text. grantCode then refuses the verifier, because the stored
// challenge it compares with has at least 43 characters.
std::string pkceChallenge(std::string_view verifier)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return util::text::base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// The lifetimes are read from m_options because the parameter has already been moved from; this
// relies on m_options being declared before them. They are separate copies so that
// setTokenLifetimes can change them while m_options stays constant.
IdentityService::IdentityService(IdentityOptions options)
    : m_options(std::move(options))
    , m_accessLifetime(m_options.accessTokenLifetime)
    , m_refreshLifetime(m_options.refreshTokenLifetime)
{
}

bool IdentityService::acceptsRedirectUri(std::string_view redirectUri) const noexcept
{
    const std::string_view registered = m_options.redirectUri;
    return redirectUri.starts_with(registered)
        && (redirectUri.size() == registered.size() || redirectUri[registered.size()] == '?');
}

std::expected<std::string, OAuthFailure> IdentityService::authorize(const AuthorizationRequest& request)
{
    if (request.clientId != m_options.clientId)
        return std::unexpected(fail(OAuthError::kInvalidClient, "unknown client"));
    if (!acceptsRedirectUri(request.redirectUri))
        return std::unexpected(fail(OAuthError::kInvalidRequest, "redirect_uri is not registered for the client"));
    // Either field alone counts as an attempt at PKCE: a method without a challenge fails the text
    // check below, and a challenge without a method fails the method check. A stored code
    // therefore has both or neither.
    if (!request.codeChallenge.empty() || !request.codeChallengeMethod.empty()) {
        if (request.codeChallengeMethod != "S256")
            return std::unexpected(fail(OAuthError::kInvalidRequest, "code_challenge_method must be S256"));
        if (!isPkceText(request.codeChallenge))
            return std::unexpected(fail(OAuthError::kInvalidRequest, "malformed code_challenge"));
    }
    std::string code = randomToken();
    const std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    // Codes nobody exchanged are dropped only here, at the next successful sign-in. grantCode must
    // thus test the expiry itself.
    std::erase_if(m_codes, [now](const auto& entry) { return entry.second.expiry < now; });
    m_codes.emplace(code, Code{request, now + m_options.codeLifetime});
    return code;
}

// An empty result means the request may go on. Credentials that were sent are compared even when
// they are optional, so wrong ones are refused where none would pass. It reads only constant
// options and needs no lock.
std::optional<OAuthFailure> IdentityService::checkBasicCredentials(const IdentityRequest& request, bool required) const
{
    if (!request.basicCredentials)
        return required ? std::optional(fail(OAuthError::kInvalidClient, "client authentication required"))
                        : std::nullopt;
    const auto& [id, secret] = *request.basicCredentials;
    if (!equalSecrets(id, m_options.clientId) || !equalSecrets(secret, m_options.clientSecret))
        return fail(OAuthError::kInvalidClient, "client authentication failed");
    return std::nullopt;
}

std::expected<IssuedTokens, OAuthFailure> IdentityService::grant(const IdentityRequest& request)
{
    const std::string grantType = VELK_TRY(requiredField(request, "grant_type"));
    if (grantType == "authorization_code")
        return grantCode(request);
    if (grantType == "refresh_token")
        return grantRefresh(request);
    return std::unexpected(fail(OAuthError::kUnsupportedGrantType, "unsupported grant_type " + grantType));
}

std::expected<IssuedTokens, OAuthFailure> IdentityService::grantCode(const IdentityRequest& request)
{
    // Refusals from here to the client_id check happen before the code is looked up, so they leave
    // it usable; once it is found below, any refusal costs the code.
    if (auto refused = checkBasicCredentials(request, true))
        return std::unexpected(*refused);
    const std::string code = VELK_TRY(requiredField(request, "code"));
    const std::string redirectUri = VELK_TRY(requiredField(request, "redirect_uri"));
    // Kept optional rather than required, because whether a verifier must be present depends on
    // the stored sign-in. An empty one still counts as present.
    const std::optional<std::string> verifier = VELK_TRY(field(request, "code_verifier"));
    const std::optional<std::string> clientId = VELK_TRY(field(request, "client_id"));
    if (clientId && *clientId != m_options.clientId)
        return std::unexpected(fail(OAuthError::kInvalidClient, "client_id differs from the authenticated client"));

    const std::lock_guard lock(m_mutex);
    const auto found = m_codes.find(code);
    if (found == m_codes.end())
        return std::unexpected(fail(OAuthError::kInvalidGrant, "unknown or used code"));
    // A code is good for one attempt only, whatever its outcome.
    const Code entry = std::move(found->second);
    m_codes.erase(found);
    if (entry.expiry < Clock::now())
        return std::unexpected(fail(OAuthError::kInvalidGrant, "expired code"));
    if (entry.request.clientId != m_options.clientId)
        return std::unexpected(fail(OAuthError::kInvalidGrant, "code issued to another client"));
    // Compared as whole text, so a query accepted at sign-in must be repeated here exactly.
    if (entry.request.redirectUri != redirectUri)
        return std::unexpected(fail(OAuthError::kInvalidGrant, "redirect_uri differs from the sign-in's"));
    if (entry.request.codeChallenge.empty()) {
        // Only PKCE ties a public client's code to the program that asked for it: a code issued
        // without a challenge (a partner connection's, or one obtained elsewhere) is not
        // exchanged for that client.
        if (m_options.clientSecret.empty())
            return std::unexpected(fail(OAuthError::kInvalidGrant, "the sign-in carried no code_challenge"));
        if (verifier)
            return std::unexpected(fail(OAuthError::kInvalidGrant, "code_verifier without a code_challenge"));
    } else {
        if (!verifier)
            return std::unexpected(fail(OAuthError::kInvalidGrant, "missing code_verifier"));
        // The verifier is hashed and compared with the challenge stored at sign-in, which works
        // without decoding because both are unpadded base64url.
        if (!isPkceText(*verifier) || !equalSecrets(pkceChallenge(*verifier), entry.request.codeChallenge))
            return std::unexpected(fail(OAuthError::kInvalidGrant, "code_verifier does not match the challenge"));
    }
    return issueLocked(m_options.clientId, "session-" + std::to_string(++m_sessionCounter));
}

std::expected<IssuedTokens, OAuthFailure> IdentityService::grantRefresh(const IdentityRequest& request)
{
    const auto [clientId, refreshToken] = VELK_TRY(refreshFields(request));
    if (clientId != m_options.clientId)
        return std::unexpected(fail(OAuthError::kInvalidClient, "unknown client"));

    // Finding, retiring and replacing the token under one lock means that of two simultaneous
    // refreshes with the same token only one succeeds; the other finds it gone.
    const std::lock_guard lock(m_mutex);
    const auto found = m_refreshTokens.find(refreshToken);
    if (found == m_refreshTokens.end())
        return std::unexpected(fail(OAuthError::kInvalidGrant, "unknown or retired refresh token"));
    if (found->second.clientId != clientId)
        return std::unexpected(fail(OAuthError::kInvalidGrant, "refresh token issued to another client"));
    if (found->second.expiry < Clock::now()) {
        m_refreshTokens.erase(found);
        return std::unexpected(fail(OAuthError::kInvalidGrant, "expired refresh token"));
    }
    // Copied, because the erase destroys the entry that holds it. Access tokens issued earlier in
    // the session are left to run out by themselves.
    const std::string sessionId = found->second.sessionId;
    m_refreshTokens.erase(found);
    return issueLocked(clientId, sessionId);
}

std::expected<void, OAuthFailure> IdentityService::logout(const IdentityRequest& request)
{
    const auto [clientId, refreshToken] = VELK_TRY(refreshFields(request));
    const std::lock_guard lock(m_mutex);
    const auto found = m_refreshTokens.find(refreshToken);
    if (found == m_refreshTokens.end() || found->second.clientId != clientId)
        return std::unexpected(fail(OAuthError::kInvalidGrant, "unknown refresh token"));
    // The temporary copy is needed: endSessionLocked erases the very entry this text lives in
    // while still comparing against it.
    endSessionLocked(std::string(found->second.sessionId));
    return {};
}

std::expected<std::pair<std::string, std::string>, OAuthFailure> IdentityService::refreshFields(
    const IdentityRequest& request) const
{
    // Basic credentials may be absent here, in which case the client_id field alone names the
    // client.
    if (auto refused = checkBasicCredentials(request, false))
        return std::unexpected(*refused);
    std::string clientId = VELK_TRY(requiredField(request, "client_id"));
    std::string refreshToken = VELK_TRY(requiredField(request, "refresh_token"));
    return std::pair(std::move(clientId), std::move(refreshToken));
}

AccessTokenState IdentityService::checkAccessToken(std::string_view token) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_accessTokens.find(std::string(token));
    if (found == m_accessTokens.end())
        return AccessTokenState::kUnknown;
    // An expired token reads as expired only while its entry lasts; after issueLocked has purged
    // it, the answer becomes kUnknown.
    return found->second.expiry < Clock::now() ? AccessTokenState::kExpired : AccessTokenState::kValid;
}

IssuedTokens IdentityService::issueTokens()
{
    const std::lock_guard lock(m_mutex);
    return issueLocked(m_options.clientId, "session-" + std::to_string(++m_sessionCounter));
}

std::vector<IssuedTokens> IdentityService::issuedTokens() const
{
    const std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock. Refreshes and logouts remove nothing from the history,
    // so it also lists retired tokens.
    return m_history;
}

void IdentityService::expireAccessTokens()
{
    const std::lock_guard lock(m_mutex);
    // One second back, because the expiry tests use a strict "<" and a token expiring exactly now
    // would still pass. It is also well inside the minute that issueLocked keeps expired access
    // tokens.
    const auto past = Clock::now() - std::chrono::seconds(1);
    for (auto& [token, entry] : m_accessTokens)
        entry.expiry = past;
}

void IdentityService::expireRefreshTokens()
{
    const std::lock_guard lock(m_mutex);
    const auto past = Clock::now() - std::chrono::seconds(1);
    // The entries stay, so the next refresh is told "expired"; if other tokens are issued first,
    // the purge there removes them and the answer is "unknown or retired".
    for (auto& [token, entry] : m_refreshTokens)
        entry.expiry = past;
}

void IdentityService::setTokenLifetimes(std::chrono::seconds accessToken, std::chrono::seconds refreshToken)
{
    const std::lock_guard lock(m_mutex);
    // Tokens already issued keep their expiry, which was stored as a point in time.
    m_accessLifetime = accessToken;
    m_refreshLifetime = refreshToken;
}

// The caller must hold m_mutex, which is not recursive and so cannot be locked again here. Neither
// argument may refer into the token tables, since the purge could destroy it before it is used.
IssuedTokens IdentityService::issueLocked(const std::string& clientId, const std::string& sessionId)
{
    const auto now = Clock::now();
    // Expired access tokens are kept for a minute so a late request still reads as expired.
    const auto stale = now - std::chrono::minutes(1);
    // Purging happens only when tokens are issued. With a lifetime of 300 s, an access token reads
    // as expired after 300 s and is removed by the first issue later than 360 s.
    std::erase_if(m_accessTokens, [stale](const auto& entry) { return entry.second.expiry < stale; });
    std::erase_if(m_refreshTokens, [now](const auto& entry) { return entry.second.expiry < now; });

    IssuedTokens tokens{
        randomToken(), randomToken(), m_accessLifetime.count(), m_refreshLifetime.count(), clientId, sessionId};
    m_accessTokens.emplace(tokens.accessToken, Token{sessionId, clientId, now + m_accessLifetime});
    m_refreshTokens.emplace(tokens.refreshToken, Token{sessionId, clientId, now + m_refreshLifetime});
    m_history.push_back(tokens);
    return tokens;
}

// Removes the session's tokens from every refresh round, not just the latest pair. The argument
// must not refer into either table, as it is read throughout both passes.
void IdentityService::endSessionLocked(const std::string& sessionId)
{
    std::erase_if(m_accessTokens, [&](const auto& entry) { return entry.second.sessionId == sessionId; });
    std::erase_if(m_refreshTokens, [&](const auto& entry) { return entry.second.sessionId == sessionId; });
}

} // namespace velk::localbackend
