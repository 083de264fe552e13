// Search-wide operations: download, update, repair, removal, scan and cancel of every product of
// the current search result, including pages the list has not loaded. While pages are missing the
// operation waits as the pending search-wide task until the operations track has fetched the whole
// result (and, for the download kinds, the target versions are known), then runs over it.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/events/Events.h"

#include <algorithm>

namespace velk::model::details::service {
namespace {

// Turns a download type into the task kind stored on the pending record. kDownload leaves the
// switch by its break, so the return below it serves that case and any value outside the enum.
SearchAllTaskKind kindOf(AllSearchDownloadType type)
{
    switch (type) {
    case AllSearchDownloadType::kRepair:
        return SearchAllTaskKind::kRepair;
    case AllSearchDownloadType::kUpdate:
        return SearchAllTaskKind::kUpdate;
    case AllSearchDownloadType::kDownload:
        break;
    }
    return SearchAllTaskKind::kDownload;
}

// The reverse of kindOf, with nothing for the kinds that are no download. Callers use the empty
// answer as a test: hasDownloadKindSearchAllTask checks for it, and runPendingSearchAllTask picks
// its branch by it.
std::optional<AllSearchDownloadType> downloadTypeOf(SearchAllTaskKind kind)
{
    switch (kind) {
    case SearchAllTaskKind::kDownload:
        return AllSearchDownloadType::kDownload;
    case SearchAllTaskKind::kRepair:
        return AllSearchDownloadType::kRepair;
    case SearchAllTaskKind::kUpdate:
        return AllSearchDownloadType::kUpdate;
    case SearchAllTaskKind::kCancel:
    case SearchAllTaskKind::kScan:
    case SearchAllTaskKind::kRemove:
        break;
    }
    return std::nullopt;
}

/** The ids of the visible list or of the operations track's list (nothing without one), copied:
    the per-product actions run while they are walked. */
std::optional<std::vector<ProductId>> listIds(const ProductManager& manager, bool useOperationsTrack)
{
    std::span<const ProductData* const> list = manager.getVisibleProducts();
    if (useOperationsTrack) {
        const auto operation = manager.getOperationProducts();
        // No list at all is told apart from an empty one: the download run reports the first as
        // kUnexpected and the second as kNoop.
        if (!operation)
            return std::nullopt;
        list = *operation;
    }
    std::vector<ProductId> ids;
    ids.reserve(list.size());
    for (const auto* product : list)
        ids.push_back(product->id);
    return ids;
}

/** The predicates' last test: the list is not loaded yet, or some listed product qualifies. */
template<typename Qualifies>
bool notLoadedOrAnyListed(const ProductManager& manager, Qualifies qualifies)
{
    // With pages missing the answer is yes without a look at any product, since a page not loaded
    // could hold one that qualifies. Once the list is complete, at least one listed product must
    // pass.
    return !manager.isSearchComplete() ||
           std::ranges::any_of(manager.getVisibleProducts(), [&](const ProductData* product) { return qualifies(product->id); });
}

} // namespace

// A resumed task stays stored but no longer counts as pending. Its record and fetched list can
// thus wait for a follow-up run without blocking the next operation.
bool CoreService::isSearchAllTaskPending() const noexcept
{
    return m_searchAllTask && m_searchAllTask->state != SearchAllTaskState::kResumed;
}

bool CoreService::hasDownloadKindSearchAllTask() const
{
    return m_searchAllTask && downloadTypeOf(m_searchAllTask->kind).has_value();
}

// Drops the record and the fetched list together, then updates the fetching state once both are
// gone. Where the list is still needed, as in the real run after a dry run, only the record may be
// reset.
void CoreService::dropSearchAllTask()
{
    m_searchAllTask.reset();
    m_productManager.dropOperationTrack();
    updateIsFetchingFromServer();
}

// Opens removal, scan, scan request and cancel: refuses while a task is pending, and otherwise
// clears a resumed one with its list. searchDownloadAll makes its own checks instead, because it
// may still want the list of a resumed dry run.
bool CoreService::beginSearchWideOperation()
{
    if (isSearchAllTaskPending())
        return false;
    if (m_searchAllTask)
        dropSearchAllTask();
    return true;
}

// Stores the task and starts fetching the whole result for the search query as it stands now.
// Callers have ruled out a pending task before, so the record overwritten here is never one still
// waiting.
void CoreService::startSearchAllFetch(SearchAllTaskRecord task)
{
    // A real run that reused a dry run's list has reset the record but left the track, so one can
    // be here even with no task stored.
    m_productManager.dropOperationTrack();
    task.state = SearchAllTaskState::kFetching;
    m_searchAllTask = std::move(task);
    ++m_searchAllTaskGeneration;
    m_searchAllTaskRestarted = false;
    updateIsFetchingFromServer();
    // The track is begun before its first products are asked for, and the record is in place
    // before both.
    m_productManager.beginOperationTrack(m_productManager.getSearchQuery());
    fetchOperationProducts(std::nullopt);
}

// Runs removal, scan or cancel over one of the two lists. Each product is tested at its own turn
// rather than all up front, so the test sees what the actions before it changed. The directory
// matters to a scan only.
void CoreService::runSearchAllOverList(SearchAllTaskKind kind, bool useOperationsTrack, const std::string& directory)
{
    const auto ids = listIds(m_productManager, useOperationsTrack);
    if (!ids)
        return;
    for (const auto id : *ids) {
        switch (kind) {
        case SearchAllTaskKind::kRemove:
            if (isRemovableInBulk(id))
                removeProduct(id);
            break;
        case SearchAllTaskKind::kScan:
            if (isScannableInBulk(id))
                findProduct(id, directory, true);
            break;
        case SearchAllTaskKind::kCancel:
            if (isCancellableInBulk(id))
                cancelProductTask(id);
            break;
        // Download kinds give results that must be merged, so they go through
        // immediatDownloadTypeSearchDownloadAll. One that arrives here fails the check and ends
        // the walk at its first product.
        case SearchAllTaskKind::kDownload:
        case SearchAllTaskKind::kRepair:
        case SearchAllTaskKind::kUpdate:
            QUARN_CHECK(false);
            return;
        }
    }
}

// Runs one download kind over a list now and merges the results of the products that qualify. With
// ten listed and two qualifying, the result covers those two; with none, merged stays empty and
// the answer is kNoop.
DownloadProductResult CoreService::immediatDownloadTypeSearchDownloadAll(
    DryRun dryRun, AllSearchDownloadType type, bool useOperationsTrack,
    const std::optional<DownloadCustomLocation>& location)
{
    const auto ids = listIds(m_productManager, useOperationsTrack);
    if (!ids)
        return onlyError(DownloadProductErrorType::kUnexpected);
    std::optional<DownloadProductResult> merged;
    for (const auto id : *ids)
        mergeDownloadTypeAction(id, type, location, dryRun, merged);
    return merged ? std::move(*merged) : onlyError(DownloadProductErrorType::kNoop);
}

// Takes one of three ways: over the list a matching dry run fetched, over the visible list when it
// is complete, or by a fetch that runs the operation later. A task still pending refuses the call
// with kNoop.
DownloadProductResult CoreService::searchDownloadAll(const std::optional<DownloadCustomLocation>& location,
                                                     DryRun dryRun, AllSearchDownloadType type)
{
    const auto kind = kindOf(type);
    if (isSearchAllTaskPending())
        return onlyError(DownloadProductErrorType::kNoop);
    if (m_searchAllTask) {
        // The real run that follows the dry run of the same kind goes over the list it fetched.
        if (m_searchAllTask->kind == kind && m_searchAllTask->dryRun == DryRun::kYes && dryRun == DryRun::kNo) {
            // Only the record goes, since the run below reads the operations track;
            // dropSearchAllTask would take that list away and the run would end in kUnexpected.
            // The location used is the one passed now, not the one kept from the dry run.
            m_searchAllTask.reset();
            updateIsFetchingFromServer();
            return immediatDownloadTypeSearchDownloadAll(dryRun, type, true, location);
        }
        // Any other pairing, such as a second dry run or another kind, starts afresh without the
        // earlier list.
        dropSearchAllTask();
    }
    if (m_productManager.isSearchComplete())
        return immediatDownloadTypeSearchDownloadAll(dryRun, type, false, location);
    SearchAllTaskRecord task;
    task.kind = kind;
    task.dryRun = dryRun;
    task.location = location;
    startSearchAllFetch(std::move(task));
    // Here kNoop means that nothing has run yet. The real result is put on the task record by
    // runPendingSearchAllTask, which then sends ResumeSearchAllTask.
    return onlyError(DownloadProductErrorType::kNoop);
}

void CoreService::searchRemoveAll()
{
    if (!beginSearchWideOperation())
        return;
    // The count is by partner, so with nothing installed there the call ends before any page is
    // fetched. Without a target partner the default one is counted.
    if (m_productManager.getStatusSetSizes(m_targetPartnerId.value_or(m_defaultPartnerId)).installed == 0)
        return;
    if (m_productManager.isSearchComplete()) {
        runSearchAllOverList(SearchAllTaskKind::kRemove, false, {});
        return;
    }
    SearchAllTaskRecord task;
    task.kind = SearchAllTaskKind::kRemove;
    startSearchAllFetch(std::move(task));
}

void CoreService::searchScanAll(const std::string& directory)
{
    if (!beginSearchWideOperation())
        return;
    if (m_productManager.isSearchComplete()) {
        runSearchAllOverList(SearchAllTaskKind::kScan, false, directory);
        return;
    }
    SearchAllTaskRecord task;
    task.kind = SearchAllTaskKind::kScan;
    // Kept on the task because the walk comes only after the fetch; runPendingSearchAllTask drops
    // a scan that has no directory.
    task.directory = directory;
    startSearchAllFetch(std::move(task));
}

// Only asks for a directory by event and scans nothing itself; searchScanAll is the call that
// takes one. A resumed task is dropped even so.
void CoreService::searchScanAllRequest()
{
    if (!beginSearchWideOperation())
        return;
    broadcastEvent<events::SearchScanAllFindBrowseForDirectory>();
}

// Cancels the tasks of single products, not the pending search-wide task: while one is pending,
// this call does nothing.
void CoreService::searchCancelAll()
{
    if (!beginSearchWideOperation())
        return;
    // With all three queues empty there is nothing to cancel, so the missing pages are not
    // fetched.
    if (m_downloadQueue.empty() && m_findQueue.empty() && m_removeQueue.empty())
        return;
    if (m_productManager.isSearchComplete()) {
        runSearchAllOverList(SearchAllTaskKind::kCancel, false, {});
        return;
    }
    SearchAllTaskRecord task;
    task.kind = SearchAllTaskKind::kCancel;
    startSearchAllFetch(std::move(task));
}

// Tells whether the manager knows the target version of each product in the chosen list. Kinds
// other than downloads need no versions and are ready at once. A missing operations list is not
// ready, while an empty list is.
bool CoreService::areSearchAllTaskVersionsReady(bool useOperationsTrack) const
{
    if (!hasDownloadKindSearchAllTask())
        return true;
    std::span<const ProductData* const> list = getVisibleProducts();
    if (useOperationsTrack) {
        const auto operation = m_productManager.getOperationProducts();
        if (!operation)
            return false;
        list = *operation;
    }
    return std::ranges::all_of(list, [this](const ProductData* product) {
        return m_productManager.getProductVersion(product->targetVersionId).has_value();
    });
}

void CoreService::runPendingSearchAllTask()
{
    if (!m_searchAllTask)
        return;
    // Marked resumed before any action runs, so the task no longer counts as pending while its own
    // actions and events are under way.
    m_searchAllTask->state = SearchAllTaskState::kResumed;
    updateIsFetchingFromServer();
    // A list that is absent or incomplete ends the task with nothing done, rather than running it
    // over part of the result.
    if (!m_productManager.getOperationProducts() || !m_productManager.isOperationComplete()) {
        dropSearchAllTask();
        return;
    }
    // Worked on as a copy, because the stored record may be gone by the time the actions return;
    // it is tested again before the result is put on it.
    const auto task = *m_searchAllTask;
    if (const auto type = downloadTypeOf(task.kind)) {
        // A record that doesn't say counts as a dry run, so a real download needs an explicit kNo.
        auto result = immediatDownloadTypeSearchDownloadAll(task.dryRun.value_or(DryRun::kYes), *type, true, task.location);
        if (m_searchAllTask)
            m_searchAllTask->result = std::move(result);
        // Sent after the result is stored, so that a listener can read it from the record.
        broadcastEvent<events::ResumeSearchAllTask>();
        return;
    }
    if (task.kind == SearchAllTaskKind::kScan && !task.directory) {
        dropSearchAllTask();
        return;
    }
    // Removal and cancel carry no directory and get an empty one, which their cases don't read.
    // The record stays behind as resumed until a later operation drops it.
    runSearchAllOverList(task.kind, true, task.directory.value_or(std::string{}));
}

bool CoreService::canSearchRemoveAll() const
{
    // The partner's count is asked first, as it can rule the removal out without a walk over the
    // list. The update and repair predicates below use their own counts in the same way.
    return m_targetPartnerId && m_productManager.getStatusSetSizes(*m_targetPartnerId).installed != 0 &&
           notLoadedOrAnyListed(m_productManager, [this](ProductId id) { return isRemovableInBulk(id); });
}

bool CoreService::canSearchScanAll() const
{
    return m_targetPartnerId && areProductActionsEnabled(*m_targetPartnerId) &&
           notLoadedOrAnyListed(m_productManager, [this](ProductId id) { return isScannableInBulk(id); });
}

bool CoreService::canSearchUpdateAll() const
{
    return m_targetPartnerId && m_productManager.getStatusSetSizes(*m_targetPartnerId).updates != 0 &&
           notLoadedOrAnyListed(m_productManager,
                                [this](ProductId id) { return canPerformDownloadType(id, AllSearchDownloadType::kUpdate); });
}

bool CoreService::canSearchRepairAll() const
{
    return m_targetPartnerId && m_productManager.getStatusSetSizes(*m_targetPartnerId).repairs != 0 &&
           notLoadedOrAnyListed(m_productManager,
                                [this](ProductId id) { return canPerformDownloadType(id, AllSearchDownloadType::kRepair); });
}

// Needs no target partner, unlike the other predicates here: queued work is enough, whichever
// partner is shown.
bool CoreService::canSearchCancelAll() const
{
    if (m_downloadQueue.empty() && m_findQueue.empty() && m_removeQueue.empty())
        return false;
    return notLoadedOrAnyListed(m_productManager, [this](ProductId id) { return isCancellableInBulk(id); });
}

bool CoreService::canSearchDownloadAll() const
{
    if (!m_targetPartnerId || !areProductActionsEnabled(*m_targetPartnerId))
        return false;
    if (m_productManager.isSearchComplete()) {
        return std::ranges::any_of(getVisibleProducts(), [this](const ProductData* product) {
            return canPerformDownloadType(product->id, AllSearchDownloadType::kDownload);
        });
    }
    // With pages missing the products can't be tested one by one, so the locations decide: the
    // partner needs a valid one of its own, and the download location must be valid too.
    const auto location = m_locations.find(*m_targetPartnerId);
    return location != m_locations.end() && location->second.isValid && m_isDownloadLocationValid;
}

} // namespace velk::model::details::service
