#pragma once

#include "backend/CatalogueRecords.h"

#include <cstddef>
#include <cstdint>

// The consistency rules of paged answers. Pure functions; any thread.

namespace velk::backend::detail {

/** Most pages an asset or package listing walks, whatever its first page claims. */
inline constexpr std::int64_t kMaxListingPages = 10'000;

/** Most items reserved ahead from a listing's announced total; larger listings grow as read. */
inline constexpr std::size_t kMaxReservedItems = 65'536;

/** The number of pages of `pageSize` items needed for `totalCount` items (the ceiling of the
    quotient, computed without overflow); 0 when either is below 1. */
[[nodiscard]] constexpr std::int64_t pageCount(std::int64_t totalCount, std::int64_t pageSize) noexcept
{
    if (totalCount < 1 || pageSize < 1)
        return 0;
    return totalCount / pageSize + (totalCount % pageSize != 0 ? 1 : 0);
}

/** Whether a product-variants page answers the request for page `pageIndex` (0 or more) of
    `pageSize` items (1 or more): the same index, non-negative totals, the page count that the
    total and the size give, "next" exactly when pages follow (either value past the last page)
    and "previous" exactly after the first page. The number of items is not compared. */
[[nodiscard]] bool isConsistentPage(const ProductCollection& page, std::int64_t pageIndex,
                                    std::int64_t pageSize) noexcept;

/** How many pages a listing walk may read: its first page's total, at least 1 and at most
    kMaxListingPages. */
[[nodiscard]] constexpr std::int64_t listingPageLimit(std::int64_t firstPageTotalPages) noexcept
{
    if (firstPageTotalPages < 1)
        return 1;
    return firstPageTotalPages > kMaxListingPages ? kMaxListingPages : firstPageTotalPages;
}

/** Whether a listing page that claims a next page may be followed by it: not when it was sent
    empty, nor when the next index reaches the walk's limit. */
[[nodiscard]] constexpr bool mayFollowPage(std::int64_t pageIndex, std::int64_t sentItemCount,
                                           std::int64_t pageLimit) noexcept
{
    return sentItemCount > 0 && pageIndex < pageLimit - 1;
}

/** The room to reserve for a listing announcing `totalCount` items. */
[[nodiscard]] constexpr std::size_t reservedItems(std::int64_t totalCount) noexcept
{
    if (totalCount < 1)
        return 0;
    return static_cast<std::uint64_t>(totalCount) < kMaxReservedItems ? static_cast<std::size_t>(totalCount)
                                                                       : kMaxReservedItems;
}

} // namespace velk::backend::detail
