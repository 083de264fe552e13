/*
 * Tracks a list that arrives page by page in order, and works out which page to request next.
 * setFirstPage must accept page 0 before addPage takes any further page; the totals are then fixed
 * and each page must directly follow the last. Progress is derived from m_lastPageIndex and
 * m_hasPages, and both entry points check pages with isValid.
 */
#include "model/details/PagesTracker.h"

#include "debug/Log.h"
#include "model/details/ProductInitPage.h"

namespace velk::model::details {

PagesTracker::PageInfo PagesTracker::PageInfo::of(const ProductInitPage& page) noexcept
{
    return {page.pageIndex, page.pageSize, page.totalPages, page.totalCount};
}

PagesTracker::PagesTracker(std::int64_t pageSize) noexcept
    : m_pageSize(pageSize)
{
}

std::int64_t PagesTracker::pagesFor(std::int64_t totalCount, std::int64_t pageSize) noexcept
{
    // Also keeps a zero divisor out of the division below. With 20 per page, 40 items give 2 pages
    // and 41 give 3.
    if (totalCount <= 0 || pageSize <= 0)
        return 0;
    // Not (totalCount + pageSize - 1) / pageSize: that overflows for counts near the maximum.
    return totalCount / pageSize + (totalCount % pageSize != 0 ? 1 : 0);
}

bool PagesTracker::isValid(std::int64_t pageSize, const PageInfo& page) noexcept
{
    if (pageSize < 1 || page.pageIndex < 0 || page.totalPages < 1 || page.totalCount < 1)
        return false;
    // A page past the end would count as received and push the pages received beyond the total.
    if (page.pageIndex >= page.totalPages)
        return false;
    // Only the last page may differ from the page size.
    const bool isLastPage = page.pageIndex + 1 >= page.totalPages;
    if (!isLastPage && page.itemCount != pageSize)
        return false;
    return page.totalPages == pagesFor(page.totalCount, pageSize);
}

bool PagesTracker::setFirstPage(const PageInfo& page)
{
    // Comes first, so a rejected page also discards the progress made before.
    reset();
    if (!isValid(m_pageSize, page)) {
        quarn::debug::logWarn("Invalid page response");
        return false;
    }
    m_totalCount = page.totalCount;
    m_totalPages = page.totalPages;
    if (page.pageIndex != 0) {
        quarn::debug::logWarn("Expected index");
        return false;
    }
    m_lastPageIndex = 0;
    m_hasPages = true;
    return true;
}

bool PagesTracker::addPage(const PageInfo& page) noexcept
{
    // A repeated page, a gap or changed totals are refused, and a refusal changes nothing, the
    // pending flag included.
    if (!m_hasPages || !isValid(m_pageSize, page) || page.totalCount != m_totalCount
        || page.totalPages != m_totalPages || page.pageIndex != m_lastPageIndex + 1)
        return false;
    m_lastPageIndex = page.pageIndex;
    m_isRequestPending = false;
    return true;
}

std::optional<PagesTracker::PageRequest> PagesTracker::requestForItem(std::int64_t itemIndex) const
{
    if (itemIndex < 0 || itemIndex >= m_totalCount) {
        quarn::debug::logWarn("Invalid index");
        return std::nullopt;
    }
    if (!m_hasPages || m_isRequestPending)
        return std::nullopt;
    // With one page of 20 received and a prefetch distance of 5, the limit is 20 - 5 - 1 = 14:
    // item 14 requests nothing, item 15 requests page 1.
    const auto received = pagesReceived();
    if (received >= m_totalPages)
        return std::nullopt;
    // received < totalPages, so received * pageSize stays below totalCount: no overflow.
    if (received * m_pageSize - m_prefetchDistance - 1 < itemIndex)
        return PageRequest{received, m_pageSize};
    return std::nullopt;
}

std::optional<std::int64_t> PagesTracker::itemsAfter(const PageRequest& request) const noexcept
{
    // Only the request that is due next has an answer.
    const auto next = nextPageRequest();
    if (!next || request != *next)
        return std::nullopt;
    // The last page may be short, so the total is the answer: 41, not 60, for the third page of
    // 20.
    if (request.index + 1 >= m_totalPages)
        return m_totalCount;
    return m_pageSize * (request.index + 1);
}

std::optional<PagesTracker::PageRequest> PagesTracker::nextPageRequest() const noexcept
{
    const auto received = pagesReceived();
    if (received >= m_totalPages)
        return std::nullopt;
    return PageRequest{received, m_pageSize};
}

void PagesTracker::reset() noexcept
{
    m_totalCount = 0;
    m_totalPages = 0;
    m_lastPageIndex = 0;
    m_hasPages = false;
    m_isRequestPending = false;
}

std::optional<std::int64_t> PagesTracker::lastPageIndex() const noexcept
{
    if (!m_hasPages)
        return std::nullopt;
    return m_lastPageIndex;
}

std::int64_t PagesTracker::pagesReceived() const noexcept
{
    // m_lastPageIndex is 0 both after a reset and after the first page; m_hasPages tells them
    // apart.
    return m_hasPages ? m_lastPageIndex + 1 : 0;
}

std::int64_t PagesTracker::itemsReceived() const noexcept
{
    if (!m_hasPages)
        return 0;
    if (pagesReceived() >= m_totalPages)
        return m_totalCount;
    return (m_lastPageIndex + 1) * m_pageSize;
}

} // namespace velk::model::details
