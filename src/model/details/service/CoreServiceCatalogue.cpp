// The catalogue: the search of the target partner's products, its data versions and its reset.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/BackendConversions.h"
#include "model/details/ProductInitPage.h"
#include "model/events/Events.h"

namespace velk::model::details::service {
namespace {

/** The backend's sort code of a product order. */
std::int64_t sortCode(const std::optional<ProductOrderBy>& order)
{
    if (!order)
        return 0;
    const std::int64_t descending = order->descending ? 1 : 0;
    switch (order->parameter) {
    case ProductSortableParameter::kReleaseDate: return descending ? 0 : 1;
    case ProductSortableParameter::kSize: return 2 + descending;
    case ProductSortableParameter::kName: return 4 + descending;
    case ProductSortableParameter::kVariant: return 6 + descending;
    }
    return 0;
}

/** The backend's purchase filter of a status filter: the shop lists what is not owned, every
    other filter starts from the owned products. */
backend::PurchaseFilters purchaseFilter(const std::optional<ProductExclusiveStatusFilter>& filter)
{
    if (!filter)
        return {};
    if (*filter == ProductExclusiveStatusFilter::kShop)
        return backend::PurchaseFilter::kNotPurchased;
    if (toInt(*filter) <= toInt(ProductExclusiveStatusFilter::kRepairs))
        return backend::PurchaseFilter::kPurchased;
    return {};
}

} // namespace

void CoreService::searchProducts(SearchPostActions actions)
{
    if (!m_taskThread || !m_apiClient || !m_targetPartnerId)
        return;
    const bool isRefreshAll = actions.isSet(SearchPostAction::kRefreshAll);
    if (isRefreshAll) {
        if (m_isFetchingFromServer)
            return;
        actions.set(SearchPostAction::kFetchProductGroups);
    } else {
        if (m_isRefreshingAllProducts)
            return;
        if (m_productManager.getTrackProductIds(*m_targetPartnerId) == nullptr)
            actions.set(SearchPostAction::kFetchProductGroups);
        else
            actions.reset(SearchPostAction::kFetchProductGroups);
    }
    // Every answer of an earlier search is outdated from here on.
    incrementSearchDataVersion();

    if (isRefreshAll) {
        m_isRefreshingAllProducts = true;
        broadcastEvent<events::IsRefreshingAllProductsChanged>();
    }
    m_isFetchingProductsNewSearch = true;
    m_isFetchingProductsNextPage = false;
    broadcastEvent<events::IsFetchingProductsNewSearch>();
    updateIsFetchingFromServer();

    m_taskThread->post(kPriorityCatalogue, [self = shared_from_this(), client = m_apiClient, actions,
                                            remoteVersion = m_remoteDataVersion, searchVersion = m_searchDataVersion,
                                            query = makeProductVariantsQuery(m_productManager.getSearchFirstPageRequest())]() mutable {
        using Groups = std::optional<ApiClient::Result<std::vector<backend::ProductGroup>>>;
        Groups groups;
        ApiClient::Result<backend::ProductCollection> page = std::unexpected(backend::ErrorStatus::kNotAuthenticated);
        // Without tokens nothing is asked for; the failure still comes back, or the search's
        // fetching marks (a full refresh's among them) would stay set.
        if (client->isAuthenticated()) {
            if (actions.isSet(SearchPostAction::kFetchProductGroups))
                groups = client->getProductGroups(query.partnerId);
            page = client->getProductVariants(query);
        }
        applyOnMessageThread(std::move(self), [actions, remoteVersion, searchVersion, groups = std::move(groups),
                                               page = std::move(page)](CoreService& service) mutable {
            if (service.isOutdatedRequest(remoteVersion) || service.isOutdatedSearch(searchVersion))
                return;
            if (!page)
                service.failedSearch(actions);
            else
                service.setupSearchResult(actions, std::move(*page), std::move(groups));
        });
    });
}

void CoreService::endNewSearch(bool isRefreshAll)
{
    if (isRefreshAll) {
        m_isRefreshingAllProducts = false;
        broadcastEvent<events::IsRefreshingAllProductsChanged>();
    }
    m_isFetchingProductsNewSearch = false;
    broadcastEvent<events::IsFetchingProductsNewSearch>();
    updateIsFetchingFromServer();
}

void CoreService::failedSearch(SearchPostActions actions)
{
    const bool isRefreshAll = actions.isSet(SearchPostAction::kRefreshAll);
    endNewSearch(isRefreshAll);
    broadcastEvent<events::ProductsRequestFailed>();
    if (actions.isSet(SearchPostAction::kAnnounceGroupsAndCounters)) {
        broadcastEvent<events::ProductGroupsChanged>();
        broadcastEvent<events::ProductExclusiveStatusCountersChanged>();
    }
    if (isRefreshAll)
        applyPendingTargetPartner();
}

void CoreService::setupSearchResult(SearchPostActions actions, backend::ProductCollection page,
                                    std::optional<ApiClient::Result<std::vector<backend::ProductGroup>>> groups)
{
    const bool isRefreshAll = actions.isSet(SearchPostAction::kRefreshAll);
    const PartnerId partner{page.partnerId};
    m_selection.clear();

    if (m_partnersWithoutContentLocation.contains(partner)) {
        // The partner's catalogue is shown for the first time: its default location becomes stored.
        broadcastEvent<events::NoContentLocationOnStartup>();
        m_requestedContentLocationPartner = partner;
        m_partnersWithoutContentLocation.erase(partner);
        persistLocationProperties();
    }

    if (isRefreshAll)
        clearRemoteData();

    if (groups) {
        if (*groups) {
            if (m_productManager.setProductGroups(partner, fromBackendProductGroups(**groups)))
                broadcastEvent<events::ProductGroupsChanged>();
        } else {
            broadcastEvent<events::ProductsRequestFailed>();
        }
    }
    if (actions.isSet(SearchPostAction::kAnnounceGroupsAndCounters)) {
        broadcastEvent<events::ProductGroupsChanged>();
        broadcastEvent<events::ProductExclusiveStatusCountersChanged>();
    }

    auto products = fromBackendProducts(std::move(page), m_availablePartners);
    const auto pageInfo = PagesTracker::PageInfo::of(products);
    const auto added = m_productManager.addFirstPage(m_productManager.getSearchTrack(), std::move(products.items), pageInfo);

    endNewSearch(isRefreshAll);

    if (added) {
        broadcastEvent<events::ProductsNewSearchBegin>();
        m_selection.clear();
        broadcastEvent<events::ProductsListChanged>();
        broadcastEvent<events::SelectionChanged>();
    }
    if (isRefreshAll)
        applyPendingTargetPartner();
}

backend::ProductVariantsQuery CoreService::makeProductVariantsQuery(const PagesTracker::PageRequest& page) const
{
    const auto& query = m_productManager.getSearchQuery();
    backend::ProductVariantsQuery request;
    request.partnerId = getTargetPartnerId().value;
    request.sort = sortCode(query.orderBy);
    if (query.groupFilter)
        request.productGroupId = query.groupFilter->value;
    request.filter = purchaseFilter(query.statusFilter);
    request.textFilter = m_productManager.getSearchFilter();
    request.pageSize = page.pageSize;
    request.pageIndex = page.index;
    return request;
}

void CoreService::incrementSearchDataVersion()
{
    QUARN_CHECK(juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
    ++m_searchDataVersion;
    m_searchDataVersionShared.store(m_searchDataVersion);
}

bool CoreService::isOutdatedRequest(std::uint64_t remoteDataVersion) const
{
    QUARN_CHECK(juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
    return remoteDataVersion != m_remoteDataVersion;
}

bool CoreService::isOutdatedSearch(std::uint64_t searchDataVersion) const
{
    QUARN_CHECK(juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
    return searchDataVersion != m_searchDataVersion;
}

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
