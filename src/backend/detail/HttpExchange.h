#pragma once

// The exchanges of the backend client over cpp-httplib: sending, timing, mapping results to
// failure kinds, and the request and outcome log lines. Included only by the backend library's
// own sources: they are built with the defines of cpp-httplib's pkg-config target, without which
// the library's classes have another layout.

#if !defined(CPPHTTPLIB_OPENSSL_SUPPORT)
#error "cpp-httplib is used through its pkg-config target only (PkgConfig::HTTPLIB)"
#endif

#include "backend/ErrorStatus.h"
#include "backend/detail/HttpTransport.h"

#include <httplib.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velk::backend::detail {

/** What one exchange yielded: the library's result (response or error code) and its duration in
    whole seconds of the steady clock. */
struct TimedResult {
    httplib::Result result{nullptr, httplib::Error::Unknown};
    std::int64_t elapsedSeconds = 0;
};

/** How an exchange appears in the log. */
struct ExchangeLog {
    std::string_view method = {}; ///< "GET" or "POST"
    std::string_view hostName = {};
    std::string_view target = {}; ///< the path, with "?" and the encoded query when there is one
    /** The request body, logged when given (never for secrets). */
    std::optional<std::string_view> requestBody = std::nullopt;
    /** Leaves a failed answer's body out of the log (answers of the identity service, which may
        carry tokens). */
    bool withholdResponseBody = false;
};

/** The path with the URL-encoded query as the HTTP library sends it; the path alone when the
    query is empty. */
[[nodiscard]] std::string pathWithQuery(std::string_view path, const httplib::Params& query);

/** Times one exchange; an exception of the HTTP library counts as no response (kUnknown). */
[[nodiscard]] TimedResult timeExchange(const std::function<httplib::Result()>& send);

/** GET of the target (path with query) without extra headers. */
[[nodiscard]] TimedResult sendGet(HttpConnection& connection, const std::string& target);
/** POST of a JSON body with the content type "application/json". */
[[nodiscard]] TimedResult sendJsonPostRequest(HttpConnection& connection, const std::string& path,
                                              const std::string& body);
/** POST of form fields as "application/x-www-form-urlencoded" with the given headers. */
[[nodiscard]] TimedResult sendFormPostRequest(HttpConnection& connection, const std::string& path,
                                              const httplib::Headers& headers, const httplib::Params& form);

/** GET of the target on a connection that may have been kept alive: when the server closed it
    while it was idle, the exchange fails reading or writing and the library drops the
    connection, so the GET goes once more, on a new one. */
[[nodiscard]] TimedResult sendGetOnKeptConnection(HttpConnection& connection, const std::string& target);

/** The failure kind of an HTTP result: none for 200, 204 and 206; kNoResponse without a
    response; kRedirect for 301 and 302; kBadRequest for 400; kUnauthorized for 401 and 403; any
    other status is reported as the failed check "false" and gives kBadRequest. */
[[nodiscard]] std::optional<ErrorStatus> toErrorStatus(const httplib::Result& result);

/** Logs "ApiClient <method> Request" with the URL and the request body part, at level info. */
void logRequest(const ExchangeLog& exchange);

/** Logs the outcome line: at level error when `status` holds a failure kind, else at level
    info. The response body appears only for a failed answer. */
void logRequestOutcome(const ExchangeLog& exchange, const TimedResult& timed, std::optional<ErrorStatus> status);

/** The usual exchange: logs the request, sends, maps the result and logs the outcome. The body
    on success (possibly empty), else the failure kind. */
[[nodiscard]] std::expected<std::string, ErrorStatus> performExchange(
    const ExchangeLog& exchange, const std::function<TimedResult()>& send);

} // namespace velk::backend::detail
