#include "util/text/Formatters.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace velk::util::text {

namespace {

constexpr std::array<std::string_view, 6> kRateUnits{"bps", "kbps", "Mbps", "Gbps", "Tbps", "Pbps"};
constexpr std::array<std::string_view, 6> kSizeUnits{"B", "KB", "MB", "GB", "TB", "PB"};
constexpr double kNextUnitThreshold = 0.95;
constexpr int kMaxPrecision = 17;

std::string formatScaled(double value, double factor, const std::array<std::string_view, 6>& units,
                         std::int64_t wholeValue, std::int64_t precision)
{
    std::size_t index = 0;
    while (index + 1 < units.size() && value * factor >= kNextUnitThreshold) {
        value *= factor;
        ++index;
    }
    if (index == 0)
        return fmt::format("{} {}", wholeValue, units[0]);
    const auto digits = static_cast<int>(std::clamp<std::int64_t>(precision, 0, kMaxPrecision));
    return fmt::format("{:.{}f} {}", value, digits, units[index]);
}

} // namespace

std::string formatTransferRate(model::BytesPerSecond rate)
{
    // Bits per second; a rate whose bit count does not fit 64 bits is scaled in double.
    std::int64_t bits = 0;
    double value = 0.0;
    if (__builtin_mul_overflow(rate.value, std::int64_t{8}, &bits)) {
        value = static_cast<double>(rate.value) * 8.0;
        bits = rate.value < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    } else {
        value = static_cast<double>(bits);
    }
    return formatScaled(value, 0.001, kRateUnits, bits, 1);
}

std::string formatBytes(model::Bytes size, std::int64_t precision)
{
    return formatScaled(static_cast<double>(size.value), 0.0009765625, kSizeUnits, size.value, precision);
}

std::string formatBytesOfTotal(const model::ImportState& state)
{
    // One figure in every phase: the product's size, as its card and its details show it (the
    // archives' size only when that is unknown). A download counts its share of it.
    const auto total = state.installSize.value > 0 ? state.installSize : state.downloadSize;
    const double doneValue = static_cast<double>(total.value) * state.progress;
    // A progress outside 0..1 (or not a number) must not make the conversion overflow.
    std::int64_t done = 0;
    if (std::isfinite(doneValue)) {
        constexpr double kLimit = 9.2e18;
        done = static_cast<std::int64_t>(std::clamp(doneValue, -kLimit, kLimit));
    }
    return fmt::format("{} / {}", formatBytes(model::Bytes{done}, 1), formatBytes(total, 1));
}

} // namespace velk::util::text
