/*
 * Checks a product page's paging fields against the request that fetched it, rejecting the page at
 * the first contradiction.
 */
#include "backend/detail/Paging.h"

namespace velk::backend::detail {

bool isConsistentPage(const ProductCollection& page, std::int64_t pageIndex, std::int64_t pageSize) noexcept
{
    if (page.pageIndex != pageIndex || page.totalPages < 0 || page.totalCount < 0)
        return false;
    // With 45 items at 20 per page this gives 3: index 1 must announce a next page, index 2 must
    // not.
    const std::int64_t expectedPages = pageCount(page.totalCount, pageSize);
    if (page.totalPages != expectedPages)
        return false;
    // Compared as "index below pages - 1" so that no sum can overflow.
    if (expectedPages > 0 && pageIndex < expectedPages - 1 && !page.hasNextPage)
        return false;
    if (expectedPages > 0 && pageIndex == expectedPages - 1 && page.hasNextPage)
        return false;
    return page.hasPreviousPage == (pageIndex > 0);
}

} // namespace velk::backend::detail
