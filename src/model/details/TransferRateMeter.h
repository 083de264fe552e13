#pragma once

#include "model/Identities.h"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velk::model::details {

/** Turns the byte counts a download reports chunk by chunk into a rate: the bytes that arrived
    over about the last second divided by the time between the first and the last sample of that
    stretch, recomputed at most once a second so the shown rate does not flicker. Each sample
    counts the bytes that arrived since the one before: the first sample only starts the clock.
    No rate is known until the samples span kMinimumSpan.

    Thread: one thread at a time (the owner guarantees it); no lock. */
class TransferRateMeter {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    /** Reads the current time for the calls that are not given one. */
    using Now = std::function<TimePoint()>;

    /** The steady clock's current time: the meter's clock unless another is given. */
    static TimePoint steadyNow() { return Clock::now(); }

    explicit TransferRateMeter(Now now = &steadyNow) : m_now(std::move(now)) {}

    /** The shortest stretch of samples a rate is measured over. */
    static constexpr std::chrono::milliseconds kMinimumSpan{250};

    /** Appends a sample taken at now; keeps, of the samples 1001 ms or older, only the newest (the
        start of the stretch the rate is measured over). */
    void addSample(Bytes bytes, TimePoint now);

    /** As addSample(bytes, now), at the meter's clock's current time. */
    void addSample(Bytes bytes) { addSample(bytes, m_now()); }

    /** The measured rate, cached for 1000 ms after the newest sample it included; nothing before
        the samples span kMinimumSpan. */
    [[nodiscard]] std::optional<BytesPerSecond> getRate() { return getRate(m_now()); }

    /** As getRate(), with the current time given. */
    [[nodiscard]] std::optional<BytesPerSecond> getRate(TimePoint now);

    /** Removes every sample and the cached rate: the next transfer is measured afresh. */
    void clear() noexcept
    {
        m_samples.clear();
        m_hasCache = false;
    }

private:
    struct Sample {
        Bytes bytes;
        TimePoint time;
    };

    Now m_now;
    std::vector<Sample> m_samples; // oldest first
    BytesPerSecond m_cachedRate;
    TimePoint m_cachedAt;
    bool m_hasCache = false;
};

} // namespace velk::model::details
