/*
 * Keeps the progress of the product manager's page fetching, with the products of each partner
 * gathered beside that partner's track. An owned entry goes from idle to fetching in startOwned
 * and to finished in finishOwned, and nothing here turns it back, so a partner can be fetched
 * again only after clear. First page requests are given for an owned track only while it is
 * fetching, and for the operation track only while it exists.
 */
#include "model/details/ProductTracks.h"

#include <algorithm>

namespace velk::model::details {

void ProductTracks::clear()
{
    m_search.reset();
    // Erasing the entries makes the pointers handed out by owned, ownedProductIds and
    // ownedProducts dangle.
    m_owned.clear();
    m_operation.reset();
}

PagesTracker::PageRequest ProductTracks::searchFirstPageRequest() const noexcept
{
    return {0, m_search.expectedPageSize()};
}

ProductTracks::Track* ProductTracks::owned(PartnerId partner) noexcept
{
    const auto found = m_owned.find(partner);
    return found == m_owned.end() ? nullptr : &found->second.track;
}

std::optional<ProductTracks::Track::State> ProductTracks::ownedState(PartnerId partner) const noexcept
{
    const auto found = m_owned.find(partner);
    if (found == m_owned.end())
        return std::nullopt;
    return found->second.state;
}

std::optional<PagesTracker::PageRequest> ProductTracks::ownedFirstPageRequest(PartnerId partner) const noexcept
{
    const auto found = m_owned.find(partner);
    if (found == m_owned.end() || found->second.state != Track::State::kFetching)
        return std::nullopt;
    return PagesTracker::PageRequest{0, found->second.track.pager.pageSize()};
}

bool ProductTracks::startOwned(PartnerId partner)
{
    // A partner seen for the first time gets a fresh idle entry here, so it passes the check below
    // and starts.
    auto& owned = m_owned[partner];
    if (owned.state != Track::State::kIdle)
        return false;
    owned.state = Track::State::kFetching;
    return true;
}

bool ProductTracks::finishOwned(PartnerId partner)
{
    const auto found = m_owned.find(partner);
    if (found == m_owned.end())
        return false;
    found->second.state = Track::State::kFinished;
    // Only the paging track is reset: productIds and listed sit beside it in the entry, so the
    // partner's products can still be read after the fetch.
    found->second.track.reset();
    return true;
}

void ProductTracks::addOwnedProducts(PartnerId partner, std::span<const ProductId> ids)
{
    const auto found = m_owned.find(partner);
    if (found == m_owned.end())
        return;
    auto& owned = found->second;
    for (const auto id : ids) {
        // The set decides whether an id is new and the vector keeps the order: 5, 7, 5 added to an
        // empty entry leaves 5, 7.
        if (owned.listed.insert(id))
            owned.productIds.push_back(id);
    }
}

// Changes made through this pointer do not reach listed, which addOwnedProducts goes by.
std::vector<ProductId>* ProductTracks::ownedProductIds(PartnerId partner) noexcept
{
    const auto found = m_owned.find(partner);
    return found == m_owned.end() ? nullptr : &found->second.productIds;
}

const std::vector<ProductId>* ProductTracks::ownedProducts(PartnerId partner) const noexcept
{
    const auto found = m_owned.find(partner);
    // An empty list counts as none here, while ownedProductIds returns a pointer to it.
    if (found == m_owned.end() || found->second.productIds.empty())
        return nullptr;
    return &found->second.productIds;
}

std::optional<PagesTracker::PageRequest> ProductTracks::operationFirstPageRequest() const noexcept
{
    if (!m_operation)
        return std::nullopt;
    return PagesTracker::PageRequest{0, m_operation->pager.pageSize()};
}

} // namespace velk::model::details
