/*
 * Sorts products into per-partner id sets by install state and answers counts from the set sizes.
 * Only update moves ids, and it keeps updates and repairs subsets of installed: an id enters them
 * after it is in installed and leaves all three on kMissing.
 */
#include "model/details/ProductStatusSets.h"

namespace velk::model::details {

bool ProductStatusSets::update(const ProductData& product)
{
    auto& sets = m_sets[product.id.partnerId()];
    const auto id = product.id;
    if (product.install.exists == ProductExists::kMissing) {
        // An id absent from installed is in neither other set, so nothing is left to erase.
        if (!sets.installed.erase(id))
            return false;
        sets.updates.erase(id);
        sets.repairs.erase(id);
        return true;
    }
    bool changed = sets.installed.insert(id);
    // The set operation stands left of || so that it runs even when changed is already true.
    changed = (product.hasUpdate ? sets.updates.insert(id) : sets.updates.erase(id)) || changed;
    if (product.install.exists == ProductExists::kComplete)
        changed = sets.repairs.erase(id) || changed;
    else
        changed = sets.repairs.insert(id) || changed;
    return changed;
}

ProductStatusSets::Sizes ProductStatusSets::sizes(PartnerId partner) const noexcept
{
    const auto sets = m_sets.find(partner);
    if (sets == m_sets.end())
        return {};
    return {static_cast<std::int64_t>(sets->second.installed.size()),
            static_cast<std::int64_t>(sets->second.updates.size()),
            static_cast<std::int64_t>(sets->second.repairs.size())};
}

std::optional<std::int64_t> ProductStatusSets::count(PartnerId partner, ProductExclusiveStatusFilter filter) const noexcept
{
    // sizes gives zeros for an unknown partner too, so only this test tells "unknown" from "none".
    if (!m_sets.contains(partner))
        return std::nullopt;
    const auto sizes = this->sizes(partner);
    switch (filter) {
    case ProductExclusiveStatusFilter::kInstalled: return sizes.installed;
    case ProductExclusiveStatusFilter::kUpdates: return sizes.updates;
    case ProductExclusiveStatusFilter::kRepairs: return sizes.repairs;
    default: return std::nullopt;
    }
}

} // namespace velk::model::details
