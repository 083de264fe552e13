#pragma once

#include "model/Identities.h"
#include "model/details/PagesTracker.h"
#include "model/details/ProductTrack.h"
#include "util/FlatHashMap.h"

#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::model::details {

/** The product manager's tracks: the search track of the product list, one owned track per
    partner with its progress and the products it brought, and the operation track while an
    operation on every search result runs. A part of the product manager: message thread only. */
class ProductTracks {
public:
    using Track = ProductTrack;

    /** Resets the search track (its query stays) and drops the owned and operation tracks. */
    void clear();

    [[nodiscard]] Track& search() noexcept { return m_search; }
    [[nodiscard]] const Track& search() const noexcept { return m_search; }
    /** The first page of the search track, at its page size. */
    [[nodiscard]] PagesTracker::PageRequest searchFirstPageRequest() const noexcept;

    /** The partner's owned track, or null. */
    [[nodiscard]] Track* owned(PartnerId partner) noexcept;
    /** The state of the partner's owned track; nothing when it has none. */
    [[nodiscard]] std::optional<Track::State> ownedState(PartnerId partner) const noexcept;
    /** The first page of the partner's owned track while it is fetching. */
    [[nodiscard]] std::optional<PagesTracker::PageRequest> ownedFirstPageRequest(PartnerId partner) const noexcept;
    /** Creates the partner's owned track when missing and, when it is idle, starts fetching it.
        Whether it started now. */
    bool startOwned(PartnerId partner);
    /** Marks the partner's owned track finished and resets it; false for a partner without a
        track. */
    bool finishOwned(PartnerId partner);
    /** Adds the products to those the partner's owned track brought, each once, in this order. */
    void addOwnedProducts(PartnerId partner, std::span<const ProductId> ids);
    /** The list of the products the partner's owned track brought, to make room in; null when the
        partner has no owned track. */
    [[nodiscard]] std::vector<ProductId>* ownedProductIds(PartnerId partner) noexcept;
    /** The products the partner's owned track brought, in arrival order; null when it has brought
        none (or there is no such track). */
    [[nodiscard]] const std::vector<ProductId>* ownedProducts(PartnerId partner) const noexcept;

    /** Replaces the operation track by a new one for the query. */
    void beginOperation(Track::Query query) { m_operation = Track::makeOperation(std::move(query)); }
    void dropOperation() noexcept { m_operation.reset(); }
    /** The operation track, or null. */
    [[nodiscard]] Track* operation() noexcept { return m_operation ? &*m_operation : nullptr; }
    [[nodiscard]] const Track* operation() const noexcept { return m_operation ? &*m_operation : nullptr; }
    /** The first page of the operation track while it exists. */
    [[nodiscard]] std::optional<PagesTracker::PageRequest> operationFirstPageRequest() const noexcept;

private:
    struct OwnedTrack {
        Track track = Track::makeOwned();
        Track::State state = Track::State::kIdle;
        std::vector<ProductId> productIds; ///< products the track brought, in arrival order
        util::FlatHashSet<ProductId> listed;
    };

    Track m_search = Track::makeSearch();
    std::unordered_map<PartnerId, OwnedTrack> m_owned;
    std::optional<Track> m_operation;
};

} // namespace velk::model::details
