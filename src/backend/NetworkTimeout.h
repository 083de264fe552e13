#pragma once

#include <chrono>

namespace velk::backend {

/** The connection, read and write time-out of the backend client's connections unless their
    maker gives another: a request is given up after this long without progress. */
inline constexpr std::chrono::milliseconds kNetworkTimeout = std::chrono::seconds(6);

} // namespace velk::backend
