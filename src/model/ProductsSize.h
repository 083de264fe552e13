#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velk::model {

/** The size of the product list as the list view needs it. A plain value. */
struct ProductsSize {
    std::int64_t count = 0;
    bool isFinal = true;           ///< the count will not grow
    bool isStatusFiltered = false; ///< a status filter is applied to the fetched pages here
    /** While filtered items are revealed a display page at a time: how many may be shown. */
    std::optional<std::int64_t> visibleCount;
    std::int64_t pageSize = 0; ///< items a page of the product list holds
    /** The latest search of the list failed (its request, or an answer that could not be used) and
        no first page was taken since. The list is then the one it was when the failed search had
        its criteria (a refresh that failed), else empty with a count of 0: it never shows under
        criteria it does not answer. */
    bool isSearchFailed = false;
    /** The search text of the search the list and its count answer: the listed search's; while
        nothing is listed, the failed search's (isSearchFailed) or else the current one's. A
        search under way for another text does not change it until its first page is listed. */
    std::string searchText{};

    friend bool operator==(const ProductsSize&, const ProductsSize&) = default;
};

} // namespace velk::model
