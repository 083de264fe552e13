#pragma once

#include "backend/ApiClient.h"
#include "backend/detail/HttpTransport.h"

#include <chrono>
#include <cstdint>

// The package download behind ApiClient::downloadPackage, with its clocks exposed so that tests
// can shorten them. Stateless; any thread.

namespace velk::backend::detail {

/** Attempts a package download makes at most. */
inline constexpr int kPackageDownloadAttempts = 4;

/** The clocks of a package download. The defaults are the production values. */
struct PackageTransferTiming {
    /** Connection, read and write time-out of each transfer. */
    std::chrono::milliseconds networkTimeout = kNetworkTimeout;
    /** One second of the waits between attempts: the pause between two calls of the receiver. */
    std::chrono::milliseconds waitStep = std::chrono::seconds(1);
};

/** Seconds to wait after attempt `counter` (from 1): 2, 6, 10, ... A counter below 1 is the
    failed check "counter > 0" and gives 0 for 0 and below. */
[[nodiscard]] std::int64_t computeRetryDelay(std::int64_t counter);

/** ApiClient::downloadPackage with the given clocks. */
[[nodiscard]] ApiClient::Result<PackageDownloadResult> downloadPackage(
    const ApiClient::EndpointRequestFunction& makeEndpointRequest, const ApiClient::ContentReceiver& contentReceiver,
    const TlsTrust& trust, const PackageTransferTiming& timing);

} // namespace velk::backend::detail
