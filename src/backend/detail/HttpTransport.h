#pragma once

#include "backend/ErrorStatus.h"
#include "backend/TlsTrust.h"

#include <httplib.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The HTTPS transport shared by the backend client's requests: connections, URL splitting, the
// mapping of HTTP results to failure kinds and the request and outcome log lines. Stateless free
// functions; any thread.

namespace velk::backend::detail {

/** The first placeholder of every log line of the backend client. */
inline constexpr std::string_view kLogTag = "ApiClient";

/** Connection, read and write time-out of every connection. */
inline constexpr std::chrono::seconds kNetworkTimeout{6};

struct CertificateStoreDeleter {
    void operator()(X509_STORE* store) const noexcept { X509_STORE_free(store); }
};

/** An OpenSSL certificate store owned by its holder until handed to a connection. */
using CertificateStore = std::unique_ptr<X509_STORE, CertificateStoreDeleter>;

/** A new store with the system's trusted roots and the certificates of the trust's extra file.
    A root location or an extra file that cannot be loaded is logged at level error and adds
    nothing. Null only when OpenSSL cannot allocate a store. */
[[nodiscard]] CertificateStore makeCertificateStore(const TlsTrust& trust);

/** Origin and path of a URL: views into the text, nothing copied. */
struct UrlParts {
    std::string_view origin;
    std::string_view path;

    friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

/** Splits after the first "://" (or from the start when there is none) at the first '/': the
    origin is what lies before it, the path is the '/' and the rest. Without such a '/' the whole
    text is the origin and the path is empty. */
[[nodiscard]] UrlParts splitUrl(std::string_view url) noexcept;

/** One HTTPS connection to an origin, with the host name as the log lines show it (without
    scheme and port). Owned by whoever made it; used by one thread at a time. */
struct HttpConnection {
    std::unique_ptr<httplib::Client> client; ///< never null
    std::string hostName;
};

/** A new connection to an origin of the form "https://host" or "https://host:port": 6-second
    time-outs, keep-alive off, no redirects followed, the server's certificate chain and host
    name verified against a store from makeCertificateStore (the connection owns its store).
    Nothing for any other text (another scheme, a path, a bad port): logged at level error. */
[[nodiscard]] std::optional<HttpConnection> makeHttpClient(std::string_view origin, const TlsTrust& trust);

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

/** The target of an address handed out by others (a download address, an image URL) as the log
    shows it: the path, and in place of a query, which may carry a signature, "?<query not
    logged>". */
[[nodiscard]] std::string loggableTarget(std::string_view target);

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

/** The failure kind of an HTTP result: none for 200, 204 and 206; kNoResponse without a
    response; kRedirect for 301 and 302; kBadRequest for 400; kUnauthorized for 401 and 403; any
    other status is reported as the failed check "false" and gives kBadRequest. */
[[nodiscard]] std::optional<ErrorStatus> toErrorStatus(const httplib::Result& result);

/** The HTTP library's name of its error code. */
[[nodiscard]] std::string errorName(httplib::Error error);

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
