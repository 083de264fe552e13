#pragma once

#include <cstdint>
#include <ctime>

namespace tovlin::bench {

/** The monotonic clock in nanoseconds: the clock the driver, the stall watch and perf share. */
inline std::int64_t monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace tovlin::bench
