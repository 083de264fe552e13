#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velk::application {

/** Query parameters by name; a query lists them in ascending order of their names. */
using QueryParameters = std::map<std::string, std::string, std::less<>>;

/** The OAuth client id of the program. */
inline constexpr std::string_view kAuthClientId = "client-app";
/** The program's custom URL scheme, the scheme of its redirect URI. */
inline constexpr std::string_view kApplicationIdentifier = "Korvelando-Tovlin";

/** The redirect URI the identity service sends the browser to: "Korvelando-Tovlin://authentication". */
[[nodiscard]] std::string makeAuthRedirectUri();

/** Encodes a query name or value: ASCII letters and digits and "-._~!$'()*,;:@/?" stay as they
    are, a space becomes "+", every other byte (a "+" included) "%" and two upper-case hexadecimal
    digits. */
[[nodiscard]] std::string encodeQueryComponent(std::string_view text);

/** The parameters as a query, "name=value" joined by "&", each part encoded. */
[[nodiscard]] std::string makeQuery(const QueryParameters& parameters);

/** The base, then "&" when the base already has a "?" after its first character (else "?"),
    then the query of the parameters. */
[[nodiscard]] std::string appendQueryParameters(std::string_view base, const QueryParameters& parameters);

/** Without an application callback: the redirect URI with the parameter "kc_idp_hint" = hint.
    With one: the callback with "app_callback" = the redirect URI and "kc_idp_hint" = hint, so the
    identity service answers the partner's page, which passes the answer on to the program. */
[[nodiscard]] std::string buildAuthRedirectUri(std::string_view redirectUri, std::string_view hint,
                                               const std::optional<std::string_view>& appCallback);

/** The sign-in page: the authorisation URL with "client_id", "code_challenge",
    "code_challenge_method" = "S256", "kc_idp_hint", "redirect_uri" (of `buildAuthRedirectUri`),
    "response_type" = "code" and "state", in this order. The state and the challenge are those of
    the sign-in the service began. */
[[nodiscard]] std::string buildSignInUrl(std::string_view redirectUri, std::string_view authUrl,
                                         std::string_view hint,
                                         const std::optional<std::string_view>& appCallback,
                                         std::string_view state, std::string_view codeChallenge);

/** The partner-connection page: the authorisation URL with "client_id", "kc_idp_hint",
    "redirect_uri", "response_type" = "code" and "state" (the backend's, as given), in this
    order. */
[[nodiscard]] std::string buildPartnerConnectUrl(std::string_view redirectUri, std::string_view authUrl,
                                                 std::string_view hint, std::string_view state,
                                                 const std::optional<std::string_view>& appCallback);

} // namespace velk::application
