#pragma once

#include "model/Enumerations.h"
#include "model/Identities.h"
#include "model/ProductData.h"
#include "util/FlatHashMap.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace velk::model::details {

/** Per partner, the products on disk, those with an update and those that are incomplete: the
    counters the views show and the answer to the local status filters. A part of the product
    manager: message thread only. */
class ProductStatusSets {
public:
    /** Sizes of a partner's three sets. */
    struct Sizes {
        std::int64_t installed = 0; ///< on disk, complete or not
        std::int64_t updates = 0;   ///< on disk with an update
        std::int64_t repairs = 0;   ///< on disk and incomplete

        friend bool operator==(const Sizes&, const Sizes&) = default;
    };

    void clear() { m_sets.clear(); }

    /** Makes the partner's (empty) sets exist: from then on its counters are known. */
    void addPartner(PartnerId partner) { m_sets.try_emplace(partner); }

    /** Puts the product into or out of its partner's sets by its install state and has-update
        flag. Whether a set changed. */
    bool update(const ProductData& product);

    /** All 0 for a partner without sets. */
    [[nodiscard]] Sizes sizes(PartnerId partner) const noexcept;

    /** The size of the set a local status filter selects (kInstalled, kUpdates, kRepairs);
        nothing for another filter or a partner without sets. */
    [[nodiscard]] std::optional<std::int64_t> count(PartnerId partner, ProductExclusiveStatusFilter filter) const noexcept;

private:
    struct Sets {
        util::FlatHashSet<ProductId> installed;
        util::FlatHashSet<ProductId> updates;
        util::FlatHashSet<ProductId> repairs;
    };

    std::unordered_map<PartnerId, Sets> m_sets;
};

} // namespace velk::model::details
