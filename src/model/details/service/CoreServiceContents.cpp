// Versions and contents: the version records and the packages and assets of versions, fetched on
// demand; the asset requests of worker threads; the inspector's entry points.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/details/BackendConversions.h"
#include "model/details/Product.h"
#include "model/events/Events.h"

#include <algorithm>
#include <unordered_set>

namespace velk::model::details::service {
namespace {

/** Distinct version ids one backend request asks for at most. */
constexpr std::size_t kVersionsPerRequest = 512;

/** Whether a version can have contents to fetch: of type 0, with assets. */
bool canCarryContents(const ProductVersion& version)
{
    // A missing asset count is read as zero: type 0 with 12 assets passes, while type 0 with no
    // count, or any other type whatever its count, does not.
    return version.type == 0 && version.totalAssets.value_or(0) > 0;
}

} // namespace

// Splits both lists into batches and posts each as its own task; every answer travels back through
// setupProductVersions. An empty first list ends the call even when the second has ids, so a
// caller with only one list must pass it as the first.
void CoreService::fetchProductVersions(const std::vector<ProductVersionId>& first,
                                       const std::vector<ProductVersionId>& second, bool lowPriority)
{
    if (!m_taskThread || !m_apiClient || first.empty())
        return;
    // Set before any batch is posted, so listeners see the fetch as running before an answer can
    // clear the flag.
    m_isFetchingProductVersions = true;
    broadcastEvent<events::IsFetchingProductVersions>();
    updateIsFetchingFromServer();

    const auto postBatch = [this](std::unordered_set<ProductVersionId> ids, TaskPriority priority) {
        // The task holds a shared pointer to the service, which keeps it alive until the task is
        // done, and the data version as it was at posting, so an answer that arrives after the
        // data has moved on can be recognised.
        m_taskThread->post(priority, [self = shared_from_this(), client = m_apiClient,
                                      remoteVersion = m_remoteDataVersion, ids = std::move(ids)]() mutable {
            auto answer = client->isAuthenticated()
                              ? client->getProductVersions(ids)
                              : ApiClient::Result<std::vector<backend::ProductVersion>>(
                                    std::unexpected(backend::ErrorStatus::kNotAuthenticated));
            // Converted where they arrive, so the message thread only stores them.
            std::optional<std::vector<ProductVersion>> versions;
            // An empty optional stands for a failed request, while an engaged but empty vector is
            // a successful answer without records. The two are handled differently later on.
            if (answer) {
                versions.emplace();
                versions->reserve(answer->size());
                for (const auto& record : *answer)
                    versions->push_back(fromBackend(record));
            }
            applyOnMessageThread(std::move(self), [remoteVersion, versions = std::move(versions)](CoreService& service) mutable {
                if (service.isOutdatedRequest(remoteVersion))
                    return;
                service.setupProductVersions(remoteVersion, std::move(versions));
            });
        });
    };

    // Low priority: the first batch below the catalogue's, the rest lower still.
    const TaskPriority laterPriority = lowPriority ? kPriorityLowVersionsRest : kPriorityStartup;
    // Read by the lambda below when a batch is posted, and lowered only after a full batch that
    // was completed by an id of the first list.
    TaskPriority priority = lowPriority ? kPriorityLowVersionsFirst : kPriorityStartup;
    std::unordered_set<ProductVersionId> batch;
    // Ids are collected in a set, so a duplicate within a batch takes no room; one that falls into
    // a later batch is asked for again. With low priority, 600 distinct ids in the second list and
    // 1000 others in the first, the batches are 512 of the second, then 88 of the second with 424
    // of the first, both at the first priority, then 512 and 64 at the lower one.
    const auto add = [&](ProductVersionId id, bool isFirstList) {
        batch.insert(id);
        if (batch.size() < kVersionsPerRequest)
            return;
        // The exchange hands the full set to the task and leaves an empty one behind for the next
        // ids.
        postBatch(std::exchange(batch, {}), priority);
        if (isFirstList)
            priority = laterPriority;
    };
    // The second list goes ahead of the first, and batches it fills by itself never lower the
    // priority for what follows.
    for (const auto id : second)
        add(id, false);
    for (const auto id : first)
        add(id, true);
    // The remainder that never reached the batch limit still has to go out.
    if (!batch.empty())
        postBatch(std::move(batch), priority);
}

// Handles a failed batch on the message thread: the fetching state ends first, so listeners to the
// error event already see it as over.
void CoreService::failedProductVersions()
{
    m_isFetchingProductVersions = false;
    broadcastEvent<events::IsFetchingProductVersions>();
    updateIsFetchingFromServer();
    broadcastEvent<events::ProductVersionRetrievalError>();
    // A download-kind task that needs versions would wait for the failed records for ever.
    if (isSearchAllTaskPending() && !areSearchAllTaskVersionsReady(true))
        dropSearchAllTask();
}

// Stores one batch of converted records. The update begins at once, but its records are added in
// later steps on the message thread, each of them bounded by a deadline.
void CoreService::setupProductVersions(std::uint64_t remoteVersion, std::optional<std::vector<ProductVersion>> versions)
{
    // Behind the catalogue's pages and the version records that came before, a slice per step; a
    // failed batch keeps its place among them.
    std::shared_ptr<ProductManager::VersionsInSlices> update;
    if (versions)
        update = std::make_shared<ProductManager::VersionsInSlices>(m_productManager.beginVersionUpdate(std::move(*versions)));
    // The update sits behind a shared pointer because its progress must survive from one step to
    // the next. Returning true ends the work, and returning false asks for another step.
    postSlices([this, update, remoteVersion](StepTimer::Clock::time_point deadline) {
        // Checked again at each step, since the catalogue data can be replaced between two slices;
        // the rest of the batch is then abandoned.
        if (isOutdatedRequest(remoteVersion))
            return true;
        if (!update) {
            failedProductVersions();
            return true;
        }
        auto result = m_productManager.addVersionSlice(*update, deadline);
        if (!result)
            return false;
        endProductVersions(*result);
        return true;
    });
}

// Runs once a batch is completely stored: tells listeners what changed, then starts the work that
// was waiting for these records.
void CoreService::endProductVersions(const ProductManager::VersionUpdateResult& result)
{
    // These events go out after the records are stored, so a listener that queries the product
    // gets the new data.
    for (const auto productId : result.changedProducts) {
        broadcastEvent<events::ProductTargetVersionDataChanged>(productId);
        broadcastEvent<events::ProductExistChanged>(productId);
    }
    // One flag for all batches: the first answer clears it.
    m_isFetchingProductVersions = false;
    broadcastEvent<events::IsFetchingProductVersions>();
    updateIsFetchingFromServer();

    // A changed product list invalidates the selection, so it is emptied before either event and
    // no listener finds the old one.
    if (result.listChanged) {
        m_selection.clear();
        broadcastEvent<events::ProductsListChanged>();
        broadcastEvent<events::SelectionChanged>();
    }
    // Must come after the flag was cleared above: this call sets it again, and clearing it
    // afterwards would hide the new fetch.
    if (!result.wantedVersions.empty())
        fetchProductVersions(result.wantedVersions, {}, false);
    // Contents asked for before the version record was there can be fetched now, without urgency.
    for (const auto versionId : result.requestedVersionsReceived)
        ensureProductContents(versionId, false);
    if (m_searchAllTask && m_searchAllTask->state == SearchAllTaskState::kWaitingForVersions &&
        areSearchAllTaskVersionsReady(true))
        runPendingSearchAllTask();
}

// Starts fetching the contents of a version unless they are known. True means a fetch is under
// way, whether started here or earlier; false means none is, either because the contents are
// already there or because the task thread or the client is missing.
bool CoreService::ensureProductContents(ProductVersionId versionId, bool urgent)
{
    if (!m_taskThread || !m_apiClient || m_productManager.hasVersionContents(versionId).value_or(false))
        return false;
    // One fetch per version at a time. A later urgent call joins the running fetch and does not
    // raise its priority.
    if (isFetchingContents(versionId))
        return true;
    markFetchingContents(versionId);

    // Looked up here on the calling thread and passed by value, so that the worker need not touch
    // the product manager.
    const bool packagesKnown = m_productManager.getVersionPackageIds(versionId).has_value();
    m_taskThread->post(urgent ? kPriorityCatalogue : kPriorityContents, [self = shared_from_this(), client = m_apiClient,
                                                                         remoteVersion = m_remoteDataVersion, versionId,
                                                                         packagesKnown]() mutable {
        QUARN_CHECK(!juce::MessageManager::getInstance()->existsAndIsLockedByCurrentThread());
        using Assets = ApiClient::Result<std::vector<backend::AssetInfo>>;
        using Packages = ApiClient::Result<std::vector<backend::PackageInfo>>;
        Assets assets = std::unexpected(backend::ErrorStatus::kNotAuthenticated);
        // Stays empty when the packages were already known, which is not the same as a failed
        // request for them.
        std::optional<Packages> packages;
        // Nothing is asked for without tokens (a failure) or for outdated catalogue data (dropped
        // on the message thread); either way the answer comes back and releases the mark.
        if (client->isAuthenticated() && !self->isOutdatedRequestThreadSafe(remoteVersion)) {
            assets = client->getAssets(versionId);
            if (!packagesKnown)
                packages = client->getPackages(versionId);
        }
        applyOnMessageThread(std::move(self), [remoteVersion, versionId, assets = std::move(assets),
                                               packages = std::move(packages)](CoreService& service) mutable {
            // For example, a fetch posted at data version 4 returns after a new one was marked at
            // version 5: the stored 5 does not match 4, so the mark and its waiting requests are
            // left to the newer fetch.
            if (service.isOutdatedRequest(remoteVersion)) {
                // Only the mark of this very fetch goes: a start-over may have marked a new one.
                const auto mark = service.m_fetchingContents.find(versionId);
                if (mark != service.m_fetchingContents.end() && mark->second == remoteVersion)
                    service.endVersionAssetsRefresh(versionId);
                return;
            }
            // Either failure discards the whole answer, so assets are not stored without the
            // packages that were asked for along with them. If both failed, the error of the
            // assets is the one reported.
            if (!assets || (packages && !*packages)) {
                service.failedVersionAssetsRefresh(versionId, !assets ? assets.error() : packages->error());
                return;
            }
            std::optional<std::vector<backend::PackageInfo>> packageList;
            if (packages)
                packageList = std::move(**packages);
            service.setupPackageInfo(std::move(*assets), std::move(packageList), versionId);
        });
    });
    return true;
}

// Stores a successful answer, then releases everything that waited for it. The packages are set
// first because the contents of a version are looked up through its packages.
void CoreService::setupPackageInfo(std::vector<backend::AssetInfo> assets,
                                   std::optional<std::vector<backend::PackageInfo>> packages,
                                   ProductVersionId productVersionId)
{
    if (packages)
        m_productManager.setVersionPackages(productVersionId, fromBackendPackages(*packages));
    // A package keeps the asset list it has.
    for (auto& [packageId, packageAssets] : fromBackendAssets(std::move(assets))) {
        if (m_productManager.getPackageAssets(packageId) != nullptr)
            continue;
        const bool changed = m_productManager.setPackageAssets(packageId, std::move(packageAssets));
        QUARN_CHECK(changed);
    }
    // Listeners are told only when the contents can really be read; an answer that leaves them
    // incomplete raises no contents event.
    if (m_productManager.hasVersionContents(productVersionId).value_or(false)) {
        for (const auto productId : m_productManager.getVersionProducts(productVersionId))
            broadcastEvent<events::ProductContentsChanged>(productId);
    }

    QUARN_CHECK(isFetchingContents(productVersionId));
    unmarkFetchingContents(productVersionId);
    {
        // Worker threads read the failures through contentsFailureOf, hence the lock. An error
        // from an earlier attempt is removed before the requests are answered, so no requester
        // finds a stale reason.
        const std::lock_guard lock(m_contentsMutex);
        m_contentsFailures.erase(productVersionId);
    }
    m_pendingAssetsRequests.answer(productVersionId, m_productManager.getVersionContents(productVersionId));
    // Removals that wait for the contents start only once these are known.
    if (m_productManager.hasVersionContents(productVersionId).value_or(false))
        startWaitingRemoveTasks(productVersionId);
}

void CoreService::failedVersionAssetsRefresh(ProductVersionId versionId, backend::ErrorStatus status)
{
    {
        // Before the requests are answered: a worker that asked learns why there is no list.
        const std::lock_guard lock(m_contentsMutex);
        m_contentsFailures.insert_or_assign(versionId, status);
    }
    publishRequestFailure(FailedRequest::kProducts, status);
    QUARN_CHECK(isFetchingContents(versionId));
    endVersionAssetsRefresh(versionId);
}

// Common end of a fetch that brought no contents, used for failures and for outdated answers.
// Waiting removals are dropped and waiting requests get an empty answer, so neither is left
// hanging.
void CoreService::endVersionAssetsRefresh(ProductVersionId versionId)
{
    unmarkFetchingContents(versionId);
    dropWaitingRemoveTasks(versionId);
    m_pendingAssetsRequests.answer(versionId, std::nullopt);
}

// The map stores the data version of each fetch and the vector the order in which fetches started.
// Both must change together, which is why marks are set and removed only through this pair of
// methods.
void CoreService::markFetchingContents(ProductVersionId versionId)
{
    // An existing mark keeps its data version, and nothing is announced a second time.
    if (!m_fetchingContents.try_emplace(versionId, m_remoteDataVersion).second)
        return;
    m_fetchingContentsOrder.push_back(versionId);
    announceFetchingContents(versionId);
}

void CoreService::unmarkFetchingContents(ProductVersionId versionId)
{
    if (m_fetchingContents.erase(versionId) == 0)
        return;
    std::erase(m_fetchingContentsOrder, versionId);
    announceFetchingContents(versionId);
}

// Called after the marks have changed, so listeners that ask for the fetching state get the new
// one.
void CoreService::announceFetchingContents(ProductVersionId versionId)
{
    broadcastEvent<events::ServerFetchTypesChanged>();
    for (const auto productId : m_productManager.getVersionProducts(versionId))
        broadcastEvent<events::ProductServerFetchTypesChanged>(productId);
    updateIsFetchingFromServer();
}

void CoreService::dropWaitingRemoveTasks(ProductVersionId versionId)
{
    // A product may by now have another kind of task, or be removing a different version; only a
    // removal that belongs to this version is cleared.
    for (const auto productId : m_productManager.getVersionProducts(versionId)) {
        const auto task = m_productTasks.find(productId);
        if (task != m_productTasks.end() && task->second.type == ProductTaskType::kRemoving
            && task->second.versionId == versionId)
            clearProductTask(productId, ProductTaskType::kRemoving, false);
    }
}

// Entry point for worker threads. The request is filed under the lock and then picked up on the
// message thread, where the product manager can be used.
void CoreService::makeVersionAssetsDataRequest(const std::shared_ptr<CoreService>& service, ProductVersionId versionId,
                                               AssetRequester requester, AsyncDataRequest<ProductAssets>&& request)
{
    {
        const std::lock_guard lock(service->m_contentsMutex);
        // Shut down: nothing is filed, and the request answers nothing as it goes.
        if (!service->m_handedOverAssetsRequests)
            return;
        service->m_handedOverAssetsRequests->add(versionId, {requester, std::move(request)});
    }
    applyOnMessageThread(service, [](CoreService& core) { core.processVersionAssetsRequests(); });
}

// Returns a copy made under the lock, so worker threads can call it. Empty means that no failure
// is recorded for the version, or that a later fetch succeeded.
std::optional<backend::ErrorStatus> CoreService::contentsFailureOf(ProductVersionId versionId) const
{
    const std::lock_guard lock(m_contentsMutex);
    const auto failure = m_contentsFailures.find(versionId);
    return failure != m_contentsFailures.end() ? std::optional(failure->second) : std::nullopt;
}

void CoreService::processVersionAssetsRequests()
{
    std::unordered_map<ProductVersionId, std::vector<AssetWaiter>> filed;
    {
        // Takes all filed requests in one go, which keeps the lock short. If three workers file
        // before the first message runs, that message handles all three and the other two find
        // nothing.
        const std::lock_guard lock(m_contentsMutex);
        if (m_handedOverAssetsRequests)
            filed = m_handedOverAssetsRequests->take();
    }
    // Without the task thread nothing can be fetched: the requests answer nothing as they go.
    if (!m_taskThread)
        return;

    // Each version is handled on its own, and every requester of it is answered.
    for (auto& [versionId, waiters] : filed) {
        std::optional<ProductAssets> answer;
        // A version known to have no contents gets an empty asset list, which is a real answer,
        // unlike the empty optional that stands for failure. A version without a record is not
        // ruled out here and goes on to the fetch.
        if (const auto record = m_productManager.getProductVersion(versionId); record && !canCarryContents(*record))
            answer = ProductAssets{};
        else if (m_productManager.hasVersionContents(versionId).value_or(false))
            answer = m_productManager.getVersionContents(versionId);
        if (answer) {
            for (auto& waiter : waiters)
                waiter.request.answer(answer);
            continue;
        }
        // Filed before the fetch is ensured, so the requests are in place whether a new fetch is
        // started or a running one is joined. Known contents were handled above, so a refusal here
        // means that there is no client to ask.
        for (auto& waiter : waiters)
            m_pendingAssetsRequests.add(versionId, std::move(waiter));
        // Nobody would answer them when no fetch is under way.
        if (!ensureProductContents(versionId, false))
            m_pendingAssetsRequests.answer(versionId, std::nullopt);
    }
}

// Stores only the package list of a version; on failure the list held so far stays untouched.
void CoreService::setupPackageDetails(ProductVersionId versionId,
                                      const ApiClient::Result<std::vector<backend::PackageInfo>>& packages)
{
    if (packages)
        m_productManager.setVersionPackages(versionId, fromBackendPackages(*packages));
    else
        broadcastEvent<events::ProductPackageDetailsRetrievalError>();
}

// Gives one product for each version being fetched, in the order the fetches began.
std::vector<ProductId> CoreService::getFetchingContentsProductIds() const
{
    const PartnerId partner = m_targetPartnerId.value_or(m_defaultPartnerId);
    std::vector<ProductId> ids;
    ids.reserve(m_fetchingContentsOrder.size());
    for (const auto versionId : m_fetchingContentsOrder) {
        const auto products = m_productManager.getVersionProducts(versionId);
        // Several partners can share a version. If its products belong to partners 3 and 7 and the
        // partner in use is 7, the product of 7 is taken; with 9 in use, the first product stands
        // in. A version without products yields a default id, so the result keeps one entry per
        // fetch.
        const auto ofPartner = std::ranges::find_if(products, [partner](ProductId id) { return id.partnerId() == partner; });
        if (ofPartner != products.end())
            ids.push_back(*ofPartner);
        else
            ids.push_back(products.empty() ? ProductId{} : products.front());
    }
    return ids;
}

// Looks at all versions of the product, not just its target. An unknown product gives an empty
// optional rather than false.
std::optional<bool> CoreService::isFetchingProductContents(ProductId id) const
{
    const auto* product = m_productManager.getProduct(id);
    if (product == nullptr)
        return std::nullopt;
    return std::ranges::any_of(product->versionDescriptions(), [this](const ProductVersionDescription& version) {
        return isFetchingContents(version.id);
    });
}

// Judged by the record of the target version alone: it is true whenever that version can carry
// contents, including when they have already been fetched.
bool CoreService::hasMissingContents(ProductId id) const
{
    const auto* product = m_productManager.getProduct(id);
    if (product == nullptr)
        return false;
    const auto target = m_productManager.getProductVersion(product->data().targetVersionId);
    return target && canCarryContents(*target);
}

void CoreService::ensureContentsForProduct(ProductId id)
{
    const auto* product = m_productManager.getProduct(id);
    if (product == nullptr)
        return;
    // A located product is inspected by the version it currently has, any other by its target
    // version.
    const auto versionId = product->isLocated() ? product->currentVersionId() : product->data().targetVersionId;
    if (!m_productManager.hasVersionContents(versionId).value_or(false))
        ensureProductContents(versionId, true);
}

// Resets the search filter before the event, so inspection starts unfiltered;
// inspectMissingContents leaves the filter as it is.
void CoreService::inspectProduct(ProductId id)
{
    if (!hasMissingContents(id))
        return;
    setInspectSearchFilter({});
    ensureContentsForProduct(id);
    broadcastEvent<events::ProductInspect>(id);
}

void CoreService::inspectMissingContents(ProductId id)
{
    if (!hasMissingContents(id))
        return;
    // The fetch is started before the event, so a listener already finds it marked as running.
    ensureContentsForProduct(id);
    broadcastEvent<events::ProductInspectMissingContents>(id);
}

void CoreService::setInspectSearchFilter(const std::string& text)
{
    // An unchanged filter ends here, which keeps the cached trees and spares listeners a needless
    // update.
    if (!m_productManager.setInspectSearchFilter(text))
        return;
    // Emptied before the event, so a listener cannot pick up a tree cached under the previous
    // filter.
    m_contentTrees.clear();
    broadcastEvent<events::InspectSearchFilterChanged>();
}

} // namespace velk::model::details::service
