/*
 * Checks how a track asks for pages, accepts or refuses them, and reveals what it fetched. Pages
 * are written as index, item count, total pages and total items; a track takes a first page, then
 * the later ones in turn, and a refused page leaves its progress where it was. A search for
 * installed products fetches 2048 items at a time and reveals the filtered ones through a second
 * pager in steps of 128.
 */
#include "model/details/ProductManager.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

using namespace velk::model;
using namespace velk::model::details;
using Track = ProductManager::Track;
using PageRequest = PagesTracker::PageRequest;

namespace {

/** Fills a track's visible list with count products (as local filtering would leave them). */
void showProducts(Track& track, std::deque<ProductData>& storage, std::size_t count)
{
    // The visible list holds pointers into storage, which a deque keeps valid when it grows at the
    // end; a vector could move its elements. The id number is the storage size before the new
    // element, so the first is 0 and numbers do not repeat.
    for (std::size_t i = 0; i < count; ++i) {
        storage.emplace_back().id = ProductId::make(PartnerId{1}, static_cast<std::uint32_t>(storage.size()));
        track.results->list(storage.back().id);
        track.results->visible.push_back(&storage.back());
    }
}

Track searchTrack(std::optional<ProductExclusiveStatusFilter> filter)
{
    auto track = Track::makeSearch();
    track.query.statusFilter = filter;
    return track;
}

} // namespace

TEST(ProductTrackTest, PageSizesFollowTheTrackAndItsFilter)
{
    EXPECT_EQ(searchTrack(std::nullopt).expectedPageSize(), 128);
    EXPECT_EQ(searchTrack(ProductExclusiveStatusFilter::kShop).expectedPageSize(), 128);
    EXPECT_EQ(searchTrack(ProductExclusiveStatusFilter::kMyProducts).expectedPageSize(), 128);
    EXPECT_EQ(searchTrack(ProductExclusiveStatusFilter::kRepairs).expectedPageSize(), 2048);
    EXPECT_EQ(Track::makeOwned().expectedPageSize(), 2048);
    EXPECT_FALSE(Track::makeOwned().results.has_value());
    Track::Query query;
    query.searchText = "forest";
    query.statusFilter = ProductExclusiveStatusFilter::kInstalled;
    const auto operation = Track::makeOperation(query);
    EXPECT_EQ(operation.expectedPageSize(), 2048);
    EXPECT_TRUE(operation.filtersLocally());
    EXPECT_FALSE(operation.usesDisplayPages());
}

TEST(ProductTrackTest, RefusesFirstPagesOfTheWrongSize)
{
    auto track = searchTrack(std::nullopt);
    EXPECT_EQ(track.takeFirstPage({0, 100, 3, 300}), Track::FirstPage::kRefused);
    // 300 items in pages of 128 need 3 pages, so a total of 2 does not fit. The call above fails
    // because 100 items do not fill the first of several pages.
    EXPECT_EQ(track.takeFirstPage({0, 128, 2, 300}), Track::FirstPage::kRefused);
    EXPECT_FALSE(track.pager.hasPages());
    EXPECT_EQ(track.takeFirstPage({0, 0, 0, 0}), Track::FirstPage::kEmpty);
    EXPECT_TRUE(track.isComplete());
    EXPECT_EQ(track.takeFirstPage({0, 40, 1, 40}), Track::FirstPage::kAccepted);
    EXPECT_TRUE(track.isComplete());
}

TEST(ProductTrackTest, PagesWhoseProductsWereAllLeftOutStillAdvance)
{
    // The backend sent full pages; the reader may have kept none of their entries. Only the count
    // the backend sent decides.
    auto track = Track::makeOwned();
    ASSERT_EQ(track.takeFirstPage({0, 2048, 2, 3000}), Track::FirstPage::kAccepted);
    EXPECT_EQ(track.nextPageRequest(), (PageRequest{1, 2048}));
    // 3000 - 2048 leaves 952 items for the last page, so an empty one is refused. The request
    // still names the full page size.
    EXPECT_FALSE(track.takeNextPage({1, 0, 2, 3000}));
    EXPECT_TRUE(track.takeNextPage({1, 952, 2, 3000}));
    EXPECT_TRUE(track.isComplete());
    EXPECT_EQ(track.nextPageRequest(), std::nullopt);
}

TEST(ProductTrackTest, NextPagesBeforeTheLastMustBeFull)
{
    auto track = searchTrack(std::nullopt);
    ASSERT_EQ(track.takeFirstPage({0, 128, 3, 300}), Track::FirstPage::kAccepted);
    EXPECT_FALSE(track.takeNextPage({1, 127, 3, 300}));
    // Page 2 has the right count, 300 - 2 x 128 = 44, but arrives before page 1.
    EXPECT_FALSE(track.takeNextPage({2, 44, 3, 300}));
    EXPECT_TRUE(track.takeNextPage({1, 128, 3, 300}));
    EXPECT_TRUE(track.takeNextPage({2, 44, 3, 300}));
}

TEST(ProductTrackTest, InstalledFilterFetchesLargePagesAndRevealsThemInSteps)
{
    std::deque<ProductData> storage;
    auto track = searchTrack(ProductExclusiveStatusFilter::kInstalled);
    EXPECT_EQ(track.takeFirstPage({0, 128, 40, 5000}), Track::FirstPage::kRefused);
    ASSERT_EQ(track.takeFirstPage({0, 2048, 3, 5000}), Track::FirstPage::kAccepted);
    EXPECT_EQ(track.pager.pageSize(), 2048);
    ASSERT_TRUE(track.isDisplayPagerEnabled);
    // 5000 items in steps of 128 make 40 display pages, rounded up. Accepting the first fetch
    // already counts one step as shown.
    EXPECT_EQ(track.displayPager.totalPages(), 40);
    EXPECT_EQ(track.displayPager.itemsReceived(), 128);

    // 300 of the 2048 fetched products pass the filter; 128 of them are shown.
    showProducts(track, storage, 300);
    auto requests = track.pageRequestsForItem(95);
    EXPECT_EQ(requests.display, std::nullopt);
    EXPECT_EQ(requests.fetch, std::nullopt);
    EXPECT_EQ(track.lastVisibleItem, 95);

    // The next step is wanted once an item among the last 32 shown is reached: 128 - 32 = 96, and
    // later 256 - 32 = 224.
    requests = track.pageRequestsForItem(96);
    EXPECT_EQ(requests.display, (PageRequest{1, 128}));
    // 2048 + 96 - 300 fetched items from the start: far from the end of the fetched page.
    EXPECT_EQ(requests.fetch, std::nullopt);
    EXPECT_FALSE(track.advanceDisplayPage({2, 128}));
    EXPECT_FALSE(track.advanceDisplayPage({1, 2048}));
    EXPECT_TRUE(track.advanceDisplayPage({1, 128}));
    EXPECT_EQ(track.displayPager.itemsReceived(), 256);
    EXPECT_TRUE(track.advanceDisplayPage(*track.pageRequestsForItem(224).display));
    EXPECT_EQ(track.displayPager.itemsReceived(), 384);

    // Every filtered product is revealed: no display page; near the end of the filtered list the
    // next large page is wanted.
    requests = track.pageRequestsForItem(299);
    // The pager counts whole steps, 3 x 128 = 384, and so passes the 300 products there are. Item
    // 299 stands for 2048 + 299 - 300 = 2047, the last one fetched, hence the request for page 1.
    EXPECT_EQ(requests.display, std::nullopt);
    EXPECT_EQ(requests.fetch, (PageRequest{1, 2048}));
    // 2048 plus the largest index does not fit in 64 bits; this index yields no request.
    EXPECT_EQ(track.pageRequestsForItem(std::numeric_limits<std::int64_t>::max()).fetch, std::nullopt);

    track.reset();
    EXPECT_FALSE(track.isDisplayPagerEnabled);
    EXPECT_TRUE(track.results->visible.empty());
    EXPECT_EQ(track.query.statusFilter, ProductExclusiveStatusFilter::kInstalled);
    // The same page was accepted before; now it is refused, since reset turned the display pager
    // off although it kept the filter.
    EXPECT_FALSE(track.advanceDisplayPage({1, 128}));
}
