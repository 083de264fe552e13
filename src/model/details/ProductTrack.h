#pragma once

#include "model/Enumerations.h"
#include "model/Identities.h"
#include "model/ProductData.h"
#include "model/details/PagesTracker.h"
#include "util/FlatHashMap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::model::details {

/** One paged walk through a backend product list: the product list the user sees (the search
    track), one partner's owned products (an owned track) or every product of a query for an
    operation on all search results (the operation track). Its pager checks each answer; the
    product manager holds the tracks and adds the products of each accepted page. A plain value;
    message thread only. The result lists point at product data owned by the manager's products,
    which outlive the lists (the manager empties the lists before it drops products). */
struct ProductTrack {
    /** Items a page holds when a search track filters locally on large pages, and the items it
        shows at a time then. */
    static constexpr std::int64_t kPageSize = 128;
    static constexpr std::int64_t kLocalFilterPageSize = 2048;
    static constexpr std::int64_t kDisplayPageSize = 128;
    /** Page size of owned and operation tracks. */
    static constexpr std::int64_t kLargePageSize = 2048;

    /** What the backend is asked for (filters of the product list). */
    struct Query {
        std::optional<ProductOrderBy> orderBy;
        std::string searchText; ///< normalised
        std::optional<ProductExclusiveStatusFilter> statusFilter;
        std::optional<ProductGroupId> groupFilter;

        friend bool operator==(const Query&, const Query&) = default;
    };

    /** The products a listing track has shown so far. */
    struct ResultLists {
        /** The products already listed, each with its place in arrival order (0 for the first):
            a product whose state changes finds its place in `visible` by it. */
        util::FlatHashMap<ProductId, std::uint32_t> ids;
        std::vector<const ProductData*> visible;             ///< in arrival order, after local filtering
        std::vector<const ProductData*> updateCandidates;    ///< every arrival while filtering kUpdates

        /** Lists the product at the next place. Whether it was not listed before. */
        bool list(ProductId id) { return ids.tryEmplace(id, static_cast<std::uint32_t>(ids.size())).second; }
    };

    /** Progress of an owned track. */
    enum class State : std::int64_t { kIdle = 0, kFetching = 1, kFinished = 2 };

    /** How a first page was taken. */
    enum class FirstPage {
        kRefused,  ///< inconsistent: nothing to add
        kEmpty,    ///< the list is empty: the track is reset, nothing to add
        kAccepted, ///< the page's surviving products are to be added (possibly none)
    };

    /** The pages the product list needs for a visible item. */
    struct PageRequests {
        std::optional<PagesTracker::PageRequest> fetch;   ///< to ask the backend for
        std::optional<PagesTracker::PageRequest> display; ///< to reveal with advanceDisplayPage
    };

    /** The product list's track: pages of 128, result lists. */
    [[nodiscard]] static ProductTrack makeSearch();
    /** A partner's owned products: pages of 2048 filtered by kMyProducts, no result lists. */
    [[nodiscard]] static ProductTrack makeOwned();
    /** Every product of a query: pages of 2048, result lists. */
    [[nodiscard]] static ProductTrack makeOperation(Query query);

    /** Clears the pager's totals and flags and, for a listing track, its lists, display pager and
        last visible item. The query stays. */
    void reset();

    /** Whether the query's status filter is applied to the received pages here. */
    [[nodiscard]] bool filtersLocally() const noexcept;
    /** Whether this search track fetches large pages and reveals them kDisplayPageSize at a time. */
    [[nodiscard]] bool usesDisplayPages() const noexcept;
    /** The page size answers must have: 2048 for a search track filtering locally, 128 for
        another search track, the pager's for the other tracks. */
    [[nodiscard]] std::int64_t expectedPageSize() const noexcept;

    /** Checks the first page of a list: refused unless the total count is below the expected page
        size or the page holds that many items. Otherwise the track is reset (the pager replaced
        when its size differs, the display pager renewed and enabled when it applies); an answer
        without items is an empty list; any other is taken by the pager (a refusal leaves the track
        reset) and by the display pager (which is disabled when it refuses). Logs as the pager. */
    FirstPage takeFirstPage(const PagesTracker::PageInfo& page);

    /** What takeFirstPage would make of the page, with nothing changed (nothing logged for a page
        taken as kEmpty or kAccepted). */
    [[nodiscard]] FirstPage checkFirstPage(const PagesTracker::PageInfo& page) const;
    /** Whether takeNextPage would take the page, with nothing changed. */
    [[nodiscard]] bool checkNextPage(const PagesTracker::PageInfo& page) const;

    /** Checks a next page: refused when the backend sent no items in it, when a page before the
        last one is not full, or when the pager refuses it. Whether the page's products may be
        added (possibly none: the reader may have left every entry out). */
    bool takeNextPage(const PagesTracker::PageInfo& page);

    /** For a listing track: records the item as the last visible one and returns the page to
        fetch (counted in fetched items while filtering locally) and the display page to reveal
        (while the display pager has fewer items than the visible list). Both empty otherwise. */
    PageRequests pageRequestsForItem(std::int64_t itemIndex);

    /** Reveals the next display page of a search track showing display pages: the request must
        be for the page after the last one revealed, at the display page size, while pages remain.
        Whether it was revealed. */
    bool advanceDisplayPage(const PagesTracker::PageRequest& request);

    /** The page after the last one received, while pages remain. */
    [[nodiscard]] std::optional<PagesTracker::PageRequest> nextPageRequest() const noexcept { return pager.nextPageRequest(); }
    /** Whether every page was received. */
    [[nodiscard]] bool isComplete() const noexcept { return pager.isComplete(); }

    bool isSearch = false;
    PagesTracker pager{kPageSize};
    Query query;
    std::optional<ResultLists> results;
    PagesTracker displayPager{kDisplayPageSize};
    bool isDisplayPagerEnabled = false;
    std::optional<std::int64_t> lastVisibleItem;
};

} // namespace velk::model::details
