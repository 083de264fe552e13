// The catalogue data: its version and its reset.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/events/Events.h"

namespace velk::model::details::service {

void CoreService::incrementRemoteDataVersion()
{
    QUARN_CHECK(juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
    ++m_remoteDataVersion;
    m_remoteDataVersionShared.store(m_remoteDataVersion);
}

void CoreService::clearRemoteData()
{
    QUARN_CHECK(juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());

    // Every request under way becomes outdated.
    incrementRemoteDataVersion();

    m_isRefreshingAllProducts = false;
    m_isFetchingProductsNewSearch = false;
    m_isFetchingProductsNextPage = false;
    m_isFetchingProductVersions = false;
    m_fetchingOwnedPartners.clear();
    m_findOwnedOnArrivalPartners.clear();
    m_isFetchingInitialUserRecord = false;
    m_selection.clear();

    // Products with a task stay: their tasks still refer to them.
    m_productManager.clear(collectQueuedProductIds());

    updateIsFetchingFromServer();
    broadcastEvent<events::ProductGroupsChanged>();
    broadcastEvent<events::ProductsListChanged>();
    broadcastEvent<events::ProductExclusiveStatusCountersChanged>();
    broadcastEvent<events::SelectionChanged>();
}

void CoreService::clearRemoteDataForRefresh()
{
    if (!m_isFetchingFromServer) {
        m_isRefreshingAllProducts = true;
        broadcastEvent<events::IsRefreshingAllProductsChanged>();
        updateIsFetchingFromServer();
    }
    clearRemoteData();
}

std::unordered_set<ProductId> CoreService::collectQueuedProductIds() const
{
    std::unordered_set<ProductId> ids;
    for (const auto* queue : {&m_downloadQueue, &m_findQueue, &m_removeQueue})
        ids.insert(queue->begin(), queue->end());
    return ids;
}

} // namespace velk::model::details::service
