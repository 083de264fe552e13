#include "debug/RepeatedLineLimiter.h"

#include "debug/Log.h"

#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using quarn::debug::RepeatedLineLimiter;
using namespace std::chrono_literals;

namespace {

/** A limiter of warnings with a 10 s interval on a clock the test moves. */
struct LimitedWarnings {
    RepeatedLineLimiter::Clock::time_point now{};
    tovlin::test::TestLogger log;
    std::optional<RepeatedLineLimiter> limiter{std::in_place, quarn::debug::kWarn, 10s, [this] { return now; }};

    [[nodiscard]] std::vector<std::string> texts() const
    {
        std::vector<std::string> texts;
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.level, quarn::debug::kWarn);
            texts.push_back(line.text);
        }
        return texts;
    }
};

} // namespace

TEST(RepeatedLineLimiterTest, TheFirstLineGoesOutAndAFloodGivesOneLinePerIntervalWithItsCount)
{
    LimitedWarnings w;
    w.limiter->add("refused #1");
    EXPECT_EQ(w.texts(), std::vector<std::string>{"refused #1"});

    // 1,000 more within the interval: held back, due at its end.
    for (int i = 2; i <= 1001; ++i) {
        w.now += 5ms;
        w.limiter->add("refused #" + std::to_string(i));
    }
    EXPECT_EQ(w.texts().size(), 1u);
    EXPECT_EQ(w.limiter->heldBack(), 1000u);
    EXPECT_EQ(w.limiter->nextReport(), RepeatedLineLimiter::Clock::time_point{} + 10s);
    w.limiter->flush();
    EXPECT_EQ(w.texts().size(), 1u) << "not due yet";

    // The next one after the interval reports them all, itself the line shown.
    w.now = RepeatedLineLimiter::Clock::time_point{} + 10s;
    w.limiter->add("refused #1002");
    EXPECT_EQ(w.texts().back(), "refused #1002 (and 1000 more like it in the last 10.0 s)");
    EXPECT_EQ(w.limiter->heldBack(), 0u);
    EXPECT_EQ(w.limiter->nextReport(), std::nullopt);

    // A flood that stops is reported by the owner's flush once due, naming the latest.
    w.now += 1s;
    w.limiter->add("refused #1003");
    w.now += 1s;
    w.limiter->add("refused #1004");
    w.now += 8s;
    w.limiter->flush();
    EXPECT_EQ(w.texts().back(), "refused #1004 (and 1 more like it in the last 10.0 s)");

    // One alone after a quiet interval reads as it came; so does one still held at the end.
    w.now += 30s;
    w.limiter->add("refused #1005");
    EXPECT_EQ(w.texts().back(), "refused #1005");
    w.now += 2500ms;
    w.limiter->add("refused #1006");
    w.limiter.reset();
    EXPECT_EQ(w.texts(), (std::vector<std::string>{"refused #1", "refused #1002 (and 1000 more like it in the last 10.0 s)",
                                                   "refused #1004 (and 1 more like it in the last 10.0 s)",
                                                   "refused #1005", "refused #1006"}));
}
