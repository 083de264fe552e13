#pragma once

#include <cstdint>
#include <optional>

namespace velk::model::details {

struct ProductInitPage;

/** Checks the pages of one paged backend list against the pages received so far and decides
    which page to ask for next. A plain value; message thread only (like the product model that
    holds it). Inconsistent answers are refused with false or nothing and a warning. */
class PagesTracker {
public:
    /** Items a tracker asks for before the view reaches the end of what it has received. */
    static constexpr std::int64_t kPrefetchDistance = 32;

    /** One page to ask the backend for. */
    struct PageRequest {
        std::int64_t index = 0; ///< from 0
        std::int64_t pageSize = 0;
        friend constexpr bool operator==(const PageRequest&, const PageRequest&) = default;
    };

    /** What an answer says about itself. itemCount is the number of entries the backend sent in
        this page, whether or not the reader kept them all. */
    struct PageInfo {
        std::int64_t pageIndex = 0;
        std::int64_t itemCount = 0;
        std::int64_t totalPages = 0;
        std::int64_t totalCount = 0;

        /** The description of a converted page (its pageSize is the count the backend sent). */
        [[nodiscard]] static PageInfo of(const ProductInitPage& page) noexcept;

        friend constexpr bool operator==(const PageInfo&, const PageInfo&) = default;
    };

    /** A tracker asking for pages of pageSize items, with nothing received. */
    explicit PagesTracker(std::int64_t pageSize) noexcept;

    /** Pages needed for totalCount items at pageSize a page (rounded up, without overflow);
        0 when either is not positive. */
    [[nodiscard]] static std::int64_t pagesFor(std::int64_t totalCount, std::int64_t pageSize) noexcept;

    /** Whether an answer is consistent for pageSize: page index from 0 and below the total pages,
        at least one page and one item, a full page unless it is the last one, and total pages
        equal to pagesFor(total count, pageSize). */
    [[nodiscard]] static bool isValid(std::int64_t pageSize, const PageInfo& page) noexcept;

    /** Forgets everything and takes the first page of a list. Logs "Invalid page response" for an
        inconsistent answer and "Expected index" for a page other than 0 (warnings); both return
        false. */
    bool setFirstPage(const PageInfo& page);

    /** Takes the next page: it must be valid, announce the first page's totals and follow the last
        page received. Clears the pending flag. False, with nothing changed, otherwise. */
    bool addPage(const PageInfo& page) noexcept;

    /** The page to ask for so that the item at itemIndex is at least the prefetch distance from
        the end of what was received; nothing while a request is pending, when the item is far
        enough from the end, or when every page was received. An index outside 0..totalCount-1 logs
        "Invalid index" (warning) and gives nothing. */
    [[nodiscard]] std::optional<PageRequest> requestForItem(std::int64_t itemIndex) const;

    /** The items received once the requested page arrives: only for the next page at this
        tracker's page size while pages remain. */
    [[nodiscard]] std::optional<std::int64_t> itemsAfter(const PageRequest& request) const noexcept;

    /** The page after the last one received, at this tracker's page size, while pages remain. */
    [[nodiscard]] std::optional<PageRequest> nextPageRequest() const noexcept;

    /** Clears totals and flags; the page size stays. */
    void reset() noexcept;

    [[nodiscard]] std::int64_t pageSize() const noexcept { return m_pageSize; }
    [[nodiscard]] std::int64_t prefetchDistance() const noexcept { return m_prefetchDistance; }
    [[nodiscard]] std::int64_t totalCount() const noexcept { return m_totalCount; }
    [[nodiscard]] std::int64_t totalPages() const noexcept { return m_totalPages; }
    /** The index of the last page received; nothing before the first page. */
    [[nodiscard]] std::optional<std::int64_t> lastPageIndex() const noexcept;
    [[nodiscard]] bool hasPages() const noexcept { return m_hasPages; }
    [[nodiscard]] std::int64_t pagesReceived() const noexcept;
    /** totalCount once every page arrived, else the full pages received. */
    [[nodiscard]] std::int64_t itemsReceived() const noexcept;
    /** Whether the pages received equal the total pages (also before a first page: 0 of 0). */
    [[nodiscard]] bool isComplete() const noexcept { return pagesReceived() == m_totalPages; }

    /** Set by the caller when it posts a page request; cleared when a page is taken. */
    [[nodiscard]] bool isRequestPending() const noexcept { return m_isRequestPending; }
    void setRequestPending(bool isPending) noexcept { m_isRequestPending = isPending; }

private:
    std::int64_t m_pageSize;
    std::int64_t m_prefetchDistance = kPrefetchDistance;
    std::int64_t m_totalCount = 0;
    std::int64_t m_totalPages = 0;
    std::int64_t m_lastPageIndex = 0; // meaningful only while m_hasPages
    bool m_hasPages = false;
    bool m_isRequestPending = false;
};

} // namespace velk::model::details
