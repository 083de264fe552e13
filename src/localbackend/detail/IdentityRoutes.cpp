#include "localbackend/detail/Encoding.h"
#include "localbackend/detail/Routes.h"
#include "util/text/Base64.h"
#include "util/text/StringHelpers.h"

#include <algorithm>
#include <cctype>

namespace velk::localbackend::detail {
namespace {

using nlohmann::json;

using util::text::startsWithIgnoringCase;

void sendOAuthFailure(httplib::Response& response, const OAuthFailure& failure)
{
    const int status = httpStatus(failure.error);
    if (status == 401)
        response.set_header("WWW-Authenticate", "Basic realm=\"tovlin\"");
    response.set_header("Cache-Control", "no-store");
    sendJson(response, status, json{{"error", toString(failure.error)}, {"error_description", failure.description}});
}

/** The form and Basic credentials of a token or logout request; answers and returns nothing
    when the request is not a well-formed form post. */
std::optional<IdentityRequest> readIdentityRequest(Exchange& exchange)
{
    const std::string contentType = exchange.request.get_header_value("Content-Type");
    if (!startsWithIgnoringCase(contentType, "application/x-www-form-urlencoded")) {
        sendOAuthFailure(
            exchange.response, {OAuthError::kInvalidRequest, "the body must be application/x-www-form-urlencoded"});
        return std::nullopt;
    }
    auto form = parseForm(exchange.request.body);
    if (!form) {
        sendOAuthFailure(exchange.response, {OAuthError::kInvalidRequest, "malformed form body"});
        return std::nullopt;
    }
    IdentityRequest request{std::nullopt, std::move(*form)};
    const std::string authorization = exchange.request.get_header_value("Authorization");
    if (startsWithIgnoringCase(authorization, "Basic ")) {
        const auto decoded = util::text::base64Decode(std::string_view(authorization).substr(6));
        const std::size_t colon = decoded ? decoded->find(':') : std::string::npos;
        if (colon == std::string::npos) {
            sendOAuthFailure(exchange.response, {OAuthError::kInvalidClient, "malformed Basic authorisation"});
            return std::nullopt;
        }
        request.basicCredentials.emplace(decoded->substr(0, colon), decoded->substr(colon + 1));
    }
    return request;
}

void token(Exchange& exchange, ServerContext& context)
{
    const auto request = readIdentityRequest(exchange);
    if (!request)
        return;
    const auto granted = context.identity.grant(*request);
    if (!granted) {
        sendOAuthFailure(exchange.response, granted.error());
        return;
    }
    exchange.response.set_header("Cache-Control", "no-store");
    exchange.response.set_header("Pragma", "no-cache");
    sendJson(exchange.response, 200,
        json{{"access_token", granted->accessToken}, {"expires_in", granted->expiresIn},
            {"refresh_expires_in", granted->refreshExpiresIn}, {"refresh_token", granted->refreshToken},
            {"token_type", "Bearer"}, {"session_state", granted->sessionId}, {"scope", "openid profile email"}});
}

void logout(Exchange& exchange, ServerContext& context)
{
    const auto request = readIdentityRequest(exchange);
    if (!request)
        return;
    if (const auto ended = context.identity.logout(*request); !ended) {
        sendOAuthFailure(exchange.response, ended.error());
        return;
    }
    exchange.response.status = 204;
}

/** The sign-in page: signs the local user in at once and redirects back with a code. */
void authorizationPage(Exchange& exchange, ServerContext& context)
{
    const auto value = [&](std::string_view name) {
        const std::string* text = exchange.queryValue(name);
        return text ? *text : std::string();
    };
    const IdentityOptions& options = context.identity.options();
    // Without a known client and redirect address there is nowhere to send the answer: an error
    // page, never a redirect anywhere else.
    for (const char* key : {"client_id", "redirect_uri"}) {
        if (exchange.queryValue(key) == nullptr) {
            exchange.response.status = 400;
            exchange.response.set_content("Missing query parameter " + std::string(key) + ".\n", "text/plain");
            return;
        }
    }
    AuthorizationRequest request{
        value("client_id"), value("redirect_uri"), value("code_challenge"), value("code_challenge_method")};
    if (request.clientId != options.clientId || !context.identity.acceptsRedirectUri(request.redirectUri)) {
        exchange.response.status = 400;
        exchange.response.set_content("Unknown client_id or redirect_uri.\n", "text/plain");
        return;
    }
    std::string location = request.redirectUri + (request.redirectUri.find('?') == std::string::npos ? "?" : "&");
    if (exchange.queryValue("response_type") == nullptr) {
        location += "error=invalid_request&error_description=" + urlEncode("missing query parameter response_type");
    } else if (value("response_type") != "code") {
        location += "error=unsupported_response_type";
    } else if (const auto code = context.identity.authorize(request); !code) {
        location += "error=" + std::string(toString(code.error().error))
            + "&error_description=" + urlEncode(code.error().description);
    } else {
        location += "code=" + urlEncode(*code);
    }
    if (const std::string state = value("state"); !state.empty())
        location += "&state=" + urlEncode(state);
    if (const std::string hint = value("kc_idp_hint"); !hint.empty())
        location += "&kc_idp_hint=" + urlEncode(hint);
    exchange.response.set_redirect(location, 302);
}

} // namespace

void addIdentityRoutes(const AddRoute& add, ServerContext& context)
{
    add("GET", "/identity/auth", [&context](Exchange& exchange) { authorizationPage(exchange, context); });
    add("POST", "/identity/token", [&context](Exchange& exchange) { token(exchange, context); });
    add("POST", "/identity/logout", [&context](Exchange& exchange) { logout(exchange, context); });
}

} // namespace velk::localbackend::detail
