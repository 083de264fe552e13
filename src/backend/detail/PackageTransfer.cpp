#include "backend/detail/PackageTransfer.h"

#include "backend/detail/HttpExchange.h"
#include "debug/Log.h"

#include <fmt/format.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <thread>

namespace velk::backend {

std::int64_t computeRetryDelay(std::int64_t counter)
{
    QUARN_CHECK(counter > 0);
    const double delay = std::max(static_cast<double>(counter - 1) * 4.0 + 2.0, 0.0);
    return static_cast<std::int64_t>(std::ceil(delay));
}

} // namespace velk::backend

namespace velk::backend::detail {

namespace {

/** A decimal unsigned 64-bit number filling the whole text. */
std::optional<std::uint64_t> parseCount(std::string_view text)
{
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end)
        return std::nullopt;
    return value;
}

/** "Content-Range: bytes first-last/complete" of a 206 answer; complete is "*" when unknown. */
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> completeLength;
};

std::optional<ContentRange> parseContentRange(std::string_view text)
{
    constexpr std::string_view kUnit = "bytes ";
    if (!text.starts_with(kUnit))
        return std::nullopt;
    text.remove_prefix(kUnit.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = parseCount(text.substr(0, dash));
    const auto last = parseCount(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    if (const auto complete = text.substr(slash + 1); complete != "*") {
        range.completeLength = parseCount(complete);
        if (!range.completeLength)
            return std::nullopt;
    }
    return range;
}

/** What lasts from one attempt of a download to the next. */
struct DownloadState {
    /** Raised before every endpoint request, 1 after every usable address. */
    std::int64_t endpointCounter = 0;
    /** Raised before every transfer, 1 after every chunk that reached the receiver. */
    std::int64_t transferCounter = 0;
    /** The progress last handed to the receiver. */
    double lastProgress = 0.0;
    /** Attempts begun, this one included: the retry lines name the retry they announce. */
    std::int64_t attempts = 0;
};

/** Why a transfer ended without a response from the library. */
enum class TransferStop { kNone, kRefused, kRangeRefused, kUnusable, kReceiverStopped };

/** One transfer: checks the answer against the package and hands the bytes that continue the file
    to the receiver. */
class Transfer {
public:
    /** `cutLevel`: how a transfer that broke off is logged, a warning while another attempt
        follows. */
    Transfer(const PackageDownloadEndpointRequest& request, const ApiClient::ContentReceiver& receiver,
             DownloadState& state, const ExchangeLog& log, FailureLogLevel cutLevel)
        : m_totalSize(request.totalSize)
        , m_offset(static_cast<std::uint64_t>(request.offset))
        , m_receiver(receiver)
        , m_state(state)
        , m_log(log)
        , m_cutLevel(cutLevel)
    {
    }

    /** The status line and headers: whether to read the body. */
    bool onResponse(const httplib::Response& res)
    {
        m_status = res.status;
        if (res.status == 416 && m_offset > 0)
            return refuseRange("the server will not send the range");
        if (res.status != 200 && !(res.status == 206 && m_offset > 0)) {
            m_stop = TransferStop::kRefused;
            return false;
        }
        QUARN_CHECK(res.has_header("Content-Length"));
        std::optional<std::uint64_t> declared;
        if (res.has_header("Content-Length")) {
            declared = parseCount(res.get_header_value("Content-Length"));
            if (!declared)
                return refuse("\"Content-Length\" is not a number");
        }
        if (res.status == 206) {
            // A range that does not continue the file at the offset, or belongs to an archive of
            // another size, cannot be appended: the file has to start over.
            const auto range = parseContentRange(res.get_header_value("Content-Range"));
            if (!range || range->first != m_offset)
                return refuseRange("\"Content-Range\" does not start at the offset");
            if ((range->completeLength && *range->completeLength != m_totalSize) || range->last >= m_totalSize)
                return refuseRange("\"Content-Range\" is of another size than the package");
        } else if (m_offset > 0) {
            // The server ignored the range and sends the whole archive: the bytes already on disk
            // are dropped from its front, so that appending continues the file.
            m_skip = m_offset;
            quarn::debug::logInfo("{} Package Download range ignored\n\tDomain: {}\n\tPath: {}\n\tSkipped: {}", kLogTag,
                                  m_log.hostName, m_log.target, m_skip);
        }
        if (declared) {
            const std::uint64_t totalBytes = *declared > m_skip ? *declared - m_skip : 0;
            if (totalBytes > m_totalSize - m_offset)
                return refuse("the answer is longer than the package");
            QUARN_CHECK(totalBytes > 0);
            m_totalBytes = totalBytes;
        }
        return true;
    }

    /** One chunk of the body: whether to go on. */
    bool onContent(const char* data, std::size_t length)
    {
        if (m_skip > 0) {
            const auto dropped = std::min<std::uint64_t>(m_skip, length);
            m_skip -= dropped;
            data += dropped;
            length -= static_cast<std::size_t>(dropped);
            if (length == 0)
                return true;
        }
        if (length > m_totalSize - m_offset - m_received) {
            refuse("more bytes than the package holds");
            return false;
        }
        m_received += length;
        const double progress
            = static_cast<double>(m_received) / static_cast<double>(m_totalBytes > 0 ? m_totalBytes : m_received);
        const bool goOn = m_receiver(std::span<const char>(data, length), TaskProgress{progress});
        if (!goOn)
            m_stop = TransferStop::kReceiverStopped;
        m_state.lastProgress = progress;
        m_state.transferCounter = 1;
        return goOn;
    }

    /** The outcome of an exchange that ended without a response. */
    ErrorStatus failureWithoutResponse(const TimedResult& timed) const
    {
        switch (m_stop) {
        case TransferStop::kRefused:
            quarn::debug::logError("{} GET Response Handler\n\tDomain: {}\n\tPath: {}\n\tStatus: {}", kLogTag,
                                   m_log.hostName, m_log.target, m_status);
            if (m_status == 401 || m_status == 403)
                return ErrorStatus::kUnauthorized;
            return isServerErrorStatus(m_status) ? ErrorStatus::kServerError : ErrorStatus::kBadRequest;
        case TransferStop::kRangeRefused:
            quarn::debug::logWarn(
                "{} Package Download resume refused\n\tDomain: {}\n\tPath: {}\n\tStatus: {}\n\tOffset: {}\n\tReason: {}",
                kLogTag, m_log.hostName, m_log.target, m_status, m_offset, m_reason);
            return ErrorStatus::kRangeRefused;
        case TransferStop::kUnusable:
            quarn::debug::logError("{} GET Unusable Response\n\tDomain: {}\n\tPath: {}\n\tStatus: {}\n\tReason: {}",
                                   kLogTag, m_log.hostName, m_log.target, m_status, m_reason);
            return ErrorStatus::kInvalidResponse;
        case TransferStop::kReceiverStopped:
            quarn::debug::logInfo("{} GET Request Canceled\n\tDomain: {}\n\tPath: {}", kLogTag, m_log.hostName,
                                  m_log.target);
            return ErrorStatus::kCanceled;
        case TransferStop::kNone:
            break;
        }
        logRequestOutcome(m_log, timed, ErrorStatus::kNoResponse, m_cutLevel);
        // An answer whose status line came and whose body did not end is a cut transfer.
        return m_status != 0 ? ErrorStatus::kTransferCut : ErrorStatus::kNoResponse;
    }

    /** Whether the file now holds the whole package; logs what is missing when it does not. */
    bool isPackageWhole() const
    {
        const std::uint64_t missing = m_totalSize - m_offset - m_received;
        if (missing == 0)
            return true;
        const auto level = m_cutLevel == FailureLogLevel::kWarning ? quarn::debug::kWarn : quarn::debug::kError;
        quarn::debug::log(level, fmt::format("{} Package Download incomplete\n\tDomain: {}\n\tPath: {}\n\tReceived: "
                                             "{}\n\tMissing: {}",
                                             kLogTag, m_log.hostName, m_log.target, m_received, missing));
        return false;
    }

private:
    bool refuse(std::string_view reason)
    {
        m_stop = TransferStop::kUnusable;
        m_reason = reason;
        return false;
    }

    bool refuseRange(std::string_view reason)
    {
        m_stop = TransferStop::kRangeRefused;
        m_reason = reason;
        return false;
    }

    const std::uint64_t m_totalSize;
    const std::uint64_t m_offset;
    const ApiClient::ContentReceiver& m_receiver;
    DownloadState& m_state;
    const ExchangeLog& m_log;
    const FailureLogLevel m_cutLevel;

    int m_status = 0;
    /** Bytes this transfer is to deliver as the answer declares them; 0 when it declares none. */
    std::uint64_t m_totalBytes = 0;
    std::uint64_t m_skip = 0;
    std::uint64_t m_received = 0;
    TransferStop m_stop = TransferStop::kNone;
    std::string_view m_reason;
};

/** Logs why the server's certificate was refused: OpenSSL's verdict on its chain, or, for a chain
    it accepted, the host name it does not cover. */
void logCertificateRejected(const ExchangeLog& log, const httplib::Client& client)
{
    const long verification = client.get_openssl_verify_result();
    const std::string reason = verification != X509_V_OK ? X509_verify_cert_error_string(verification)
                                                         : "the certificate is not for this host";
    quarn::debug::logError("{} Package Download certificate rejected\n\tDomain: {}\n\tPath: {}\n\tReason: {}", kLogTag,
                           log.hostName, log.target, reason);
}

/** One attempt: the endpoint request, then (unless the file is whole) one transfer on a connection
    of its own. */
ApiClient::Result<PackageDownloadResult> runAttempt(const ApiClient::EndpointRequestFunction& makeEndpointRequest,
                                                    const ApiClient::ContentReceiver& contentReceiver,
                                                    const TlsTrust& trust, const PackageTransferTiming& timing,
                                                    DownloadState& state)
{
    ++state.attempts;
    ++state.endpointCounter;
    const auto request = makeEndpointRequest();
    if (!request)
        return std::unexpected(request.error());
    if (request->alreadyComplete)
        return PackageDownloadResult{request->totalSize};

    const auto& endpoint = request->endpoint;
    if (endpoint.domain.empty() || endpoint.path.empty()) {
        QUARN_CHECK(!(endpoint.domain.empty() || endpoint.path.empty()));
        return std::unexpected(ErrorStatus::kInvalidResponse);
    }
    // An offset beyond the package would append to a file that is already too long.
    const bool isOffsetInPackage
        = request->offset >= 0 && static_cast<std::uint64_t>(request->offset) <= request->totalSize;
    if (!isOffsetInPackage) {
        QUARN_CHECK(isOffsetInPackage);
        return std::unexpected(ErrorStatus::kInvalidResponse);
    }
    // The bytes on disk already make the whole package.
    if (static_cast<std::uint64_t>(request->offset) == request->totalSize)
        return PackageDownloadResult{request->totalSize};

    // A retry is no failure yet: its lines are warnings, and so is the outcome of an attempt that
    // broke off while another follows. Only the last attempt's is an error.
    if (state.endpointCounter > 1) {
        quarn::debug::logWarn("{} Package Download Endpoint retry\n\tCounter: {}\n\tOffset: {}", kLogTag,
                              state.attempts - 1, request->offset);
    }
    state.endpointCounter = 1;
    if (++state.transferCounter > 1) {
        quarn::debug::logWarn("{} Package Download retry\n\tCounter: {}\n\tOffset: {}", kLogTag, state.attempts - 1,
                              request->offset);
    }
    const auto cutLevel =
        state.attempts < kPackageDownloadAttempts ? FailureLogLevel::kWarning : FailureLogLevel::kError;
    auto connection = makeHttpClient(endpoint.domain, trust, timing.networkTimeout);
    if (!connection)
        return std::unexpected(ErrorStatus::kInvalidResponse);
    auto& client = connection->client();

    const std::string target = loggableTarget(endpoint.path);
    const ExchangeLog log{"GET", connection->hostName(), target};
    logRequest(log);
    httplib::Headers headers;
    if (request->offset > 0)
        headers.emplace("Range", "bytes=" + std::to_string(request->offset) + "-");

    Transfer transfer(*request, contentReceiver, state, log, cutLevel);
    const auto timed = timeExchange([&] {
        return client.Get(
            endpoint.path, headers, [&](const httplib::Response& response) { return transfer.onResponse(response); },
            [&](const char* data, std::size_t length) { return transfer.onContent(data, length); });
    });
    // A certificate that is not trusted would be the same at every attempt.
    if (!timed.result && timed.result.error() == httplib::Error::SSLServerVerification) {
        logCertificateRejected(log, client);
        return std::unexpected(ErrorStatus::kCertificateRejected);
    }
    if (!timed.result)
        return std::unexpected(transfer.failureWithoutResponse(timed));

    const auto status = toErrorStatus(timed.result);
    logRequestOutcome(log, timed, status);
    if (status)
        return std::unexpected(*status);
    // An answer that ends early is a transfer cut short: the next attempt resumes from the file.
    if (!transfer.isPackageWhole())
        return std::unexpected(ErrorStatus::kTransferCut);
    return PackageDownloadResult{request->totalSize};
}

/** Waits `seconds` steps, calling the receiver with an empty chunk after each; false when it asked
    to stop. */
bool waitBeforeRetry(std::int64_t seconds, const ApiClient::ContentReceiver& contentReceiver,
                     const PackageTransferTiming& timing, const DownloadState& state)
{
    for (std::int64_t step = 0; step < seconds; ++step) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + timing.waitStep);
        if (!contentReceiver(std::span<const char>(), TaskProgress{state.lastProgress}))
            return false;
    }
    return true;
}

} // namespace

ApiClient::Result<PackageDownloadResult> downloadPackage(const ApiClient::EndpointRequestFunction& makeEndpointRequest,
                                                         const ApiClient::ContentReceiver& contentReceiver,
                                                         const TlsTrust& trust, const PackageTransferTiming& timing)
{
    QUARN_CHECK(makeEndpointRequest != nullptr);
    QUARN_CHECK(contentReceiver != nullptr);
    if (!makeEndpointRequest || !contentReceiver)
        return std::unexpected(ErrorStatus::kBadRequest);

    DownloadState state;
    auto result = runAttempt(makeEndpointRequest, contentReceiver, trust, timing, state);
    // Only a missing or incomplete answer is worth another attempt; the count is not reset by
    // progress.
    const auto isRetried = [](ErrorStatus status) {
        return status == ErrorStatus::kNoResponse || status == ErrorStatus::kTransferCut;
    };
    for (int attempt = 1; !result && isRetried(result.error()) && attempt < kPackageDownloadAttempts; ++attempt) {
        if (!waitBeforeRetry(computeRetryDelay(attempt), contentReceiver, timing, state))
            return std::unexpected(ErrorStatus::kNoResponse);
        result = runAttempt(makeEndpointRequest, contentReceiver, trust, timing, state);
    }
    return result;
}

} // namespace velk::backend::detail
