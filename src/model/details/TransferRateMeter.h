#pragma once

#include "model/Identities.h"

#include <chrono>
#include <vector>

namespace velk::model::details {

/** Turns the byte counts a download reports chunk by chunk into a rate: the sum of the samples
    of about the last second, recomputed at most once a second so the shown rate does not
    flicker.

    Thread: one thread at a time (the owner guarantees it); no lock. */
class TransferRateMeter {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    /** Appends a sample taken at now and drops the samples that are 1001 ms or older. */
    void addSample(Bytes bytes, TimePoint now);

    /** The bytes of the last second, cached for 1000 ms after the newest sample it included;
        0 without samples. */
    [[nodiscard]] BytesPerSecond getRate() { return getRate(Clock::now()); }

    /** As getRate(), with the current time given. */
    [[nodiscard]] BytesPerSecond getRate(TimePoint now);

    /** Removes every sample; the cache is not used while there are none. */
    void clear() noexcept { m_samples.clear(); }

private:
    struct Sample {
        Bytes bytes;
        TimePoint time;
    };

    std::vector<Sample> m_samples; // oldest first
    BytesPerSecond m_cachedRate;
    TimePoint m_cachedAt;
    bool m_hasCache = false;
};

} // namespace velk::model::details
