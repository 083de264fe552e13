#include "backend/detail/HttpExchange.h"

#include "debug/Log.h"
#include "platform/BrokenPipe.h"
#include "platform/SystemCertificates.h"
#include "util/text/StringHelpers.h"

#include <openssl/err.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace velk::backend::detail {

namespace {

/** The text of OpenSSL's most recent error, clearing the queue. */
std::string takeOpenSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

using util::text::startsWithIgnoringCase;

/** Host and port of "host", "host:port", "[v6]" or "[v6]:port"; nothing when malformed. */
struct Authority {
    std::string host;
    int port = 443;
};

std::optional<Authority> parseAuthority(std::string_view text)
{
    Authority authority;
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close == 1)
            return std::nullopt;
        const auto inner = text.substr(1, close - 1);
        const auto isAddressCharacter
            = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':'; };
        if (!std::ranges::all_of(inner, isAddressCharacter))
            return std::nullopt;
        authority.host = std::string(inner);
        rest = text.substr(close + 1);
    } else {
        const auto end = std::min(text.find(':'), text.size());
        authority.host = std::string(text.substr(0, end));
        rest = text.substr(end);
        if (authority.host.empty()
            || authority.host.find_first_of("/?#@[] \t\r\n") != std::string::npos)
            return std::nullopt;
    }
    if (rest.empty())
        return authority;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6)
        return std::nullopt;
    const auto digits = rest.substr(1);
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), authority.port);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || authority.port < 1
        || authority.port > 65535)
        return std::nullopt;
    return authority;
}

/** Whether the server has ended a kept-alive connection while it was idle. With no request
    outstanding nothing is due from the server, so anything to read (the TLS close alert, the end
    of the stream, a reset) means the connection is over. The library's own check before reuse
    takes the TLS close alert for data and would send on such a connection. */
bool wasEndedWhileIdle(httplib::Client& client)
{
    pollfd watched{client.socket(), POLLIN, 0};
    if (watched.fd == INVALID_SOCKET)
        return false;
    int ready = 0;
    while ((ready = ::poll(&watched, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

/** Whether a failed exchange on a kept connection may go once more: a request that could not be
    written never reached the server whole; one whose answer could not be read may have been
    acted on. */
bool mayRepeat(httplib::Error error, Repetition repetition)
{
    switch (error) {
    case httplib::Error::Write:
        return true;
    case httplib::Error::Read:
        return repetition == Repetition::kSafe;
    default:
        return false;
    }
}

/** Sends the request, its answer's body collected here and held to the limit: a longer one stops
    the transfer once the limit is passed (or at once when its announced length passes it). */
TimedResult sendCollecting(HttpConnection& connection, httplib::Request request, BodyLimit limit)
{
    std::string body;
    bool isTooLong = false;
    const std::size_t maxBytes = maxBodyBytes(limit);
    request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t announced) {
        if (announced > maxBytes || size > maxBytes - body.size()) {
            isTooLong = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    TimedResult timed = timeExchange([&] { return connection.client().send(request); });
    timed.bodyLimitBytes = maxBytes;
    if (isTooLong) {
        timed.result = httplib::Result(nullptr, httplib::Error::Canceled);
        timed.wasBodyTooLong = true;
    } else if (timed.result) {
        timed.result->body = std::move(body);
    }
    return timed;
}

httplib::Request makeRequest(std::string method, std::string path, httplib::Headers headers = {})
{
    httplib::Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.headers = std::move(headers);
    return request;
}

void appendBodyPart(std::string& text, std::string_view label, const std::optional<std::string_view>& body)
{
    if (body) {
        text += label;
        text += *body;
    }
}

} // namespace

std::string loggableOrigin(std::string_view origin)
{
    const auto at = origin.rfind('@');
    if (at == std::string_view::npos)
        return std::string(origin);
    const auto scheme = origin.find("://");
    const auto userStart = scheme != std::string_view::npos && scheme < at ? scheme + 3 : 0;
    return std::string(origin.substr(0, userStart)) + "<user information not logged>" + std::string(origin.substr(at));
}

CertificateStore makeCertificateStore(const TlsTrust& trust)
{
    CertificateStore store(X509_STORE_new());
    if (!store) {
        quarn::debug::logError("{} Cannot make a certificate store: {}", kLogTag, takeOpenSslError());
        return store;
    }
    if (!platform::addSystemRootCertificates(*store))
        quarn::debug::logError("{} Cannot load the system's root certificates: {}", kLogTag, takeOpenSslError());
    if (!trust.extraCaFile.empty() && X509_STORE_load_file(store.get(), trust.extraCaFile.c_str()) != 1) {
        quarn::debug::logError(
            "{} Cannot load the CA file \"{}\": {}", kLogTag, trust.extraCaFile.string(), takeOpenSslError());
    }
    return store;
}

HttpConnection::HttpConnection(std::unique_ptr<httplib::Client> client, std::string hostName)
    : m_client(std::move(client)), m_hostName(std::move(hostName))
{
}

HttpConnection::~HttpConnection()
{
    // The library closes an open connection with the TLS close, written to a server that may have
    // gone.
    const platform::BrokenPipeGuard brokenPipeGuard;
    m_client.reset();
}

HttpConnection::HttpConnection(HttpConnection&&) noexcept = default;

HttpConnection& HttpConnection::operator=(HttpConnection&& other) noexcept
{
    const platform::BrokenPipeGuard brokenPipeGuard; // the replaced connection is closed
    m_client = std::move(other.m_client);
    m_hostName = std::move(other.m_hostName);
    return *this;
}

std::optional<HttpConnection> makeHttpClient(std::string_view origin, const TlsTrust& trust,
                                            std::chrono::milliseconds timeout)
{
    constexpr std::string_view kScheme = "https://";
    const auto authority
        = startsWithIgnoringCase(origin, kScheme) ? parseAuthority(origin.substr(kScheme.size())) : std::nullopt;
    if (!authority) {
        quarn::debug::logError("{} Not an HTTPS origin: \"{}\"", kLogTag, loggableOrigin(origin));
        return std::nullopt;
    }
    auto store = makeCertificateStore(trust);
    if (!store)
        return std::nullopt;

    std::unique_ptr<httplib::Client> client;
    try {
        // The library reads the scheme in lower case only; anything else would be plain HTTP.
        const std::string normalised = std::string(kScheme) + std::string(origin.substr(kScheme.size()));
        client = std::make_unique<httplib::Client>(normalised, std::string(), std::string());
    } catch (const std::exception& exception) {
        quarn::debug::logError("{} Cannot make a connection to \"{}\": {}", kLogTag, loggableOrigin(origin),
                               exception.what());
        return std::nullopt;
    }
    if (!client->is_valid()) {
        quarn::debug::logError("{} Cannot make a connection to \"{}\"", kLogTag, loggableOrigin(origin));
        return std::nullopt;
    }
    client->set_connection_timeout(timeout);
    client->set_read_timeout(timeout);
    client->set_write_timeout(timeout);
    client->set_keep_alive(false);
    client->set_follow_location(false);
    client->enable_server_certificate_verification(true);
    // The connection takes ownership of the store and frees it.
    client->set_ca_cert_store(store.release());
    return HttpConnection(std::move(client), authority->host);
}

std::string loggableTarget(std::string_view target)
{
    const auto query = target.find('?');
    if (query == std::string_view::npos)
        return std::string(target);
    return std::string(target.substr(0, query)) + "?<query not logged>";
}

std::string pathWithQuery(std::string_view path, const httplib::Params& query)
{
    if (query.empty())
        return std::string(path);
    return httplib::append_query_params(std::string(path), query);
}

TimedResult timeExchange(const std::function<httplib::Result()>& send)
{
    // The library writes through OpenSSL, which cannot be told not to raise SIGPIPE; a write to a
    // connection the server has closed (the request, or the TLS close after a failure) must fail
    // instead of ending the process.
    const platform::BrokenPipeGuard brokenPipeGuard;
    const auto start = std::chrono::steady_clock::now();
    TimedResult timed;
    try {
        timed.result = send();
    } catch (const std::exception& exception) {
        quarn::debug::logError("{} HTTP library failure: {}", kLogTag, exception.what());
        timed.result = httplib::Result(nullptr, httplib::Error::Unknown);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    timed.elapsedSeconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1'000'000'000;
    return timed;
}

TimedResult sendGet(HttpConnection& connection, const std::string& target, BodyLimit limit)
{
    return sendCollecting(connection, makeRequest("GET", target), limit);
}

TimedResult sendJsonPostRequest(HttpConnection& connection, const std::string& path, const std::string& body)
{
    auto request = makeRequest("POST", path, {{"Content-Type", "application/json"}});
    request.body = body;
    return sendCollecting(connection, std::move(request), BodyLimit::kApiAnswer);
}

TimedResult sendFormPostRequest(HttpConnection& connection, const std::string& path, const httplib::Headers& headers,
                                const httplib::Params& form)
{
    auto request = makeRequest("POST", path, headers);
    request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    request.body = httplib::detail::params_to_query_str(form);
    return sendCollecting(connection, std::move(request), BodyLimit::kApiAnswer);
}

TimedResult sendOnKeptConnection(HttpConnection& connection, Repetition repetition,
                                 const std::function<TimedResult()>& send)
{
    // Dropping a connection the server has ended still writes the TLS close to it.
    const platform::BrokenPipeGuard brokenPipeGuard;
    auto& client = connection.client();
    if (client.is_socket_open() && wasEndedWhileIdle(client))
        client.stop();
    const bool isReused = client.is_socket_open();

    TimedResult timed = send();
    if (!isReused || timed.result || !mayRepeat(timed.result.error(), repetition))
        return timed;
    // The library closed the connection after the failure: the second try makes a new one.
    TimedResult repeated = send();
    repeated.elapsedSeconds += timed.elapsedSeconds;
    return repeated;
}

std::optional<ErrorStatus> toErrorStatus(const httplib::Result& result)
{
    if (!result)
        return ErrorStatus::kNoResponse;
    switch (result->status) {
    case 200:
    case 204:
    case 206:
        return std::nullopt;
    case 301:
    case 302:
        return ErrorStatus::kRedirect;
    case 400:
        return ErrorStatus::kBadRequest;
    case 401:
    case 403:
        return ErrorStatus::kUnauthorized;
    default:
        // Any other status is the server's refusal, not a fault of the client; 5xx is a failure
        // of the server itself.
        quarn::debug::logWarn("{} Unexpected response status {}", kLogTag, result->status);
        return isServerErrorStatus(result->status) ? ErrorStatus::kServerError : ErrorStatus::kBadRequest;
    }
}

std::string errorName(httplib::Error error)
{
    return httplib::to_string(error);
}

void logRequest(const ExchangeLog& exchange)
{
    std::string bodyPart;
    appendBodyPart(bodyPart, "\n\tBody: ", exchange.requestBody);
    quarn::debug::logInfo("{} {} Request\n\tURL: {}{}{}", kLogTag, exchange.method, exchange.hostName,
                          exchange.target, bodyPart);
}

void logRequestOutcome(const ExchangeLog& exchange, const TimedResult& timed, std::optional<ErrorStatus> status,
                       FailureLogLevel failureLevel)
{
    std::string errorPart;
    if (timed.result.error() != httplib::Error::Success)
        errorPart = "\n\tError: " + errorName(timed.result.error());
    std::string requestBodyPart;
    appendBodyPart(requestBodyPart, "\n\tRequest Body: ", exchange.requestBody);

    std::string response;
    if (!timed.result) {
        response = fmt::format("None Response\n\tURL: {}{}\n\tElapsed Seconds: {}{}{}", exchange.hostName,
                               exchange.target, timed.elapsedSeconds, errorPart, requestBodyPart);
    } else if (status) {
        const std::string& body = timed.result->body;
        const std::string shownBody
            = exchange.withholdResponseBody ? fmt::format("({} bytes, not logged)", body.size()) : body;
        response = fmt::format("Response\n\tURL: {}{}\n\tStatus: {}\n\tElapsed Seconds: {}{}\n\tBody: {}{}",
                               exchange.hostName, exchange.target, timed.result->status, timed.elapsedSeconds,
                               errorPart, shownBody, requestBodyPart);
    } else {
        response = fmt::format("Response\n\tURL: {}{}\n\tStatus: {}\n\tElapsed Seconds: {}{}{}", exchange.hostName,
                               exchange.target, timed.result->status, timed.elapsedSeconds, errorPart,
                               requestBodyPart);
    }
    if (status && failureLevel == FailureLogLevel::kWarning)
        quarn::debug::logWarn("{} {} {}", kLogTag, exchange.method, response);
    else if (status)
        quarn::debug::logError("{} {} {}", kLogTag, exchange.method, response);
    else
        quarn::debug::logInfo("{} {} {}", kLogTag, exchange.method, response);
}

std::expected<std::string, ErrorStatus> performExchange(const ExchangeLog& exchange,
                                                        const std::function<TimedResult()>& send)
{
    logRequest(exchange);
    TimedResult timed = send();
    if (timed.wasBodyTooLong) {
        quarn::debug::logError("{} {} Response\n\tURL: {}{}\n\tElapsed Seconds: {}\n\tBody: over {} bytes, refused",
                               kLogTag, exchange.method, exchange.hostName, exchange.target,
                               timed.elapsedSeconds, timed.bodyLimitBytes);
        return std::unexpected(ErrorStatus::kInvalidResponse);
    }
    const auto status = toErrorStatus(timed.result);
    logRequestOutcome(exchange, timed, status);
    if (status)
        return std::unexpected(*status);
    return std::move(timed.result->body);
}

} // namespace velk::backend::detail
