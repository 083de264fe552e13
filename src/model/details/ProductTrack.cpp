/*
 * Takes a product list in page by page: a first page that passes the size test resets the track
 * and sets its totals, and later pages must then suit the pager. The check functions apply the
 * same tests to a fresh or copied pager, so a page can be tried before anything changes. A search
 * track with a local status filter runs a second pager, which splits the list into smaller pages
 * for display.
 */
#include "model/details/ProductTrack.h"

#include <algorithm>

namespace velk::model::details {

ProductTrack ProductTrack::makeSearch()
{
    ProductTrack track;
    track.isSearch = true;
    track.results.emplace();
    return track;
}

ProductTrack ProductTrack::makeOwned()
{
    ProductTrack track;
    track.pager = PagesTracker(kLargePageSize);
    track.query.statusFilter = ProductExclusiveStatusFilter::kMyProducts;
    return track;
}

ProductTrack ProductTrack::makeOperation(Query query)
{
    ProductTrack track;
    track.pager = PagesTracker(kLargePageSize);
    track.query = std::move(query);
    track.results.emplace();
    return track;
}

void ProductTrack::reset()
{
    pager.reset();
    // Empties the lists but keeps the optional engaged, since filtersLocally and
    // pageRequestsForItem treat a track without results as one that lists nothing.
    if (results) {
        *results = {};
        isDisplayPagerEnabled = false;
        lastVisibleItem.reset();
    }
}

bool ProductTrack::filtersLocally() const noexcept
{
    return results && query.statusFilter && isLocalFilter(*query.statusFilter);
}

bool ProductTrack::usesDisplayPages() const noexcept
{
    return isSearch && filtersLocally();
}

std::int64_t ProductTrack::expectedPageSize() const noexcept
{
    // A search track's size follows its query, not its pager: after a filter change the two may
    // differ until takeFirstPage replaces the pager.
    if (isSearch && results)
        return filtersLocally() ? kLocalFilterPageSize : kPageSize;
    return pager.pageSize();
}

ProductTrack::FirstPage ProductTrack::takeFirstPage(const PagesTracker::PageInfo& page)
{
    const auto pageSize = expectedPageSize();
    // With a total of 300 and a page size of 128 the page must hold exactly 128 items; with a
    // total of 50 this test lets any count through.
    if (page.totalCount >= pageSize && page.itemCount != pageSize)
        return FirstPage::kRefused;

    // A page refused above leaves the old lists standing; from here on they are gone, even if the
    // pager refuses the page.
    reset();
    if (pager.pageSize() != pageSize)
        pager = PagesTracker(pageSize);
    if (usesDisplayPages()) {
        displayPager = PagesTracker(kDisplayPageSize);
        isDisplayPagerEnabled = true;
    }
    // Judged by what the backend sent, not by what survived reading: a page whose products were
    // all left out must still advance the paging.
    if (page.itemCount == 0)
        return FirstPage::kEmpty;
    if (!pager.setFirstPage(page))
        return FirstPage::kRefused;
    if (isDisplayPagerEnabled) {
        const PagesTracker::PageInfo displayPage{0, kDisplayPageSize,
                                                 PagesTracker::pagesFor(page.totalCount, kDisplayPageSize),
                                                 page.totalCount};
        if (!displayPager.setFirstPage(displayPage))
            isDisplayPagerEnabled = false;
    }
    return FirstPage::kAccepted;
}

ProductTrack::FirstPage ProductTrack::checkFirstPage(const PagesTracker::PageInfo& page) const
{
    const auto pageSize = expectedPageSize();
    if (page.totalCount >= pageSize && page.itemCount != pageSize)
        return FirstPage::kRefused;
    if (page.itemCount == 0)
        return FirstPage::kEmpty;
    PagesTracker fresh(pageSize);
    return fresh.setFirstPage(page) ? FirstPage::kAccepted : FirstPage::kRefused;
}

bool ProductTrack::checkNextPage(const PagesTracker::PageInfo& page) const
{
    if (page.itemCount == 0)
        return false;
    // Only the last page may be short: of 3 pages, those at index 0 and 1 must be full.
    if (page.pageIndex < page.totalPages - 1 && page.itemCount != pager.pageSize())
        return false;
    auto copy = pager;
    return copy.addPage(page);
}

bool ProductTrack::takeNextPage(const PagesTracker::PageInfo& page)
{
    if (page.itemCount == 0)
        return false;
    if (page.pageIndex < page.totalPages - 1 && page.itemCount != pager.pageSize())
        return false;
    return pager.addPage(page);
}

ProductTrack::PageRequests ProductTrack::pageRequestsForItem(std::int64_t itemIndex)
{
    if (!results)
        return {};
    lastVisibleItem = itemIndex;
    const auto visibleCount = static_cast<std::int64_t>(results->visible.size());

    // While filtering locally, how far the view is from the end of the filtered list, counted in
    // fetched items.
    auto fetchPosition = itemIndex;
    // With 40 visible items out of 2048 received, item 39 becomes 39 - 40 + 2048 = 2047, the last
    // fetched item, so reaching the end of a short filtered list counts as reaching the end of the
    // fetched one.
    if (filtersLocally()) {
        const auto received = std::min(pager.itemsReceived(), pager.totalCount());
        // An index far outside the list must not overflow: -1 makes the pager report it.
        if (__builtin_sub_overflow(itemIndex, visibleCount, &fetchPosition)
            || __builtin_add_overflow(fetchPosition, received, &fetchPosition))
            fetchPosition = -1;
    }

    PageRequests requests;
    requests.fetch = pager.requestForItem(fetchPosition);
    // The display pager's totals come from the unfiltered count, so this test keeps it from asking
    // for pages beyond the filtered list.
    if (isDisplayPagerEnabled && displayPager.itemsReceived() < visibleCount)
        requests.display = displayPager.requestForItem(itemIndex);
    return requests;
}

bool ProductTrack::advanceDisplayPage(const PagesTracker::PageRequest& request)
{
    if (!isSearch || !results || !isDisplayPagerEnabled || request.pageSize != kDisplayPageSize
        || displayPager.isComplete())
        return false;
    // addPage checks the index (last + 1) and the page built from the display pager's own totals.
    return displayPager.addPage({request.index, kDisplayPageSize, displayPager.totalPages(), displayPager.totalCount()});
}

} // namespace velk::model::details
