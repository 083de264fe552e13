/*
 * Checks that a flag's enumerator value is the position of its bit, and that setting, resetting,
 * union, intersection and building from raw bits all agree on that.
 */
#include "util/FlagSet.h"

#include <gtest/gtest.h>

namespace {
enum class Problem { kA = 0, kB = 1, kLast = 14 };
}

TEST(FlagSetTest, SetsTestsAndCombinesFlags)
{
    using Problems = velk::util::FlagSet<Problem>;
    Problems problems;
    EXPECT_TRUE(problems.none());
    problems.set(Problem::kLast);
    EXPECT_TRUE(problems.isSet(Problem::kLast));
    EXPECT_FALSE(problems.isSet(Problem::kA));
    EXPECT_EQ(problems.bits(), 1u << 14);

    const Problems both = Problems{Problem::kA} | Problem::kB;
    EXPECT_TRUE(both.isSet(Problem::kA) && both.isSet(Problem::kB));
    EXPECT_EQ((both & Problems{Problem::kB}), Problems{Problem::kB});
    EXPECT_EQ(Problems(both).reset(Problem::kA), Problems{Problem::kB});
    // 3 is 1 << 0 | 1 << 1, the bits of kA and kB.
    EXPECT_EQ(Problems::fromBits(3), both);
}
