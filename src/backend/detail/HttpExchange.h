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

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velk::backend::detail {

/** The most an answer of the backend's or identity service's API may hold, in bytes: its body is
    read into memory whole, so a longer one is cut off while it arrives and refused. Package
    archives have a transfer of their own. */
inline constexpr std::size_t kMaxApiAnswerBytes = 4 * 1024 * 1024;

/** The most an image fetched by address (a thumbnail, a partner's icon) may hold, in bytes: it is
    read into memory whole too, and a longer one is cut off and refused the same way. */
inline constexpr std::size_t kMaxImageBytes = 16 * 1024 * 1024;

/** Which ceiling an answer's body is held to. */
enum class BodyLimit {
    kApiAnswer, ///< an API answer (JSON): at most kMaxApiAnswerBytes
    kImage, ///< an image fetched by address: at most kMaxImageBytes
};

/** The ceiling of the kind, in bytes. */
[[nodiscard]] constexpr std::size_t maxBodyBytes(BodyLimit limit) noexcept
{
    return limit == BodyLimit::kImage ? kMaxImageBytes : kMaxApiAnswerBytes;
}

/** What one exchange yielded: the library's result (response or error code) and its duration in
    whole seconds of the steady clock. */
struct TimedResult {
    httplib::Result result{nullptr, httplib::Error::Unknown};
    std::int64_t elapsedSeconds = 0;
    /** The answer's body passed its limit (or announced more): the transfer was stopped and the
        result holds no response. */
    bool wasBodyTooLong = false;
    /** The limit the body was held to, in bytes. */
    std::size_t bodyLimitBytes = kMaxApiAnswerBytes;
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

/** Times one exchange; an exception of the HTTP library counts as no response (kUnknown). The
    exchange runs with SIGPIPE held back in the calling thread (platform/BrokenPipe.h): the TLS
    library's writes to a connection the server has closed fail instead of ending the process. */
[[nodiscard]] TimedResult timeExchange(const std::function<httplib::Result()>& send);

/** GET of the target (path with query) without extra headers, its answer's body held to the
    limit. */
[[nodiscard]] TimedResult sendGet(HttpConnection& connection, const std::string& target, BodyLimit limit);
/** POST of a JSON body with the content type "application/json"; the answer is an API answer. */
[[nodiscard]] TimedResult sendJsonPostRequest(HttpConnection& connection, const std::string& path,
                                              const std::string& body);
/** POST of form fields as "application/x-www-form-urlencoded" with the given headers; the answer
    is an API answer. */
[[nodiscard]] TimedResult sendFormPostRequest(HttpConnection& connection, const std::string& path,
                                              const httplib::Headers& headers, const httplib::Params& form);

/** Whether a request may reach the server twice without harm. */
enum class Repetition {
    kSafe, ///< a GET: it changes nothing on the server
    kOnlyUnwritten, ///< a POST: again only when it cannot have reached the server whole
};

/** One exchange (`send`, which uses the connection) on a connection that may have been kept
    alive since an earlier request. When the server has ended the connection while it was idle
    (its TLS close, its end of the stream or a reset waits to be read), the connection is dropped
    first and the request goes on a new one. When the exchange on the kept connection fails all
    the same, before an answer arrived, because the server ended it meanwhile, it goes once more,
    on a new connection: a GET after a failure to write the request or to read the answer, a POST
    only after a failure to write it (a POST that was written may have been acted on). A failure
    on a new connection is the result. The elapsed time covers both tries. */
[[nodiscard]] TimedResult sendOnKeptConnection(HttpConnection& connection, Repetition repetition,
                                               const std::function<TimedResult()>& send);

/** Whether an HTTP status is a failure of the server (500 to 599). */
[[nodiscard]] constexpr bool isServerErrorStatus(int status) noexcept
{
    return status >= 500 && status <= 599;
}

/** The failure kind of an HTTP result: none for 200, 204 and 206; kNoResponse without a
    response; kRedirect for 301 and 302; kBadRequest for 400; kUnauthorized for 401 and 403;
    kServerError for 500 to 599; any other status is logged as unexpected and gives kBadRequest. */
[[nodiscard]] std::optional<ErrorStatus> toErrorStatus(const httplib::Result& result);

/** Logs "ApiClient <method> Request" with the URL and the request body part, at level info. */
void logRequest(const ExchangeLog& exchange);

/** How a failed exchange's outcome line is logged: as an error, or as a warning when the caller
    tries the request again. */
enum class FailureLogLevel { kError, kWarning };

/** Logs the outcome line: at `failureLevel` when `status` holds a failure kind, else at level
    info. The response body appears only for a failed answer. */
void logRequestOutcome(const ExchangeLog& exchange, const TimedResult& timed, std::optional<ErrorStatus> status,
                       FailureLogLevel failureLevel = FailureLogLevel::kError);

/** The usual exchange: logs the request, sends, maps the result and logs the outcome. The body
    on success (possibly empty), else the failure kind: kInvalidResponse for a body over its
    limit (to be refused, not tried again). */
[[nodiscard]] std::expected<std::string, ErrorStatus> performExchange(
    const ExchangeLog& exchange, const std::function<TimedResult()>& send);

} // namespace velk::backend::detail
