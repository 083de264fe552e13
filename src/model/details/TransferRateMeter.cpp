#include "model/details/TransferRateMeter.h"

#include <algorithm>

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
    const auto firstInWindow = std::ranges::find_if(m_samples, [now](const Sample& sample) { return now - sample.time < kWindow; });
    m_samples.erase(m_samples.begin(), firstInWindow);
}

BytesPerSecond TransferRateMeter::getRate(TimePoint now)
{
    if (m_samples.empty())
        return BytesPerSecond{0};
    if (m_hasCache && wholeMilliseconds(now) - wholeMilliseconds(m_cachedAt) < kCacheMilliseconds)
        return m_cachedRate;

    std::int64_t sum = 0;
    for (const auto& sample : m_samples)
        sum += sample.bytes.value;
    m_cachedRate = BytesPerSecond{sum};
    m_cachedAt = m_samples.back().time;
    m_hasCache = true;
    return m_cachedRate;
}

} // namespace velk::model::details
