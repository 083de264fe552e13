#pragma once

#include "backend/NetworkTimeout.h"

#include <chrono>
#include <cstdint>

namespace velk::backend {

/** Attempts a package download makes at most. */
inline constexpr int kPackageDownloadAttempts = 4;

/** The clocks of a package download (ApiClient::downloadPackage). The defaults are the production
    values; tests shorten them. A plain value. */
struct PackageTransferTiming {
    /** Connection, read and write time-out of each transfer. */
    std::chrono::milliseconds networkTimeout = kNetworkTimeout;
    /** One second of the waits between attempts: the pause between two calls of the receiver. */
    std::chrono::milliseconds waitStep = std::chrono::seconds(1);
};

/** Seconds to wait after attempt `counter` (from 1): 2, 6, 10, ... A counter below 1 is the
    failed check "counter > 0" and gives 0 for 0 and below. Any thread. */
[[nodiscard]] std::int64_t computeRetryDelay(std::int64_t counter);

} // namespace velk::backend
