/*
 * Builds the addresses of the sign-in page and the partner-connection page, and the redirect URI
 * that both carry. The page builders collect their parameters in a map ordered by name; makeQuery
 * encodes and joins them, and appendQueryParameters attaches the result to the authorisation URL.
 * The redirect URI has a query of its own, so its text passes through the encoder twice. The
 * functions keep no state and return new strings.
 */
#include "application/SignInUrls.h"

#include <fmt/format.h>

namespace velk::application {

namespace {

// "?" is encoded although a query may hold it: the local backend's HTTP library (cpp-httplib 0.11)
// refuses a request whose target holds a second "?" (400), and browsers send the address as it is.
constexpr std::string_view kKeptPunctuation = "-._~!$'()*,;:@/";

bool isKept(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
           || kKeptPunctuation.find(static_cast<char>(byte)) != std::string_view::npos;
}

/** The parameters every identity-service page of the program carries. */
QueryParameters authorisationParameters(std::string_view redirectUri, std::string_view hint,
                                        const std::optional<std::string_view>& appCallback)
{
    // buildAuthRedirectUri has already encoded the hint within its own query, and makeQuery later
    // encodes that whole address as one value. The hint "a b" is "a+b" in the inner address and
    // "a%2Bb" in the page's address, so decoding the page's query once gives back the inner
    // address intact.
    return {
        {"client_id", std::string(kAuthClientId)},
        {"kc_idp_hint", std::string(hint)},
        {"redirect_uri", buildAuthRedirectUri(redirectUri, hint, appCallback)},
        {"response_type", "code"},
    };
}

} // namespace

std::string makeAuthRedirectUri()
{
    return fmt::format("{}://authentication", kApplicationIdentifier);
}

std::string encodeQueryComponent(std::string_view text)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char character : text) {
        // Unsigned, because a plain char above 0x7F may be negative, and its shifted value would
        // then index outside the digit table. The two UTF-8 bytes of "é", C3 and A9, become
        // "%C3%A9".
        const auto byte = static_cast<unsigned char>(character);
        if (isKept(byte)) {
            encoded.push_back(character);
        } else if (byte == ' ') {
            encoded.push_back('+');
        } else {
            encoded.push_back('%');
            encoded.push_back(kHexDigits[byte >> 4]);
            encoded.push_back(kHexDigits[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string makeQuery(const QueryParameters& parameters)
{
    std::string query;
    for (const auto& [name, value] : parameters) {
        // Each pair adds at least its "=", even with an empty name and value, so the query is
        // empty only before the first pair.
        if (!query.empty())
            query.push_back('&');
        query += encodeQueryComponent(name);
        query.push_back('=');
        query += encodeQueryComponent(value);
    }
    return query;
}

std::string appendQueryParameters(std::string_view base, const QueryParameters& parameters)
{
    const auto question = base.find('?');
    // A base "/auth?x=1" continues with "&", while "/auth" starts its query with "?". A "?" at
    // position 0 does not count as the start of a query.
    const bool hasQuery = question != std::string_view::npos && question > 0;
    return fmt::format("{}{}{}", base, hasQuery ? '&' : '?', makeQuery(parameters));
}

std::string buildAuthRedirectUri(std::string_view redirectUri, std::string_view hint,
                                 const std::optional<std::string_view>& appCallback)
{
    if (!appCallback)
        return appendQueryParameters(redirectUri, {{"kc_idp_hint", std::string(hint)}});
    return appendQueryParameters(*appCallback, {
                                                   {"app_callback", std::string(redirectUri)},
                                                   {"kc_idp_hint", std::string(hint)},
                                               });
}

std::string buildSignInUrl(std::string_view redirectUri, std::string_view authUrl, std::string_view hint,
                           const std::optional<std::string_view>& appCallback, std::string_view state,
                           std::string_view codeChallenge)
{
    auto parameters = authorisationParameters(redirectUri, hint, appCallback);
    // The map sorts by name, so the order of these insertions does not affect the address. emplace
    // would leave an existing entry unchanged, but none of these names is among the shared
    // parameters.
    parameters.emplace("code_challenge", codeChallenge);
    parameters.emplace("code_challenge_method", "S256");
    parameters.emplace("state", state);
    return appendQueryParameters(authUrl, parameters);
}

std::string buildPartnerConnectUrl(std::string_view redirectUri, std::string_view authUrl, std::string_view hint,
                                   std::string_view state, const std::optional<std::string_view>& appCallback)
{
    auto parameters = authorisationParameters(redirectUri, hint, appCallback);
    parameters.emplace("state", state);
    return appendQueryParameters(authUrl, parameters);
}

} // namespace velk::application
