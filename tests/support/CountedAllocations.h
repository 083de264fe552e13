#pragma once

// Linked into a test binary of its own, CountedAllocations.cpp replaces the global allocation
// functions and counts the bytes the process holds.

#include <cstddef>

namespace tovlin::test {

/** Bytes allocated and not yet freed. Any thread. */
std::size_t liveAllocatedBytes() noexcept;

/** The most `liveAllocatedBytes` has been since the last `resetPeakAllocatedBytes`. Any thread. */
std::size_t peakAllocatedBytes() noexcept;

/** Starts the peak again from `bytes`. Any thread. */
void resetPeakAllocatedBytes(std::size_t bytes) noexcept;

} // namespace tovlin::test
