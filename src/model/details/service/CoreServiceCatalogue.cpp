// The catalogue: the search of the target partner's products page by page, the owned products of
// each partner, the search criteria, the data versions and the catalogue reset.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/BackendConversions.h"
#include "model/details/Product.h"
#include "model/details/ProductInitPage.h"
#include "model/events/Events.h"
#include "platform/FreeMemory.h"

namespace velk::model::details::service {
namespace {

/** The request of one page of a partner's catalogue. */
backend::ProductVariantsQuery variantsQuery(PartnerId partner, const ProductManager::Track::Query& criteria,
                                            const PagesTracker::PageRequest& page)
{
    backend::ProductVariantsQuery query;
    query.partnerId = partner.value;
    query.sort = criteria.orderBy ? toBackendSort(*criteria.orderBy) : 0;
    if (criteria.groupFilter)
        query.productGroupId = criteria.groupFilter->value;
    query.filter = toBackendPurchaseFilters(criteria.statusFilter);
    query.textFilter = criteria.searchText;
    query.pageSize = page.pageSize;
    query.pageIndex = page.index;
    return query;
}

/** A backend answer that was not asked for: the client holds no tokens. */
template<typename T>
backend::ApiClient::Result<T> notAuthenticated()
{
    return std::unexpected(backend::ErrorStatus::kNotAuthenticated);
}

/** The outcome of a page not asked for because its search was superseded: dropped where it
    arrives, as the search's answer would have been. */
backend::ApiClient::Result<ProductInitPage> supersededPage()
{
    return std::unexpected(backend::ErrorStatus::kCanceled);
}

/** One page of products from the backend, converted where it arrives (the task thread), so the
    message thread only adds the products. */
backend::ApiClient::Result<ProductInitPage> fetchPage(backend::ApiClient& client,
                                                      const backend::ProductVariantsQuery& query,
                                                      const std::vector<Partner>& partners)
{
    if (!client.isAuthenticated())
        return notAuthenticated<ProductInitPage>();
    auto page = client.getProductVariants(query);
    if (!page)
        return std::unexpected(page.error());
    return fromBackendProducts(std::move(*page), partners);
}

} // namespace

void CoreService::searchProducts(SearchPostActions actions)
{
    if (!m_taskThread || !m_apiClient || !m_targetPartnerId)
        return;
    const PartnerId partner = *m_targetPartnerId;
    const bool isRefreshAll = actions.isSet(SearchPostAction::kRefreshAll);
    if (isRefreshAll) {
        if (m_isFetchingFromServer)
            return;
        actions.set(SearchPostAction::kFetchProductGroups);
    } else {
        if (m_isRefreshingAllProducts)
            return;
        if (m_productManager.getTrackProductIds(partner) == nullptr)
            actions.set(SearchPostAction::kFetchProductGroups);
        else
            actions.reset(SearchPostAction::kFetchProductGroups);
    }
    // Every answer of an earlier search is outdated from here on.
    incrementSearchDataVersion();
    m_startedSearch = SearchCriteria{partner, m_productManager.getSearchQuery()};

    // A status filter that selects nothing here needs no request: its list is empty.
    if (!actions.isSet(SearchPostAction::kFetchProductGroups) && m_productManager.isFilteredListEmpty(partner)) {
        setupSearchResult(actions, partner, {}, std::nullopt);
        m_listedWithoutRequest = true;
        return;
    }
    m_listedWithoutRequest = false;

    if (isRefreshAll) {
        m_isRefreshingAllProducts = true;
        broadcastEvent<events::IsRefreshingAllProductsChanged>();
    }
    m_isFetchingProductsNewSearch = true;
    m_isFetchingProductsNextPage = false;
    broadcastEvent<events::IsFetchingProductsNewSearch>();
    updateIsFetchingFromServer();

    m_taskThread->post(kPriorityCatalogue, [self = shared_from_this(), client = m_apiClient, actions, partner,
                                            partners = m_availablePartners, remoteVersion = m_remoteDataVersion,
                                            searchVersion = m_searchDataVersion,
                                            query = makeProductVariantsQuery(m_productManager.getSearchFirstPageRequest())]() mutable {
        // A search superseded while it waited for the thread (keystrokes typed while an earlier
        // term's page was out) is not asked for: its answer would be dropped, and the search the
        // box names would wait behind it. The outcome still goes back, so the service is let go
        // on the message thread.
        const bool isSuperseded = self->isOutdatedSearchThreadSafe(searchVersion)
                                  || self->isOutdatedRequestThreadSafe(remoteVersion);
        std::optional<ApiClient::Result<std::vector<backend::ProductGroup>>> groups;
        if (!isSuperseded && client->isAuthenticated() && actions.isSet(SearchPostAction::kFetchProductGroups)) {
            // The groups and the page share one connection.
            const bool wasKeptAlive = client->isKeepAliveEnabled();
            if (!wasKeptAlive)
                client->enableKeepAlive();
            groups = client->getProductGroups(query.partnerId);
            if (!wasKeptAlive)
                client->disableKeepAlive(false);
        }
        // Without tokens nothing is asked for; the failure still comes back, or the search's
        // fetching marks (a full refresh's among them) would stay set.
        auto page = isSuperseded ? supersededPage() : fetchPage(*client, query, partners);
        applyOnMessageThread(std::move(self), [actions, partner, remoteVersion, searchVersion, groups = std::move(groups),
                                               page = std::move(page)](CoreService& service) mutable {
            if (service.isOutdatedRequest(remoteVersion) || service.isOutdatedSearch(searchVersion))
                return;
            if (!page)
                service.failedSearch(actions, page.error());
            else
                service.setupSearchResult(actions, partner, std::move(*page), std::move(groups));
        });
    });
}

void CoreService::searchAgainOnceFilteredSetFills()
{
    // The set may fill after the search that found it empty (a partner's installs are restored
    // with its owned products): the list would stay empty under the set's count.
    if (!m_listedWithoutRequest || !m_targetPartnerId || m_listedSearch != currentSearch()
        || m_productManager.isFilteredListEmpty(*m_targetPartnerId))
        return;
    searchProducts({});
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

void CoreService::failedSearch(SearchPostActions actions, backend::ErrorStatus status)
{
    const bool isRefreshAll = actions.isSet(SearchPostAction::kRefreshAll);
    // Set before the events below: the list reads it with its size.
    m_isSearchFailed = true;
    m_failedSearchActions = actions;
    m_failedSearchText = m_startedSearch ? m_startedSearch->query.searchText : std::string();
    endNewSearch(isRefreshAll);
    // A list of other criteria (an earlier text, group, order or filter, another partner) would
    // show under the failed search's: it goes, and the list says that its search failed. A list
    // of the same criteria (a refresh that failed) stays as it was.
    if (m_listedSearch && m_listedSearch != currentSearch()) {
        m_listedSearch.reset();
        m_productManager.getSearchTrack().reset();
        m_selection.clear();
        broadcastEvent<events::ProductsListChanged>();
        broadcastEvent<events::SelectionChanged>();
    }
    publishRequestFailure(FailedRequest::kProducts, status);
    if (actions.isSet(SearchPostAction::kAnnounceGroupsAndCounters)) {
        broadcastEvent<events::ProductGroupsChanged>();
        broadcastEvent<events::ProductExclusiveStatusCountersChanged>();
    }
    if (isRefreshAll)
        applyPendingTargetPartner();
}

void CoreService::setupSearchResult(SearchPostActions actions, PartnerId partner, ProductInitPage page,
                                    std::optional<ApiClient::Result<std::vector<backend::ProductGroup>>> groups)
{
    // A first page the list cannot take fails the search before anything changes: a full refresh
    // keeps the list it would have replaced.
    if (m_productManager.getSearchTrack().checkFirstPage(PagesTracker::PageInfo::of(page))
        == ProductManager::Track::FirstPage::kRefused) {
        failedSearch(actions, backend::ErrorStatus::kInvalidResponse);
        return;
    }
    const bool isRefreshAll = actions.isSet(SearchPostAction::kRefreshAll);
    m_selection.clear();

    if (m_partnersWithoutContentLocation.contains(partner)) {
        // The partner's catalogue is shown for the first time: its default location becomes stored.
        broadcastEvent<events::NoContentLocationOnStartup>();
        m_requestedContentLocationPartner = partner;
        m_partnersWithoutContentLocation.erase(partner);
        persistLocationProperties();
    }

    // Counted from here, so the reset below does not end the fetching while the page is still
    // to go in.
    ++m_searchPagesInSlices;
    if (isRefreshAll) {
        // The refreshed catalogue's pages take the dropped one's memory again at once: giving it
        // back would only hold the allocator (and the message thread with it) meanwhile.
        clearRemoteData(false);
        // The refresh goes on until its first page is listed: other searches wait for it.
        m_isRefreshingAllProducts = true;
        // The saved records wait for their products, which the pages bring: the page goes in
        // once the file is read.
        loadProductsDiskCache([actions, partner, remoteVersion = m_remoteDataVersion, searchVersion = m_searchDataVersion,
                               page = std::move(page), groups = std::move(groups)](CoreService& service) mutable {
            if (service.isOutdatedRequest(remoteVersion) || service.isOutdatedSearch(searchVersion)) {
                --service.m_searchPagesInSlices;
                service.updateIsFetchingFromServer();
                return;
            }
            service.applySearchFirstPage(actions, partner, std::move(page), std::move(groups));
        });
        return;
    }
    applySearchFirstPage(actions, partner, std::move(page), std::move(groups));
}

void CoreService::applySearchFirstPage(SearchPostActions actions, PartnerId partner, ProductInitPage page,
                                       std::optional<ApiClient::Result<std::vector<backend::ProductGroup>>> groups)
{
    if (groups) {
        if (*groups) {
            if (m_productManager.setProductGroups(partner, fromBackendProductGroups(**groups)))
                broadcastEvent<events::ProductGroupsChanged>();
        } else {
            publishRequestFailure(FailedRequest::kProducts, groups->error());
        }
    }
    if (actions.isSet(SearchPostAction::kAnnounceGroupsAndCounters)) {
        broadcastEvent<events::ProductGroupsChanged>();
        broadcastEvent<events::ProductExclusiveStatusCountersChanged>();
    }

    // The page's products go in a slice per step; the list shows the page once all are in.
    const auto pageInfo = PagesTracker::PageInfo::of(page);
    auto pending = m_productManager.beginSearchPage(std::move(page.items), pageInfo, true);
    --m_searchPagesInSlices;
    if (pending && !pending->records.empty()) {
        addSearchPageInSlices(std::move(*pending), [actions, partner](CoreService& service, ProductManager::PageInSlices added) {
            service.endSearchFirstPage(actions, partner, std::move(added));
        });
        return;
    }
    endSearchFirstPage(actions, partner, std::move(pending));
}

void CoreService::endSearchFirstPage(SearchPostActions actions, PartnerId partner,
                                     std::optional<ProductManager::PageInSlices> page)
{
    const bool isRefreshAll = actions.isSet(SearchPostAction::kRefreshAll);
    std::optional<ProductManager::NewProductsResult> added;
    if (page)
        added = m_productManager.endPage(std::move(*page));
    if (added) {
        m_isSearchFailed = false;
        m_listedSearch = m_startedSearch;
    }

    endNewSearch(isRefreshAll);

    if (added) {
        broadcastEvent<events::ProductsNewSearchBegin>();
        m_selection.clear();
        broadcastEvent<events::ProductsListChanged>();
        broadcastEvent<events::SelectionChanged>();
        if (m_productManager.startTrack(partner))
            fetchOwnedProducts(partner, std::nullopt);
        followSearchPage(*added);
    }
    if (!isRefreshAll)
        return;
    const auto searchVersion = m_searchDataVersion;
    applyPendingTargetPartner();
    // The criteria changed while the refresh ran (other searches wait for it): the list follows
    // them now, unless a partner change just searched again.
    if (added && searchVersion == m_searchDataVersion && m_listedSearch != currentSearch())
        searchProducts({});
}

std::optional<SearchCriteria> CoreService::currentSearch() const
{
    if (!m_targetPartnerId)
        return std::nullopt;
    return SearchCriteria{*m_targetPartnerId, m_productManager.getSearchQuery()};
}

bool CoreService::canRetrySearch() const noexcept
{
    if (!m_isSearchFailed || !m_taskThread || !m_apiClient || !m_targetPartnerId)
        return false;
    return m_failedSearchActions.isSet(SearchPostAction::kRefreshAll) ? !m_isFetchingFromServer
                                                                       : !m_isRefreshingAllProducts;
}

void CoreService::retrySearch()
{
    if (canRetrySearch())
        searchProducts(m_failedSearchActions);
}

void CoreService::followSearchPage(const ProductManager::NewProductsResult& result)
{
    registerThumbnailUrls(result.thumbnailChanged);
    fetchProductVersions(result.versionsToFetch, {}, false);
    recheckInstallLocations(result.restoredProducts);
    findInstallsTheCacheMissed(result.newProducts);
    if (result.nextPage)
        retriveProductsPage(*result.nextPage);
}

void CoreService::retriveProductsPage(const PagesTracker::PageRequest& request)
{
    if (!m_taskThread || !m_apiClient || !m_targetPartnerId)
        return;
    // The check reads as the page's index and size.
    const struct {
        std::int64_t index;
        std::int64_t size;
    } page{request.index, request.pageSize};
    if (!(page.index > 0 && page.size > 0)) {
        QUARN_CHECK(page.index > 0 && page.size > 0);
        return;
    }

    m_isFetchingProductsNextPage = true;
    broadcastEvent<events::IsFetchingProductsNextPage>();
    updateIsFetchingFromServer();
    m_productManager.getSearchTrack().pager.setRequestPending(true);

    m_taskThread->post(kPriorityCatalogue, [self = shared_from_this(), client = m_apiClient, partners = m_availablePartners,
                                            remoteVersion = m_remoteDataVersion, searchVersion = m_searchDataVersion,
                                            query = makeProductVariantsQuery(request)]() mutable {
        // A page of a search superseded meanwhile is not asked for either (its outcome is dropped).
        const bool isSuperseded = self->isOutdatedSearchThreadSafe(searchVersion)
                                  || self->isOutdatedRequestThreadSafe(remoteVersion);
        auto answer = isSuperseded ? supersededPage() : fetchPage(*client, query, partners);
        applyOnMessageThread(std::move(self), [remoteVersion, searchVersion,
                                               answer = std::move(answer)](CoreService& service) mutable {
            if (service.isOutdatedRequest(remoteVersion) || service.isOutdatedSearch(searchVersion))
                return;
            if (!answer)
                service.failedProductsPage(answer.error());
            else
                service.setupProductsPage(std::move(*answer));
        });
    });
}

void CoreService::failedProductsPage(backend::ErrorStatus status)
{
    m_isFetchingProductsNextPage = false;
    broadcastEvent<events::IsFetchingProductsNextPage>();
    updateIsFetchingFromServer();
    m_productManager.getSearchTrack().pager.setRequestPending(false);
    publishRequestFailure(FailedRequest::kProducts, status);
}

void CoreService::setupProductsPage(ProductInitPage page)
{
    // The track judges the page by the entries the backend sent, so a page whose products were
    // all left out by the reader still moves the paging on.
    const auto pageInfo = PagesTracker::PageInfo::of(page);
    auto pending = m_productManager.beginSearchPage(std::move(page.items), pageInfo, false);
    if (pending && !pending->records.empty()) {
        addSearchPageInSlices(std::move(*pending), [](CoreService& service, ProductManager::PageInSlices added) {
            service.endNextSearchPage(std::move(added));
        });
        return;
    }
    const bool isRefused = !pending;
    endNextSearchPage(std::move(pending));
    if (isRefused)
        publishRequestFailure(FailedRequest::kProducts, backend::ErrorStatus::kInvalidResponse);
}

void CoreService::addSearchPageInSlices(ProductManager::PageInSlices page,
                                        std::function<void(CoreService&, ProductManager::PageInSlices)> end)
{
    auto state = std::make_shared<ProductManager::PageInSlices>(std::move(page));
    ++m_searchPagesInSlices;
    postSlices([this, state, end = std::move(end), remoteVersion = m_remoteDataVersion,
                searchVersion = m_searchDataVersion](StepTimer::Clock::time_point deadline) {
        const auto endSlices = [this] {
            --m_searchPagesInSlices;
            updateIsFetchingFromServer();
        };
        // A newer search or a reset of the catalogue drops the rest of the page unlisted.
        if (isOutdatedRequest(remoteVersion) || isOutdatedSearch(searchVersion)) {
            endSlices();
            return true;
        }
        if (!ProductManager::isPageAdded(*state)) {
            if (!m_productManager.addPageSlice(*state, deadline)) {
                endSlices();
                return true;
            }
            // The list takes the page in a step of its own when this one has used its time.
            if (!ProductManager::isPageAdded(*state) || StepTimer::Clock::now() >= deadline)
                return false;
        }
        // Uncounted first: the end's own fetching state is the one announced.
        --m_searchPagesInSlices;
        end(*this, std::move(*state));
        return true;
    });
}

void CoreService::endNextSearchPage(std::optional<ProductManager::PageInSlices> page)
{
    std::optional<ProductManager::NewProductsResult> added;
    if (page)
        added = m_productManager.endPage(std::move(*page));

    m_isFetchingProductsNextPage = false;
    broadcastEvent<events::IsFetchingProductsNextPage>();
    updateIsFetchingFromServer();

    if (!added) {
        // A page the list did not take is asked for again, as a failed one is, when the end of
        // the list comes into view.
        m_productManager.getSearchTrack().pager.setRequestPending(false);
        return;
    }
    broadcastEvent<events::ProductsListChanged>();
    followSearchPage(*added);
}

void CoreService::fetchOperationProducts(const std::optional<PagesTracker::PageRequest>& page)
{
    const auto firstPage = m_productManager.getOperationFirstPageRequest();
    const auto* criteria = m_productManager.getOperationQuery();
    if (!m_taskThread || !m_apiClient || !m_targetPartnerId || m_isRefreshingAllProducts || !firstPage ||
        criteria == nullptr) {
        // A page never asked for never arrives: the task would stay fetching for ever.
        if (isSearchAllTaskPending())
            dropSearchAllTask();
        return;
    }
    m_taskThread->post(kPriorityCatalogue, [self = shared_from_this(), client = m_apiClient, partners = m_availablePartners,
                                            remoteVersion = m_remoteDataVersion, task = m_searchAllTaskGeneration,
                                            isFirstPage = !page.has_value(),
                                            query = variantsQuery(*m_targetPartnerId, *criteria, page.value_or(*firstPage))]() mutable {
        auto answer = fetchPage(*client, query, partners);
        applyOnMessageThread(std::move(self), [remoteVersion, task, isFirstPage,
                                               answer = std::move(answer)](CoreService& service) mutable {
            if (task != service.m_searchAllTaskGeneration || !service.isSearchAllTaskPending())
                return; // its task is gone
            if (service.isOutdatedRequest(remoteVersion)) {
                // The rest of the result will not come: the task goes with its page.
                service.dropSearchAllTask();
                return;
            }
            if (!answer) {
                service.dropSearchAllTask();
                service.publishRequestFailure(FailedRequest::kProducts, answer.error());
                return;
            }
            service.setupOperationsProducts(std::move(*answer), isFirstPage);
        });
    });
}

void CoreService::setupOperationsProducts(ProductInitPage page, bool firstPage)
{
    const auto pageInfo = PagesTracker::PageInfo::of(page);
    const auto* track = m_productManager.getOperationTrack();
    const bool totalChanged = !firstPage && track != nullptr && track->pager.hasPages() &&
                              pageInfo.totalCount != track->pager.totalCount();
    const auto res = firstPage ? m_productManager.addFirstOperationPage(std::move(page.items), pageInfo)
                               : m_productManager.addNextOperationPage(std::move(page.items), pageInfo);
    if (!res) {
        // A product joined or left the list while it was paged: its pages no longer fit together,
        // so the walk starts over with the same query. A list that keeps changing, or an answer
        // the paging refuses for another reason, fails the task.
        if (totalChanged && !m_searchAllTaskRestarted && m_productManager.getOperationQuery() != nullptr) {
            quarn::debug::logWarn("Search-wide operation: the list's total changed from {} to {} while its pages "
                                  "came: reading it again from its first page",
                                  track->pager.totalCount(), pageInfo.totalCount);
            m_searchAllTaskRestarted = true;
            m_productManager.beginOperationTrack(*m_productManager.getOperationQuery());
            fetchOperationProducts(std::nullopt);
            return;
        }
        if (totalChanged) {
            quarn::debug::logWarn("Search-wide operation refused: the list's total changed again, from {} to {}, "
                                  "while its pages came",
                                  track->pager.totalCount(), pageInfo.totalCount);
        }
        dropSearchAllTask();
        publishRequestFailure(FailedRequest::kProducts, backend::ErrorStatus::kInvalidResponse);
        return;
    }
    fetchProductVersions(res->versionsToFetch, {}, false);
    if (res->nextPage) {
        fetchOperationProducts(res->nextPage);
        return;
    }
    if (areSearchAllTaskVersionsReady(true))
        runPendingSearchAllTask();
    else if (m_searchAllTask)
        m_searchAllTask->state = SearchAllTaskState::kWaitingForVersions;
}

void CoreService::fetchOwnedProducts(PartnerId partner, const std::optional<PagesTracker::PageRequest>& page)
{
    if (!m_taskThread || !m_apiClient || m_isRefreshingAllProducts)
        return;
    const auto firstPage = m_productManager.getOwnedFirstPageRequest(partner);
    if (!firstPage)
        return; // the partner's owned products are not being fetched

    m_fetchingOwnedPartners.insert(partner);
    broadcastEvent<events::IsFetchingOwnedFromServerChanged>();
    updateIsFetchingFromServer();

    ProductManager::Track::Query owned;
    owned.statusFilter = ProductExclusiveStatusFilter::kMyProducts;
    m_taskThread->post(kPriorityOwnedProducts, [self = shared_from_this(), client = m_apiClient, partner,
                                                partners = m_availablePartners, remoteVersion = m_remoteDataVersion,
                                                isFirstPage = !page.has_value(),
                                                query = variantsQuery(partner, owned, page.value_or(*firstPage))]() mutable {
        auto answer = fetchPage(*client, query, partners);
        applyOnMessageThread(std::move(self), [remoteVersion, isFirstPage, partner,
                                               answer = std::move(answer)](CoreService& service) mutable {
            if (service.isOutdatedRequest(remoteVersion))
                return;
            if (answer) {
                service.setupOwnedProducts(partner, std::move(*answer), isFirstPage);
                return;
            }
            service.m_fetchingOwnedPartners.erase(partner);
            service.broadcastEvent<events::IsFetchingOwnedFromServerChanged>();
            service.updateIsFetchingFromServer();
            service.publishRequestFailure(FailedRequest::kProducts, answer.error());
        });
    });
}

struct CoreService::OwnedPageSlices {
    ProductManager::PageInSlices page;
};

void CoreService::setupOwnedProducts(PartnerId partner, ProductInitPage page, bool firstPage)
{
    const auto info = PagesTracker::PageInfo::of(page);
    auto res = m_productManager.beginOwnedPage(partner, std::move(page.items), info, firstPage);
    if (!res) {
        m_fetchingOwnedPartners.erase(partner);
        broadcastEvent<events::IsFetchingOwnedFromServerChanged>();
        updateIsFetchingFromServer();
        // A page the track refuses is one the program cannot use.
        publishRequestFailure(FailedRequest::kProducts, backend::ErrorStatus::kInvalidResponse);
        return;
    }
    // The page's products go in a slice per step.
    auto slices = std::make_shared<OwnedPageSlices>(std::move(*res));
    postSlices([this, partner, slices, remoteVersion = m_remoteDataVersion](StepTimer::Clock::time_point deadline) {
        // A reset (sign-out, full refresh) dropped the owned tracks: the rest of the page goes.
        if (isOutdatedRequest(remoteVersion))
            return true;
        return addOwnedSlice(partner, *slices, deadline);
    });
}

bool CoreService::addOwnedSlice(PartnerId partner, OwnedPageSlices& slices, StepTimer::Clock::time_point deadline)
{
    const bool wereActionsEnabled = areProductActionsEnabled(partner);
    const auto slice = m_productManager.addPageSlice(slices.page, deadline);
    if (!slice)
        return true;
    const bool pageEnds = ProductManager::isPageAdded(slices.page);

    std::optional<ProductManager::NewProductsResult> res;
    if (pageEnds) {
        // The partner counts as fetching its owned products until the page's last slice is in.
        m_fetchingOwnedPartners.erase(partner);
        broadcastEvent<events::IsFetchingOwnedFromServerChanged>();
        updateIsFetchingFromServer();
        // The manager plans the next page and finishes the track after the last one.
        res = m_productManager.endPage(std::move(slices.page));
        QUARN_CHECK(res.has_value());
        if (res)
            fetchProductVersions(res->versionsToFetch, res->installedVersionsToFetch, true);
    }
    recheckInstallLocations(slice->restoredProducts);
    findInstallsTheCacheMissed(slice->newProducts);
    findOwnedOnArrival(partner, slice->newProducts);
    if (res && res->nextPage)
        fetchOwnedProducts(partner, res->nextPage);
    if (areProductActionsEnabled(partner) != wereActionsEnabled)
        broadcastEvent<events::ProductActionsEnabledChanged>();
    return pageEnds;
}

void CoreService::findOwnedOnArrival(PartnerId partner, const std::vector<ProductId>& ids)
{
    if (ids.empty() || !m_findOwnedOnArrivalPartners.contains(partner))
        return;
    const auto location = m_locations.find(partner);
    if (location == m_locations.end())
        return;
    for (const auto id : ids)
        findProduct(id, location->second.location, true);
}

CoreService::StepTimer::StepTimer(Clock::duration budget)
    : m_budget(budget), m_timer([this] { tick(); })
{
}

void CoreService::StepTimer::post(Step step)
{
    m_steps.push_back(std::move(step));
    if (!m_timer.isRunning())
        m_timer.start(std::chrono::milliseconds(1));
}

void CoreService::StepTimer::tick()
{
    const auto deadline = Clock::now() + m_budget;
    while (!m_steps.empty()) {
        // Taken out while it runs: a job it posts goes behind the others.
        auto step = std::move(m_steps.front());
        m_steps.pop_front();
        if (!step(deadline)) {
            m_steps.push_front(std::move(step));
            break;
        }
        if (Clock::now() >= deadline)
            break;
    }
    if (m_steps.empty())
        m_timer.stop();
}

void CoreService::postSlices(StepTimer::Step step)
{
    if (!m_sliceTimer)
        m_sliceTimer = std::make_unique<StepTimer>(m_sliceBudget);
    m_sliceTimer->post(std::move(step));
}

void CoreService::registerThumbnailUrls(const std::vector<ProductId>& ids)
{
    if (!m_registerUrlResource)
        return;
    for (const auto id : ids) {
        if (auto url = m_productManager.getThumbnailUrl(id))
            m_registerUrlResource(std::move(*url));
    }
}

void CoreService::updateLastVisibleProduct(std::int64_t index)
{
    if (index < 0)
        return;
    const auto requests = m_productManager.getPageRequestForItem(index);
    if (requests.fetch)
        retriveProductsPage(*requests.fetch);
    // The next page held here is shown once the list reaches it.
    if (requests.display && m_productManager.needsPageForItem(*requests.display))
        broadcastEvent<events::ProductsListChanged>();
}

void CoreService::setSearchFilter(const std::string& text)
{
    searchWithNewCriterion<events::ProductSearchFilterChanged>(m_productManager.setSearchFilter(text));
}

void CoreService::setProductGroupFilter(ProductGroupId group)
{
    searchWithNewCriterion<events::ProductGroupFilterChanged>(m_productManager.setGroupFilter(group));
}

void CoreService::clearProductGroupFilter()
{
    searchWithNewCriterion<events::ProductGroupFilterChanged>(m_productManager.clearGroupFilter());
}

void CoreService::setProductOrderBy(const ProductOrderBy& order)
{
    searchWithNewCriterion<events::ProductOrderByChanged>(m_productManager.setOrderBy(order));
}

void CoreService::clearProductOrderBy()
{
    searchWithNewCriterion<events::ProductOrderByChanged>(m_productManager.clearOrderBy());
}

void CoreService::setProductExclusiveStatusFilter(ProductExclusiveStatusFilter filter)
{
    searchWithNewCriterion<events::ProductExclusiveStatusFilterChanged>(m_productManager.setExclusiveStatusFilter(filter));
}

void CoreService::clearProductExclusiveStatusFilter()
{
    searchWithNewCriterion<events::ProductExclusiveStatusFilterChanged>(m_productManager.clearExclusiveStatusFilter());
}

ProductManager::StatusSetSizes CoreService::getProductExclusiveStatusCounters() const
{
    if (!m_targetPartnerId)
        return {};
    return m_productManager.getStatusSetSizes(*m_targetPartnerId);
}

const ProductData* CoreService::getProduct(ProductId id) const noexcept
{
    const auto* product = m_productManager.getProduct(id);
    return product != nullptr ? &product->data() : nullptr;
}

backend::ProductVariantsQuery CoreService::makeProductVariantsQuery(const PagesTracker::PageRequest& page) const
{
    return variantsQuery(getTargetPartnerId(), m_productManager.getSearchQuery(), page);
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

bool CoreService::isOutdatedRequestThreadSafe(std::uint64_t remoteDataVersion) const
{
    QUARN_CHECK(!juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
    return remoteDataVersion != m_remoteDataVersionShared.load();
}

bool CoreService::isOutdatedSearchThreadSafe(std::uint64_t searchDataVersion) const
{
    QUARN_CHECK(!juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
    return searchDataVersion != m_searchDataVersionShared.load();
}

void CoreService::incrementRemoteDataVersion()
{
    QUARN_CHECK(juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
    ++m_remoteDataVersion;
    m_remoteDataVersionShared.store(m_remoteDataVersion);
}

void CoreService::clearRemoteData(bool giveBackMemory)
{
    QUARN_CHECK(juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());

    // The records of the products about to go reach the file first: a tree under way is made
    // whole, and a change no tree has taken yet gets one now (trees made after the clear have
    // only the file to take those products' records from).
    finishProductsCacheSnapshot();
    if (m_productsCacheSavePending) {
        saveProductCacheToDisk();
        finishProductsCacheSnapshot();
    }
    // Every request under way becomes outdated.
    incrementRemoteDataVersion();

    m_isRefreshingAllProducts = false;
    m_isFetchingProductsNewSearch = false;
    m_contentTrees.clear();
    m_isFetchingProductsNextPage = false;
    m_isFetchingProductVersions = false;
    m_fetchingOwnedPartners.clear();
    m_findOwnedOnArrivalPartners.clear();
    m_isFetchingInitialUserRecord = false;
    m_isSearchFailed = false;
    m_listedSearch.reset();
    m_listedWithoutRequest = false;
    m_selection.clear();
    // A pending search-wide task would wait for ever for the pages of the catalogue dropped here.
    m_searchAllTask.reset();

    // Products with a task stay: their tasks still refer to them. The others, and the stores that
    // described them, are destroyed a slice at a time between the message thread's other work: a
    // whole catalogue at once would hold it for tens of milliseconds, and freed on another thread
    // it would hold it as long, waiting for the allocator's lock while that thread frees what this
    // one allocated. When asked, the task thread then gives the freed pages back to the system,
    // with those of the views' cards when the views have let theirs go by then (else the next reset
    // gives them back). That walk holds the allocator's locks too, so it is kept for the end of a
    // session, whose memory is not taken again soon.
    const auto queued = collectQueuedProductIds();
    auto dropped = m_productManager.clear(queued);
    std::erase_if(m_installLeftovers, [this](const auto& leftover) { return getProduct(leftover.first) == nullptr; });
    std::erase_if(m_installRecordsInTheWay, [this](const auto& entry) { return getProduct(entry.first) == nullptr; });
    if (m_releaseUrlResources) {
        // The image cache lets go of the addresses only the dropped products used.
        std::vector<std::string> kept;
        for (const auto id : queued) {
            if (const Product* product = m_productManager.getProduct(id); product && product->data().thumbnailUrl)
                kept.push_back(*product->data().thumbnailUrl);
        }
        m_releaseUrlResources(std::move(kept));
    }
    postSlices([this, dropped = std::make_shared<decltype(dropped)>(std::move(dropped)),
                giveBackMemory](StepTimer::Clock::time_point deadline) mutable {
        constexpr std::size_t kProductsBetweenClockReads = 64;
        for (auto& products = dropped->products; !products.empty();) {
            products.pop_back();
            if (products.size() % kProductsBetweenClockReads == 0 && StepTimer::Clock::now() >= deadline)
                return false;
        }
        // The stores that described them go in one slice.
        dropped.reset();
        if (giveBackMemory && m_taskThread)
            m_taskThread->post(kPriorityDisposal, [] { platform::giveBackFreeMemory(); });
        return true;
    });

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
    clearRemoteData(true);
}

std::unordered_set<ProductId> CoreService::collectQueuedProductIds() const
{
    std::unordered_set<ProductId> ids;
    for (const auto* queue : {&m_downloadQueue, &m_findQueue, &m_removeQueue})
        ids.insert(queue->begin(), queue->end());
    return ids;
}

} // namespace velk::model::details::service
