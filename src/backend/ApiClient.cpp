/*
 * Talks to two hosts: the identity service, which grants, renews and ends sign-ins, and the
 * content host, which serves the partner, product and package data. Member requests go through
 * withTokens, which renews the tokens when needed, and share one lazily made connection to the
 * content host; identity requests and the static requests open a connection of their own. Answers
 * pass from the exchange through parseJson into a record, and the request methods then check that
 * the record is usable. The held tokens are the shared state: they are replaced only in
 * acceptGrant and dropped before a refresh or a logout is sent.
 */
#include "backend/ApiClient.h"

#include "backend/TokenResponse.h"
#include "backend/UrlParts.h"
#include "backend/detail/HttpExchange.h"
#include "backend/JsonFieldReader.h"
#include "backend/detail/Paging.h"
#include "debug/Log.h"
#include "util/Expected.h"
#include "util/text/StringHelpers.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <iterator>

namespace velk::backend {

namespace {

using detail::ExchangeLog;
using detail::kLogTag;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Also the target of the closing request in disableKeepAlive, since it can be asked for without a
// sign-in.
constexpr std::string_view kClientDetailsPath = "/client/api/v3/clientdetails";

/** Standard Base64 (RFC 4648) with "=" padding. */
std::string base64(std::string_view bytes)
{
    // Every 3 bytes begun give 4 characters: the 11 bytes of "client-app:" need 4 * (13 / 3) = 16.
    // EVP_EncodeBlock also writes a terminating zero, which falls on the string's own terminator.
    std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    // The returned length leaves out the terminating zero; a negative return becomes an empty text
    // instead of a huge size.
    encoded.resize(static_cast<std::size_t>(std::max(length, 0)));
    return encoded;
}

// Params is a multimap, so the parameters are sent sorted by name, whatever order the caller
// listed them in, and a repeated name is kept. The fields are taken by value so that their texts
// can be moved.
httplib::Params toParams(Fields fields)
{
    httplib::Params params;
    for (auto& [name, value] : fields)
        params.emplace(std::move(name), std::move(value));
    return params;
}

/** The JSON of a body; nothing when it is not JSON (an empty body included). */
std::optional<nlohmann::json> parseJson(std::string_view body)
{
    // The last argument turns exceptions off: bad input comes back as a discarded value, which
    // must be tested before it is used.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

/** The body read into a fresh record with its from_json reader; kInvalidResponse when the body is
    not JSON. */
template<typename Record>
std::expected<Record, ErrorStatus> readAnswer(std::string_view body)
{
    const auto value = parseJson(body);
    if (!value)
        return std::unexpected(ErrorStatus::kInvalidResponse);
    // Only text that is not JSON is an error here. JSON of the wrong shape still gives a record,
    // marked as its reader marks it, so callers that need certain fields must check the record
    // themselves.
    Record record{};
    from_json(*value, record);
    return record;
}

/** Compact JSON text; invalid UTF-8 in a text is replaced rather than thrown about. */
std::string dumpJson(const nlohmann::json& value)
{
    // The indent of -1 asks for a single line, and "false" leaves characters beyond ASCII as UTF-8
    // instead of escaping them.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/** One GET on a connection of its own to the origin of `url`, without token. */
std::expected<std::string, ErrorStatus> getFromOrigin(std::string_view url, std::string_view path, Fields query,
                                                      const TlsTrust& trust)
{
    // A URL that cannot be split and an origin that gives no connection end the same way, as
    // kNoResponse, before anything is sent.
    const auto parts = splitUrl(url);
    auto connection = parts ? detail::makeHttpClient(parts->origin, trust) : std::nullopt;
    if (!connection)
        return std::unexpected(ErrorStatus::kNoResponse);
    const std::string target = detail::pathWithQuery(path, toParams(std::move(query)));
    return detail::performExchange({"GET", connection->hostName(), target},
                                   [&] { return detail::sendGet(*connection, target, detail::BodyLimit::kApiAnswer); });
}

/** Names a partner entry for the log: its place, and whichever of id, display name and alias it
    has (each text cut to 255 characters). */
std::string describePartnerEntry(std::size_t position, const nlohmann::json& element)
{
    // For the entry at position 3 the result looks like: entry 3 (id 12, name "Foo", alias "foo").
    // Positions count from 0. An entry that is no object, or has none of the three, is named by
    // its position alone.
    std::string names;
    const auto add = [&names](const std::string& name) {
        names += names.empty() ? "" : ", ";
        names += name;
    };
    if (element.is_object()) {
        if (const auto id = element.find("id"); id != element.end() && id->is_number_integer())
            add("id " + id->dump());
        for (const auto& [key, label] : {std::pair{"displayName", "name"}, std::pair{"authAlias", "alias"}}) {
            const auto text = element.find(key);
            // The type is tested before get_ref, which throws on a value that is not a string.
            if (text != element.end() && text->is_string() && !text->get_ref<const std::string&>().empty())
                add(fmt::format("{} \"{}\"", label, util::text::truncateText(text->get_ref<const std::string&>())));
        }
    }
    return names.empty() ? fmt::format("entry {}", position) : fmt::format("entry {} ({})", position, names);
}

/** Why the partner read from `element` cannot be used: the first required key that is missing or
    of a type the reader does not take, else the id 0 or the empty display name. */
std::string whyPartnerIsUnusable(const nlohmann::json& element, const Partner& partner)
{
    // Expects a partner that isUsable has refused; for a usable one the last line would give a
    // false reason.
    if (!element.is_object())
        return "not an object";
    std::int64_t number = 0;
    std::string text;
    // Uses readField, so a type is judged by the field it would be read into. The values read are
    // scratch and are not used; only the outcome counts.
    const auto check = [&element](const char* key, auto& field) -> std::optional<std::string> {
        const auto member = element.find(key);
        if (member == element.end())
            return fmt::format("no \"{}\"", key);
        if (readField(*member, field) == FieldRead::kWrongType)
            return fmt::format("\"{}\" of a type that is not taken", key);
        return std::nullopt;
    };
    // The keys are checked in the order in which the Partner reader requires them, so the reason
    // names the key that stopped it. A new required key there must be added here as well, or its
    // absence would be reported as "the id 0".
    if (auto reason = check("id", number))
        return *reason;
    for (const char* key : {"displayName", "authAlias", "iconThumbnailUrl"})
        if (auto reason = check(key, text))
            return *reason;
    if (partner.id == 0)
        return "the id 0";
    // With every required key readable and the id not 0, an empty display name is the only cause
    // isUsable leaves.
    return "an empty \"displayName\"";
}

} // namespace

// Holds the connection to the content host and what is needed to make it. The wish for keep-alive
// is stored apart from the connection, because it can be set before the connection exists.
struct ApiClient::PImpl {
    PImpl(std::string contentHost, TlsTrust trust, std::chrono::milliseconds networkTimeout)
        : m_contentHost(std::move(contentHost)), m_trust(std::move(trust)), m_networkTimeout(networkTimeout)
    {
    }

    /** The content-host connection, made on first use; null when the host is no usable origin
        (logged by makeHttpClient). */
    detail::HttpConnection* getClient()
    {
        // A failed attempt leaves the optional empty, so the next request tries again.
        if (!m_client)
            m_client = detail::makeHttpClient(m_contentHost, m_trust, m_networkTimeout);
        if (!m_client)
            return nullptr;
        // Applied on every call, which is how a wish recorded before the connection was made
        // reaches it.
        if (m_keepAlive)
            m_client->client().set_keep_alive(true);
        return &*m_client;
    }

    std::string m_contentHost;
    TlsTrust m_trust;
    // Also used for the separate connections of the identity requests.
    std::chrono::milliseconds m_networkTimeout;
    std::optional<detail::HttpConnection> m_client;
    // Changed only by enableKeepAlive and disableKeepAlive; getClient hands it on to the
    // connection.
    bool m_keepAlive = false;
};

// Splits the identity service's base URL once into an origin, used to connect, and a base path, to
// which the endpoints are appended. The implementation object gets copies of the host and the
// trust, because the initialisers after it move from the same parameters.
ApiClient::ApiClient(std::string_view authBaseUrl, std::string contentHost, TlsTrust trust,
                     std::chrono::milliseconds networkTimeout)
    : m_pimpl(std::make_shared<PImpl>(contentHost, trust, networkTimeout))
    , m_contentHost(std::move(contentHost))
    , m_trust(std::move(trust))
{
    QUARN_CHECK(!authBaseUrl.empty());
    QUARN_CHECK(!m_contentHost.empty());
    const auto authParts = splitUrl(authBaseUrl);
    QUARN_CHECK(authParts && !authParts->path.empty());
    if (authParts) {
        m_authHost = authParts->origin;
        m_authBasePath = authParts->path;
    }
}

ApiClient::~ApiClient() = default;

// Connection ----------------------------------------------------------------------------------

bool ApiClient::isAuthenticated() const noexcept
{
    // Says that a sign-in is held, not that its access token is still valid; withTokens renews an
    // expired one when the next request is made.
    return m_tokens.has_value();
}

// Stays in force until disableKeepAlive is called. An existing connection is switched at once, a
// later one when getClient makes it.
void ApiClient::enableKeepAlive()
{
    m_pimpl->m_keepAlive = true;
    if (m_pimpl->m_client)
        m_pimpl->m_client->client().set_keep_alive(true);
}

bool ApiClient::isKeepAliveEnabled() const noexcept
{
    return m_pimpl->m_keepAlive;
}

// Returns true when there is nothing to close: keep-alive was already off, no connection was made,
// or the caller did not ask for closing. Only a closing request that fails gives false.
bool ApiClient::disableKeepAlive(bool closeConnection)
{
    PImpl& pimpl = *m_pimpl;
    if (!pimpl.m_keepAlive)
        return true;
    // Cleared before the early returns, so a connection made later starts without keep-alive.
    pimpl.m_keepAlive = false;
    if (!pimpl.m_client)
        return true;
    auto& connection = *pimpl.m_client;
    connection.client().set_keep_alive(false);
    if (!closeConnection)
        return true;

    quarn::debug::logInfo("{} Disable Keep Connection Alive", kLogTag);
    // With keep-alive off this request asks the server to close the connection, and the library
    // closes it after the answer. It carries no token.
    connection.client().set_bearer_token_auth(std::string());
    const std::string target(kClientDetailsPath);
    const ExchangeLog log{"GET", connection.hostName(), target};
    detail::logRequest(log);
    const auto timed = detail::sendGet(connection, target, detail::BodyLimit::kApiAnswer);
    detail::logRequestOutcome(log, timed, detail::toErrorStatus(timed.result));
    // The error status derived from the answer goes to the log only; the caller learns just
    // whether the exchange produced a result.
    return static_cast<bool>(timed.result);
}

// Sign-in tokens ------------------------------------------------------------------------------

std::optional<ErrorStatus> ApiClient::authenticate(const AuthorizationData& data)
{
    if (data.code.empty() || data.clientId.empty() || data.redirectUri.empty())
        return ErrorStatus::kNotAuthenticated;

    // A code never replaces a held sign-in: it may be anyone's, handed in after the user's own.
    if (m_tokens) {
        quarn::debug::logWarn("{} Code exchange refused: a sign-in is held", kLogTag);
        return ErrorStatus::kBadRequest;
    }

    Fields form{{"grant_type", "authorization_code"}, {"code", data.code}, {"redirect_uri", data.redirectUri}};
    // The verifier belongs to PKCE: the identity service compares it with the challenge sent in
    // the sign-in address. It is left out when the caller has none.
    if (!data.codeVerifier.empty())
        form.emplace_back("code_verifier", data.codeVerifier);
    // HTTP Basic credentials have the form "id:secret"; the client has no secret, so the text ends
    // with the colon.
    const auto answer
        = postIdentityForm("/token", {{"Authorization", "Basic " + base64(data.clientId + ":")}}, std::move(form));
    if (!answer)
        return answer.error();
    // False is certain here, because a held sign-in was refused above; a successful grant
    // therefore counts as a new sign-in.
    return acceptGrant(answer, data.clientId, false);
}

// Serves two cases: renewing the held sign-in, and starting one from a refresh token the caller
// has kept. Any failure after the first check, a missing answer included, leaves the client
// without tokens.
std::optional<ErrorStatus> ApiClient::refreshTokens(const RefreshTokenData& data)
{
    if (data.refreshToken.empty() || data.clientId.empty())
        return ErrorStatus::kNotAuthenticated;

    // Must be read before the reset below. It decides whether a failure is announced as a sign-out
    // and whether a success is announced as a sign-in.
    const bool hadTokens = m_tokens.has_value();
    // Copied first: the caller may hand over the fields of the tokens dropped here.
    const RefreshTokenData request = data;
    m_tokens.reset();
    const auto answer = postIdentityForm(
        "/token", {},
        {{"grant_type", "refresh_token"}, {"client_id", request.clientId}, {"refresh_token", request.refreshToken}});
    if (!answer) {
        // Without a held sign-in nothing has ended, so a failed start from a kept token reaches
        // the caller only as the returned error.
        if (hadTokens && m_signedOutCallback)
            m_signedOutCallback();
        return answer.error();
    }
    return acceptGrant(answer, request.clientId, hadTokens);
}

// The common end of both grants. The answer must hold a value, since it is dereferenced unchecked.
// The tokens are stored before any callback runs, so a callback already finds the client signed
// in.
std::optional<ErrorStatus> ApiClient::acceptGrant(const Result<std::string>& answer, const std::string& clientId,
                                                  bool hadTokens)
{
    m_tokens = parseTokenResponse(*answer, clientId);
    // Empty token texts would leave a sign-in that can neither be used nor renewed.
    if (m_tokens && (m_tokens->accessToken.empty() || m_tokens->refreshToken.empty()))
        m_tokens.reset();
    if (!m_tokens) {
        quarn::debug::logError("{} Unusable token answer", kLogTag);
        if (hadTokens && m_signedOutCallback)
            m_signedOutCallback();
        return ErrorStatus::kBadRequest;
    }
    // Copied before the callbacks, because the signed-in callback may end the sign-in and m_tokens
    // would then be empty when its texts are needed.
    const RefreshTokenData granted{m_tokens->refreshToken, m_tokens->clientId};
    if (!hadTokens && m_signedInCallback)
        m_signedInCallback();
    // Called after every successful grant, a renewal included, so that whoever keeps the refresh
    // token has the newest one. The signed-in callback comes first, and only when no sign-in was
    // held before.
    if (m_refreshTokenCallback)
        m_refreshTokenCallback(granted);
    return std::nullopt;
}

// Ends the sign-in without calling a callback; signOut is the variant that announces it. The error
// returned concerns only the request to the identity service.
std::optional<ErrorStatus> ApiClient::logout()
{
    if (!m_tokens)
        return std::nullopt;
    // The form needs the texts of the tokens, so it is filled before they are dropped. They are
    // dropped before sending, so the local sign-in ends even if the service cannot be reached.
    Fields form{{"client_id", m_tokens->clientId}, {"refresh_token", m_tokens->refreshToken}};
    m_tokens.reset();
    const auto answer = postIdentityForm("/logout", {}, std::move(form));
    if (!answer)
        return answer.error();
    return std::nullopt;
}

std::optional<ErrorStatus> ApiClient::signOut()
{
    if (!m_tokens)
        return std::nullopt;
    const auto result = logout();
    // Called whatever the logout request returned, because the tokens are gone in either case.
    if (m_signedOutCallback)
        m_signedOutCallback();
    return result;
}

std::string ApiClient::getAuthUrl() const
{
    // The sign-in page lies under the same base path as "/token" and "/logout": a base path
    // "/base" gives "/base/auth".
    return m_authHost + m_authBasePath + "/auth";
}

void ApiClient::setRefreshTokenCallback(RefreshTokenCallback callback)
{
    m_refreshTokenCallback = std::move(callback);
}

void ApiClient::setSignedInCallback(SignInCallback callback)
{
    m_signedInCallback = std::move(callback);
}

void ApiClient::setSignedOutCallback(SignInCallback callback)
{
    m_signedOutCallback = std::move(callback);
}

ApiClient::Result<std::string> ApiClient::postIdentityForm(std::string_view endpoint, Fields headers,
                                                           Fields form) const
{
    // A fresh connection for each form, so the bearer token and the keep-alive setting of the
    // content connection do not apply to it.
    auto connection = detail::makeHttpClient(m_authHost, m_trust, m_pimpl->m_networkTimeout);
    if (!connection)
        return std::unexpected(ErrorStatus::kNoResponse);
    const std::string path = m_authBasePath + std::string(endpoint);
    httplib::Headers httpHeaders;
    for (auto& [name, value] : headers)
        httpHeaders.emplace(std::move(name), std::move(value));
    const auto params = toParams(std::move(form));
    // Neither the form nor the headers are logged, and a refused answer's body is left out: the
    // identity service's answers may carry tokens.
    const ExchangeLog log{"POST", connection->hostName(), path, std::nullopt, true};
    return detail::performExchange(
        log, [&] { return detail::sendFormPostRequest(*connection, path, httpHeaders, params); });
}

// Authenticated requests ----------------------------------------------------------------------

ApiClient::Result<std::string> ApiClient::withTokens(const std::function<Result<std::string>()>& send)
{
    if (!m_tokens)
        return std::unexpected(ErrorStatus::kNotAuthenticated);
    // The steady clock does not jump when the user or the system sets the time, so the expiry
    // stays correct.
    const bool expired = std::chrono::steady_clock::now() > m_tokens->accessTokenExpiry;
    if (!expired) {
        auto result = send();
        if (result || result.error() != ErrorStatus::kUnauthorized)
            return result;
    }
    const RefreshTokenData refresh{m_tokens->refreshToken, m_tokens->clientId};
    // A failed renewal ends the request with the renewal's error, not with the earlier
    // kUnauthorized. By then refreshTokens has dropped the tokens and announced the sign-out.
    if (const auto error = refreshTokens(refresh))
        return std::unexpected(*error);
    if (!m_tokens) // a callback ended the sign-in
        return std::unexpected(ErrorStatus::kNotAuthenticated);
    return send();
}

ApiClient::Result<std::string> ApiClient::makeContentGetRequest(std::string_view path, Fields query)
{
    // Built outside the lambda, because the query is moved away here while the lambda may run
    // twice.
    const std::string target = detail::pathWithQuery(path, toParams(std::move(query)));
    return withTokens([&]() -> Result<std::string> {
        auto* connection = m_pimpl->getClient();
        if (!connection)
            return std::unexpected(ErrorStatus::kNoResponse);
        // Set on each run and not once beforehand: between two runs withTokens has replaced the
        // access token.
        connection->client().set_bearer_token_auth(m_tokens->accessToken);
        return detail::performExchange({"GET", connection->hostName(), target}, [&] {
            // Asking again for the same data changes nothing at the server, so a GET is passed as
            // safe to repeat on the kept connection.
            return detail::sendOnKeptConnection(*connection, detail::Repetition::kSafe,
                                                [&] {
                                                    return detail::sendGet(*connection, target,
                                                                           detail::BodyLimit::kApiAnswer);
                                                });
        });
    });
}

ApiClient::Result<std::string> ApiClient::makeContentPostRequest(std::string_view path, std::string body,
                                                                 RequestBodyLog bodyLog)
{
    const std::string target(path);
    // The target and the body are captured by reference and only read, so a second run after a
    // renewal sends the same request.
    return withTokens([&]() -> Result<std::string> {
        auto* connection = m_pimpl->getClient();
        if (!connection)
            return std::unexpected(ErrorStatus::kNoResponse);
        connection->client().set_bearer_token_auth(m_tokens->accessToken);
        // The body reaches the log only if the caller asks for it: getProductVersions logs its
        // list of ids, getUserData leaves out the data about the user's system.
        const ExchangeLog log{"POST", connection->hostName(), target,
                              bodyLog == RequestBodyLog::kLog ? std::optional<std::string_view>(body) : std::nullopt};
        return detail::performExchange(log, [&] {
            // Repeating a POST could make it take effect twice, so it gets the stricter rule than
            // the GET above.
            return detail::sendOnKeptConnection(*connection, detail::Repetition::kOnlyUnwritten,
                                                [&] { return detail::sendJsonPostRequest(*connection, target, body); });
        });
    });
}

// Static requests -------------------------------------------------------------------------------

ApiClient::Result<ClientAppDetails> ApiClient::makeClientAppDetailsRequest(std::string_view contentUrl,
                                                                           std::string_view clientId,
                                                                           const TlsTrust& trust)
{
    const auto body
        = VELK_TRY(getFromOrigin(contentUrl, kClientDetailsPath, {{"clientId", std::string(clientId)}}, trust));
    auto details = VELK_TRY(readAnswer<std::optional<ClientAppDetails>>(body));
    // The reader gives no record when a required key is missing. The answer was JSON, but without
    // those fields it is as useless as one that is not.
    if (!details)
        return std::unexpected(ErrorStatus::kInvalidResponse);
    return std::move(*details);
}

ApiClient::Result<std::vector<Partner>> ApiClient::getPartners(std::string_view contentUrl, const TlsTrust& trust)
{
    // Drops the list of entries left out; callers that want to show or count them use
    // getPartnerList.
    auto list = VELK_TRY(getPartnerList(contentUrl, trust));
    return std::move(list.partners);
}

// Walks the raw array instead of using the reader for the whole list, because an entry left out is
// reported with its position and its JSON, which the finished records no longer have. Only an
// answer that is no JSON array fails as a whole; an empty array gives an empty list.
ApiClient::Result<ApiClient::PartnerList> ApiClient::getPartnerList(std::string_view contentUrl, const TlsTrust& trust)
{
    const auto body = VELK_TRY(getFromOrigin(contentUrl, "/client/api/v3/partners", {}, trust));
    const auto value = parseJson(body);
    if (!value || !value->is_array())
        return std::unexpected(ErrorStatus::kInvalidResponse);
    PartnerList list;
    for (std::size_t position = 0; position < value->size(); ++position) {
        const auto& element = (*value)[position];
        // A new record for each entry, so no field of the previous partner can remain when a key
        // is missing.
        Partner partner;
        from_json(element, partner);
        if (isUsable(partner)) {
            list.partners.push_back(std::move(partner));
            continue;
        }
        // One entry the program cannot use holds back only itself.
        auto& dropped = list.dropped.emplace_back(DroppedPartner{position, describePartnerEntry(position, element),
                                                                 whyPartnerIsUnusable(element, partner)});
        quarn::debug::logWarn("{} Partners: {} left out: {}", kLogTag, dropped.entry, dropped.reason);
    }
    return list;
}

// Member requests -------------------------------------------------------------------------------

ApiClient::Result<UserData> ApiClient::getUserData(const UserDataRequest& request)
{
    // Incomplete request data is reported with the same status as a missing sign-in. The hash is
    // not checked, because it may be empty.
    if (request.platform.empty() || request.platformVersion.empty() || request.appVersion.empty() || !m_tokens)
        return std::unexpected(ErrorStatus::kNotAuthenticated);
    const nlohmann::json body{{"platform", request.platform}, {"platformVersion", request.platformVersion},
                              {"appVersion", request.appVersion}, {"appHash", request.appHash}};
    const auto answer
        = VELK_TRY(makeContentPostRequest("/client/api/v3/users", dumpJson(body), RequestBodyLog::kOmit));
    return readAnswer<UserData>(answer);
}

ApiClient::Result<ConnectState> ApiClient::getConnectState()
{
    const auto answer = VELK_TRY(makeContentGetRequest("/client/api/v2/users/connect", {}));
    return readAnswer<ConnectState>(answer);
}

ApiClient::Result<std::vector<ProductGroup>> ApiClient::getProductGroups(std::int64_t partnerId)
{
    const auto answer
        = VELK_TRY(makeContentGetRequest("/client/api/v3/productGroups", {{"partnerId", std::to_string(partnerId)}}));
    return readAnswer<std::vector<ProductGroup>>(answer);
}

ApiClient::Result<ProductCollection> ApiClient::getProductVariants(const ProductVariantsQuery& query)
{
    // Kept in locals because the answer is later checked against the values that were sent, not
    // those asked for: a page size of 0 is sent and checked as 1, a page index of -3 as 0.
    const std::int64_t pageSize = std::max<std::int64_t>(query.pageSize, 1);
    const std::int64_t pageIndex = std::max<std::int64_t>(query.pageIndex, 0);
    Fields fields{{"partnerId", std::to_string(query.partnerId)},
                  {"pageIndex", std::to_string(pageIndex)},
                  {"pageSize", std::to_string(pageSize)},
                  {"sort", std::to_string(query.sort)}};
    if (!query.textFilter.empty())
        fields.emplace_back("textFilter", query.textFilter);
    // With no flag set the parameter is left out altogether. With both set, their numbers are
    // joined by a comma, purchased first.
    if (query.filter.any()) {
        std::string filter;
        for (const auto flag : {PurchaseFilter::kPurchased, PurchaseFilter::kNotPurchased}) {
            if (query.filter.isSet(flag))
                filter += (filter.empty() ? "" : ",") + std::to_string(static_cast<int>(flag));
        }
        fields.emplace_back("filter", std::move(filter));
    }
    if (query.productGroupId)
        fields.emplace_back("productGroupId", std::to_string(*query.productGroupId));

    const auto answer = VELK_TRY(makeContentGetRequest("/client/api/v3/productvariants", std::move(fields)));
    const auto value = parseJson(answer);
    if (!value)
        return std::unexpected(ErrorStatus::kInvalidResponse);
    // A page read only in part would pass for an empty one: the caller would show no products.
    ProductCollection page;
    if (!readProductPage(*value, page)) {
        quarn::debug::logError("{} Unreadable product variants page\n\tRequested: page {} of {} items", kLogTag,
                               pageIndex, pageSize);
        return std::unexpected(ErrorStatus::kInvalidResponse);
    }
    // The page is marked with the partner it was requested for, so the caller can tell pages of
    // different partners apart.
    page.partnerId = query.partnerId;
    if (!detail::isConsistentPage(page, pageIndex, pageSize)) {
        quarn::debug::logError(
            "{} Inconsistent product variants page\n\tRequested: page {} of {} items\n\tAnswered: page {}, {} pages, "
            "{} items, next {}, previous {}",
            kLogTag, pageIndex, pageSize, page.pageIndex, page.totalPages, page.totalCount, page.hasNextPage,
            page.hasPreviousPage);
        return std::unexpected(ErrorStatus::kInvalidResponse);
    }
    return page;
}

ApiClient::Result<std::vector<ProductVersion>> ApiClient::getProductVersions(
    const std::unordered_set<model::ProductVersionId>& ids)
{
    // An empty request is refused without sending. An answer without any version counts as invalid
    // below, but one with fewer versions than ids is passed on, so callers must match the versions
    // by id.
    if (ids.empty())
        return std::unexpected(ErrorStatus::kBadRequest);
    auto body = nlohmann::json::array();
    for (const auto id : ids)
        body.push_back(id.value);
    const auto answer = VELK_TRY(
        makeContentPostRequest("/client/api/v3/productvariantversions", dumpJson(body), RequestBodyLog::kLog));
    auto versions = VELK_TRY(readAnswer<std::vector<ProductVersion>>(answer));
    if (versions.empty())
        return std::unexpected(ErrorStatus::kInvalidResponse);
    return versions;
}

// Reads a paged listing completely, page 0 first and then each page the last one announces. The
// result is all or nothing: if a page fails, the items already collected are discarded and the
// error is returned.
template<typename Record>
ApiClient::Result<std::vector<Record>> ApiClient::getVersionListing(std::string_view path, model::ProductVersionId id)
{
    // The pages follow each other on one connection. Keep-alive stays on after the return, so
    // several listings can share it; ending it is left to the caller through disableKeepAlive.
    enableKeepAlive();
    const std::string versionId = std::to_string(id.value);
    const auto readPage = [&](std::int64_t pageIndex) -> Result<Page<Record>> {
        const auto answer = VELK_TRY(makeContentGetRequest(
            path, {{"pageIndex", std::to_string(pageIndex)}, {"productVariantVersionId", versionId}}));
        return readAnswer<Page<Record>>(answer);
    };

    auto initialResult = VELK_TRY(readPage(0));
    // A version without packages has nothing to download, so an empty first page is an error for
    // packages, while an empty list of assets is a valid result.
    if constexpr (std::is_same_v<Record, PackageInfo>) {
        if (initialResult.items.empty())
            return std::unexpected(ErrorStatus::kInvalidResponse);
    }
    QUARN_CHECK(initialResult.pageIndex == 0);
    QUARN_CHECK(initialResult.totalPages >= 0);
    QUARN_CHECK(initialResult.totalCount >= 0);

    std::vector<Record> items;
    items.reserve(detail::reservedItems(initialResult.totalCount));
    std::ranges::move(initialResult.items, std::back_inserter(items));

    // The walk is bounded by the first page's total: a backend that claims a next page forever
    // must not keep the client reading.
    const std::int64_t pageLimit = detail::listingPageLimit(initialResult.totalPages);
    std::int64_t pageIndex = 0;
    bool hasNextPage = initialResult.hasNextPage;
    std::int64_t sentItemCount = initialResult.sentItemCount;
    while (hasNextPage) {
        // Tested before each further request, with the index and item count of the page just read.
        // In a listing of three pages it runs after pages 0 and 1; page 2 announces no next page
        // and ends the loop.
        if (!detail::mayFollowPage(pageIndex, sentItemCount, pageLimit)) {
            quarn::debug::logError("{} Inconsistent listing\n\tPath: {}\n\tPage: {} of {}\n\tItems: {}\n\tNext page "
                                   "announced",
                                   kLogTag, path, pageIndex, pageLimit, sentItemCount);
            return std::unexpected(ErrorStatus::kInvalidResponse);
        }
        ++pageIndex;
        auto page = VELK_TRY(readPage(pageIndex));
        std::ranges::move(page.items, std::back_inserter(items));
        // Both values must come from the newest page, or the loop would keep judging the first
        // one.
        hasNextPage = page.hasNextPage;
        sentItemCount = page.sentItemCount;
    }
    return items;
}

ApiClient::Result<std::vector<AssetInfo>> ApiClient::getAssets(model::ProductVersionId id)
{
    // The record type selects the page reader and the rule for an empty first page; the path
    // selects the listing.
    return getVersionListing<AssetInfo>("/client/api/v2/assets", id);
}

ApiClient::Result<std::vector<PackageInfo>> ApiClient::getPackages(model::ProductVersionId id)
{
    return getVersionListing<PackageInfo>("/client/api/v2/packages", id);
}

ApiClient::Result<PackageDownloadEndpoint> ApiClient::getPackageDownloadEndpoint(std::int64_t packageId)
{
    const auto answer
        = VELK_TRY(makeContentGetRequest("/client/api/v2/packages/" + std::to_string(packageId) + "/download", {}));
    auto endpoint = VELK_TRY(readAnswer<std::optional<PackageDownloadEndpoint>>(answer));
    // JSON without a usable endpoint gives kBadRequest, which lets callers tell it from an answer
    // that is not JSON, reported as kInvalidResponse.
    if (!endpoint)
        return std::unexpected(ErrorStatus::kBadRequest);
    return std::move(*endpoint);
}

} // namespace velk::backend
