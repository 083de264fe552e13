#include "model/details/TransferRateMeter.h"

#include <gtest/gtest.h>

#include <optional>

using velk::model::Bytes;
using velk::model::BytesPerSecond;
using velk::model::details::TransferRateMeter;
using namespace std::chrono_literals;

namespace {
const TransferRateMeter::TimePoint kStart{std::chrono::hours(1)};

/** The rate after a transfer of `chunk` bytes every `step` for `duration`, read at each sample as
    the download reads it. */
std::optional<BytesPerSecond> rateOf(std::int64_t chunk, std::chrono::milliseconds step, std::chrono::milliseconds duration)
{
    TransferRateMeter meter;
    std::optional<BytesPerSecond> rate;
    for (auto at = 0ms; at <= duration; at += step) {
        meter.addSample(Bytes{chunk}, kStart + at);
        rate = meter.getRate(kStart + at);
    }
    return rate;
}
} // namespace

// Chunks of the same size at different speeds read as different rates, each the bytes over the
// time they took (the first sample only starts the clock), not the size of one chunk.
TEST(TransferRateMeterTest, DifferentSpeedsReadAsTheirOwnRates)
{
    EXPECT_EQ(rateOf(4096, 10ms, 2000ms), BytesPerSecond{409600});
    EXPECT_EQ(rateOf(4096, 100ms, 2000ms), BytesPerSecond{40960});
    EXPECT_EQ(rateOf(4096, 250ms, 2000ms), BytesPerSecond{16384});
    // Read as soon as it is known: over the first quarter second.
    EXPECT_EQ(rateOf(4096, 10ms, 250ms), BytesPerSecond{409600});
    EXPECT_EQ(rateOf(4096, 50ms, 250ms), BytesPerSecond{81920});
}

// Until the samples span a quarter second there is no rate: a download that has just begun shows
// none rather than 0 or one chunk's bytes.
TEST(TransferRateMeterTest, NoRateUntilTheSamplesSpanAQuarterSecond)
{
    TransferRateMeter meter;
    EXPECT_EQ(meter.getRate(kStart), std::nullopt);
    meter.addSample(Bytes{4096}, kStart);
    EXPECT_EQ(meter.getRate(kStart), std::nullopt);
    meter.addSample(Bytes{4096}, kStart + 249ms);
    EXPECT_EQ(meter.getRate(kStart + 249ms), std::nullopt);
    meter.addSample(Bytes{4096}, kStart + 250ms);
    EXPECT_EQ(meter.getRate(kStart + 250ms), BytesPerSecond{32768});

    meter.clear();
    EXPECT_EQ(meter.getRate(kStart + 5s), std::nullopt);
    meter.addSample(Bytes{7}, kStart + 5s);
    EXPECT_EQ(meter.getRate(kStart + 5s), std::nullopt);
}

// The stretch measured is about the last second: older samples go, except the newest of them,
// which starts the stretch.
TEST(TransferRateMeterTest, MeasuresAboutTheLastSecond)
{
    TransferRateMeter meter;
    meter.addSample(Bytes{1000000}, kStart);
    meter.addSample(Bytes{1000000}, kStart + 500ms); // fast at first: 2 MB/s
    meter.addSample(Bytes{100}, kStart + 1500ms);    // then slow
    meter.addSample(Bytes{100}, kStart + 2000ms);
    // The stretch runs from the sample at 500 ms (the newest 1001 ms old or older) to 2000 ms.
    EXPECT_EQ(meter.getRate(kStart + 2000ms), BytesPerSecond{133});

    // 1000.9 ms old stays in the window; 1001 ms old starts the stretch.
    TransferRateMeter edge;
    edge.addSample(Bytes{1}, kStart);
    edge.addSample(Bytes{300}, kStart + 300ms);
    edge.addSample(Bytes{700}, kStart + 1000900us);
    EXPECT_EQ(edge.getRate(kStart + 1000900us), BytesPerSecond{999});
    TransferRateMeter expired;
    expired.addSample(Bytes{1}, kStart);
    expired.addSample(Bytes{300}, kStart + 300ms);
    expired.addSample(Bytes{701}, kStart + 1301ms);
    EXPECT_EQ(expired.getRate(kStart + 1301ms), BytesPerSecond{700}); // 701 bytes over 1.001 s
}

// A rate is kept for a second after the newest sample it included, so the shown rate does not
// flicker; after a pause the next reading covers the pause.
TEST(TransferRateMeterTest, CachesForASecondAfterTheNewestIncludedSample)
{
    TransferRateMeter meter;
    meter.addSample(Bytes{0}, kStart);
    meter.addSample(Bytes{500}, kStart + 500ms);
    EXPECT_EQ(meter.getRate(kStart + 500ms), BytesPerSecond{1000});
    meter.addSample(Bytes{5000}, kStart + 1000ms);
    EXPECT_EQ(meter.getRate(kStart + 1499ms), BytesPerSecond{1000}) << "cached until 1000 ms after 500 ms";
    meter.addSample(Bytes{0}, kStart + 1500ms);
    EXPECT_EQ(meter.getRate(kStart + 1500ms), BytesPerSecond{3667}); // 5,500 bytes over 1.5 s

    // After a pause of ten seconds the stretch starts at the last sample before it.
    meter.addSample(Bytes{7000}, kStart + 11500ms);
    EXPECT_EQ(meter.getRate(kStart + 11500ms), BytesPerSecond{700});

    // Each time is cut to whole milliseconds on its own: 999.2 ms apart can already be 1000.
    TransferRateMeter truncated;
    truncated.addSample(Bytes{0}, kStart);
    truncated.addSample(Bytes{250}, kStart + 250900us);
    ASSERT_TRUE(truncated.getRate(kStart + 250900us));
    const auto first = *truncated.getRate(kStart + 250900us);
    truncated.addSample(Bytes{100000}, kStart + 1250100us);
    EXPECT_NE(truncated.getRate(kStart + 1250100us), first);
    TransferRateMeter held;
    held.addSample(Bytes{0}, kStart);
    held.addSample(Bytes{250}, kStart + 250900us);
    const auto heldFirst = held.getRate(kStart + 250900us);
    held.addSample(Bytes{100000}, kStart + 1249900us);
    EXPECT_EQ(held.getRate(kStart + 1249900us), heldFirst) << "999 whole milliseconds";
}
