/*
 * Checks how PagesTracker validates the pages of a list, takes them strictly in order and decides
 * when to ask for the next one. The first page goes in through setFirstPage and fixes the totals,
 * and addPage then takes the following pages one by one. A refused page leaves the progress as it
 * was. While a request is marked pending no further one is offered, until an accepted page clears
 * the mark.
 */
#include "model/details/PagesTracker.h"

#include "debug/Log.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velk::model::details;
using tovlin::test::TestLogger;
using PageInfo = PagesTracker::PageInfo;
using PageRequest = PagesTracker::PageRequest;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

/** A tracker of pages of 128 that took the first page of a list of 300 items (3 pages). */
PagesTracker trackerWithFirstPage()
{
    PagesTracker tracker(128);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(tracker.setFirstPage({0, 128, 3, 300}));
    return tracker;
}

} // namespace

TEST(PagesTrackerTest, ChecksEachPageAgainstThePageSizeAndTheTotals)
{
    struct Case {
        const char* name;
        std::int64_t pageSize;
        PageInfo page;
        bool valid;
    };
    // A page reads as index, items in it, total pages and total items. For 300 items at 128 a
    // page, 2 pages hold only 256, so 3 is the one valid total. The huge counts check that
    // rounding up does not overflow.
    const Case cases[] = {
        {"first of three", 128, {0, 128, 3, 300}, true},
        {"middle page full", 128, {1, 128, 3, 300}, true},
        {"last page short", 128, {2, 44, 3, 300}, true},
        {"last page may hold any number", 128, {2, 7, 3, 300}, true},
        {"single short page", 128, {0, 5, 1, 5}, true},
        {"middle page short", 128, {1, 100, 3, 300}, false},
        {"two total pages for 300", 128, {0, 128, 2, 300}, false},
        {"four total pages for 300", 128, {0, 128, 4, 300}, false},
        {"page past the end", 128, {3, 128, 3, 300}, false},
        {"negative index", 128, {-1, 128, 3, 300}, false},
        {"no items at all", 128, {0, 0, 1, 0}, false},
        {"no pages", 128, {0, 128, 0, 300}, false},
        {"page size 0", 0, {0, 0, 1, 1}, false},
        {"huge count", 128, {0, 128, kMax / 128 + 1, kMax}, true},
        {"huge count, ceiling overflowed", 128, {0, 128, kMax / 128 + 2, kMax}, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(PagesTracker::isValid(testCase.pageSize, testCase.page), testCase.valid);
    }
    // 300 / 128 is 2 with 44 left over, which makes a third page; 256 divides evenly and gets no
    // extra one.
    EXPECT_EQ(PagesTracker::pagesFor(300, 128), 3);
    EXPECT_EQ(PagesTracker::pagesFor(256, 128), 2);
    EXPECT_EQ(PagesTracker::pagesFor(kMax, 1), kMax);
    EXPECT_EQ(PagesTracker::pagesFor(kMax, kMax), 1);
}

TEST(PagesTrackerTest, TakesTheFirstPageOnlyAtIndexZero)
{
    TestLogger logger;
    PagesTracker tracker(128);
    EXPECT_FALSE(tracker.setFirstPage({1, 128, 3, 300}));
    EXPECT_EQ(logger.count(quarn::debug::kWarn, "Expected index"), 1u);
    EXPECT_FALSE(tracker.hasPages());

    // The index is right this time but the totals do not fit, which logs a different warning and
    // stores nothing.
    EXPECT_FALSE(tracker.setFirstPage({0, 128, 2, 300}));
    EXPECT_EQ(logger.count(quarn::debug::kWarn, "Invalid page response"), 1u);
    EXPECT_EQ(tracker.totalCount(), 0);

    EXPECT_TRUE(tracker.setFirstPage({0, 128, 3, 300}));
    EXPECT_EQ(tracker.lastPageIndex(), 0);
    EXPECT_EQ(tracker.pagesReceived(), 1);
    EXPECT_EQ(tracker.itemsReceived(), 128);
    EXPECT_FALSE(tracker.isComplete());
}

TEST(PagesTrackerTest, TakesOnlyTheFollowingPageWithTheSameTotals)
{
    auto tracker = trackerWithFirstPage();
    EXPECT_FALSE(tracker.addPage({2, 44, 3, 300}));  // skips page 1
    EXPECT_FALSE(tracker.addPage({1, 128, 3, 301}));  // other totals
    EXPECT_FALSE(tracker.addPage({0, 128, 3, 300}));  // again
    EXPECT_EQ(tracker.lastPageIndex(), 0);

    tracker.setRequestPending(true);
    EXPECT_TRUE(tracker.addPage({1, 128, 3, 300}));
    EXPECT_FALSE(tracker.isRequestPending());
    // Three full pages would be 384 items, so the answer is capped at the total of 300. Page 1 has
    // already arrived and is no longer the next one, hence no value for it.
    EXPECT_EQ(tracker.itemsAfter({2, 128}), 300);
    EXPECT_EQ(tracker.itemsAfter({1, 128}), std::nullopt);
    EXPECT_TRUE(tracker.addPage({2, 44, 3, 300}));
    EXPECT_TRUE(tracker.isComplete());
    EXPECT_EQ(tracker.itemsReceived(), 300);
    EXPECT_EQ(tracker.nextPageRequest(), std::nullopt);
    EXPECT_FALSE(tracker.addPage({3, 128, 3, 300}));

    // Without a first page there are no totals to compare with, so addPage refuses.
    PagesTracker fresh(128);
    EXPECT_FALSE(fresh.addPage({1, 128, 3, 300}));
}

TEST(PagesTrackerTest, AsksForTheNextPageWhenTheViewNearsTheEnd)
{
    TestLogger logger;
    auto tracker = trackerWithFirstPage();
    // 128 received, prefetch 32: 128 - 32 - 1 = 95 is not below 95.
    EXPECT_EQ(tracker.requestForItem(95), std::nullopt);
    // 96 is the first item past the limit of 95, so page 1 is requested.
    EXPECT_EQ(tracker.requestForItem(96), (PageRequest{1, 128}));
    EXPECT_EQ(tracker.itemsAfter({1, 128}), 256);

    tracker.setRequestPending(true);
    for (const std::int64_t item : {96, 200, 299})
        EXPECT_EQ(tracker.requestForItem(item), std::nullopt) << item;

    // The range is checked even while a request is pending: both calls log a warning, unlike the
    // valid items above.
    EXPECT_EQ(tracker.requestForItem(-1), std::nullopt);
    EXPECT_EQ(tracker.requestForItem(300), std::nullopt);
    EXPECT_EQ(logger.count(quarn::debug::kWarn, "Invalid index"), 2u);

    // Accepting the page clears the pending mark and moves the limit to 256 - 32 - 1 = 223, so 224
    // is the first item to trigger a request.
    ASSERT_TRUE(tracker.addPage({1, 128, 3, 300}));
    EXPECT_EQ(tracker.requestForItem(223), std::nullopt);
    EXPECT_EQ(tracker.requestForItem(224), (PageRequest{2, 128}));
    // The list is complete now, so even its last item asks for nothing.
    ASSERT_TRUE(tracker.addPage({2, 44, 3, 300}));
    EXPECT_EQ(tracker.requestForItem(299), std::nullopt);
}
