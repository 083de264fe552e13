/*
 * Measures a transfer rate over a sliding stretch of samples. addSample appends and trims, and
 * getRate divides the bytes by the time between the oldest and newest sample, caching the result.
 * Trimming relies on samples arriving in time order.
 */
#include "model/details/TransferRateMeter.h"

#include <algorithm>
#include <cmath>

namespace velk::model::details {

namespace {

constexpr auto kWindow = std::chrono::nanoseconds(1'001'000'000);
constexpr std::int64_t kCacheMilliseconds = 1000;

std::int64_t wholeMilliseconds(TransferRateMeter::TimePoint time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() / 1'000'000;
}

} // namespace

void TransferRateMeter::addSample(Bytes bytes, TimePoint now)
{
    m_samples.push_back({bytes, now});
    // The newest sample at least kWindow old starts the stretch: the samples before it go.
    const auto firstInWindow = std::ranges::find_if(m_samples, [now](const Sample& sample) { return now - sample.time < kWindow; });
    // One sample older than the window stays as the starting point: with samples at 0, 0.5 and 1.2
    // s, the one at 0 s is kept.
    if (firstInWindow != m_samples.begin())
        m_samples.erase(m_samples.begin(), std::prev(firstInWindow));
}

std::optional<BytesPerSecond> TransferRateMeter::getRate(TimePoint now)
{
    if (m_hasCache && wholeMilliseconds(now) - wholeMilliseconds(m_cachedAt) < kCacheMilliseconds)
        return m_cachedRate;
    if (m_samples.size() < 2 || m_samples.back().time - m_samples.front().time < kMinimumSpan)
        return m_hasCache ? std::optional(m_cachedRate) : std::nullopt;

    // The first sample's bytes arrived before the stretch began.
    std::int64_t sum = 0;
    // Samples of 100, 300 and 500 bytes at 0, 0.5 and 1 s give 800 bytes per second.
    for (auto sample = std::next(m_samples.begin()); sample != m_samples.end(); ++sample)
        sum += sample->bytes.value;
    const std::chrono::duration<double> span = m_samples.back().time - m_samples.front().time;
    m_cachedRate = BytesPerSecond{static_cast<std::int64_t>(std::llround(static_cast<double>(sum) / span.count()))};
    // The cache ages from the newest sample, not from the time of the call.
    m_cachedAt = m_samples.back().time;
    m_hasCache = true;
    return m_cachedRate;
}

} // namespace velk::model::details
