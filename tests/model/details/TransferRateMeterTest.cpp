#include "model/details/TransferRateMeter.h"

#include <gtest/gtest.h>

using velk::model::Bytes;
using velk::model::BytesPerSecond;
using velk::model::details::TransferRateMeter;
using namespace std::chrono_literals;

namespace {
const TransferRateMeter::TimePoint kStart{std::chrono::hours(1)};
}

TEST(TransferRateMeterTest, SumsTheLastSecondAndForgetsOlderSamples)
{
    TransferRateMeter meter;
    EXPECT_EQ(meter.getRate(kStart), BytesPerSecond{0});

    meter.addSample(Bytes{100}, kStart);
    meter.addSample(Bytes{200}, kStart + 500ms);
    meter.addSample(Bytes{300}, kStart + 1000ms);
    EXPECT_EQ(meter.getRate(kStart + 1000ms), BytesPerSecond{600});

    // 1000.9 ms old stays; 1001 ms old goes with the next sample.
    TransferRateMeter edge;
    edge.addSample(Bytes{1}, kStart);
    edge.addSample(Bytes{2}, kStart + 1000900us);
    EXPECT_EQ(edge.getRate(kStart + 1000900us), BytesPerSecond{3});
    TransferRateMeter expired;
    expired.addSample(Bytes{1}, kStart);
    expired.addSample(Bytes{2}, kStart + 1001ms);
    EXPECT_EQ(expired.getRate(kStart + 1001ms), BytesPerSecond{2});

    meter.clear();
    EXPECT_EQ(meter.getRate(kStart + 5s), BytesPerSecond{0});
}

TEST(TransferRateMeterTest, CachesForASecondAfterTheNewestIncludedSample)
{
    TransferRateMeter meter;
    meter.addSample(Bytes{100}, kStart);
    EXPECT_EQ(meter.getRate(kStart), BytesPerSecond{100});

    meter.addSample(Bytes{50}, kStart + 400ms);
    meter.addSample(Bytes{0}, kStart + 999ms); // zero-byte reports keep the window moving
    EXPECT_EQ(meter.getRate(kStart + 999ms), BytesPerSecond{100}) << "cached until 1000 ms";
    meter.addSample(Bytes{0}, kStart + 1000ms);
    EXPECT_EQ(meter.getRate(kStart + 1000ms), BytesPerSecond{150});

    // After a pause the first call recomputes at once: the cache is keyed to the newest sample.
    meter.addSample(Bytes{7}, kStart + 10s);
    EXPECT_EQ(meter.getRate(kStart + 10s), BytesPerSecond{7});
}

TEST(TransferRateMeterTest, CacheAgeCountsWholeMillisecondsOfTheNewestIncludedSample)
{
    // Computed late (600 ms after its newest sample), the cache still ages from that sample.
    TransferRateMeter late;
    late.addSample(Bytes{10}, kStart);
    EXPECT_EQ(late.getRate(kStart + 600ms), BytesPerSecond{10});
    late.addSample(Bytes{20}, kStart + 700ms);
    EXPECT_EQ(late.getRate(kStart + 999ms), BytesPerSecond{10});
    late.addSample(Bytes{0}, kStart + 1000ms);
    EXPECT_EQ(late.getRate(kStart + 1000ms), BytesPerSecond{30});

    // Each time is cut to whole milliseconds on its own: 999.2 ms apart can already be 1000.
    TransferRateMeter truncated;
    truncated.addSample(Bytes{10}, kStart + 900us);
    EXPECT_EQ(truncated.getRate(kStart + 900us), BytesPerSecond{10});
    truncated.addSample(Bytes{5}, kStart + 1000100us);
    EXPECT_EQ(truncated.getRate(kStart + 1000100us), BytesPerSecond{15});
    truncated.addSample(Bytes{1}, kStart + 1999900us);
    EXPECT_EQ(truncated.getRate(kStart + 1999900us), BytesPerSecond{15}) << "999 whole milliseconds";
}
