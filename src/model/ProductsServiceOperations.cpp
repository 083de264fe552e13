// The facade's store page, queue-wide operations, selection and search-wide operations.

#include "model/ProductsService.h"

#include "model/details/service/CoreService.h"
#include "model/events/Events.h"

#include <algorithm>

namespace velk::model {

namespace {

/** Whether the product has a task of the kind that is not being cancelled. */
bool hasCancellableTask(const details::service::CoreService& service, ProductId id, ProductTaskType type)
{
    // The answer may be empty, so it is tested before its fields are read. A task already being
    // cancelled does not count, which keeps a repeated "cancel all" from asking again for the same
    // product.
    const auto task = service.getProductTaskInfo(id);
    return task && task->type == type && !task->isCanceling;
}

/** Calls `act` for each id of a copy of the queue (the calls shorten the queue) that qualifies. */
template<typename Qualifies, typename Act>
void forEachQueued(std::vector<ProductId> queue, Qualifies qualifies, Act act)
{
    for (const auto id : queue) {
        // Asked right before each act, not for the whole queue up front, so an id is judged by the
        // state the earlier calls left behind. With the queue {1, 2, 3}, if acting on 1 makes 2
        // stop qualifying, 2 is skipped and 3 is still asked.
        if (qualifies(id))
            act(id);
    }
}

} // namespace

// Does nothing for an id the core does not know or for a product without a purchase URL. The event
// carries just the id, so a listener that needs the URL has to look the product up itself.
void ProductsService::openStorePage(ProductId id) noexcept
{
    checkInitialized();
    const auto* product = m_coreService->getProduct(id);
    if (product != nullptr && product->purchaseUrl)
        m_coreService->broadcastEvent<events::ProductOpenStorePage>(id);
}

// Goes through the download queue in its order and resumes what the core says can be resumed;
// other entries stay as they are. The result of each single resume is dropped on purpose, so the
// caller learns nothing here about one that did not start.
void ProductsService::resumeAllDownloads() noexcept
{
    checkInitialized();
    auto& core = *m_coreService;
    forEachQueued(core.getDownloadQueue(), [&](ProductId id) { return core.canResumeDownloadProduct(id); },
                  [&](ProductId id) { (void)core.resumeDownloadProduct(id); });
}

// Asks the same question of the same queue as resumeAllDownloads, so the two must be changed
// together. The search stops at the first id that qualifies, and an empty queue gives false.
bool ProductsService::canResumeAllDownloads() const
{
    return std::ranges::any_of(m_coreService->getDownloadQueue(),
                               [this](ProductId id) { return m_coreService->canResumeDownloadProduct(id); });
}

// The counterpart of resumeAllDownloads: the core's own pause test picks the ids, so entries it
// cannot pause are passed over instead of being sent a call.
void ProductsService::pauseAllDownloads() noexcept
{
    checkInitialized();
    auto& core = *m_coreService;
    forEachQueued(core.getDownloadQueue(), [&](ProductId id) { return core.canPauseDownloadProduct(id); },
                  [&](ProductId id) { core.pauseDownloadProduct(id); });
}

// Mirrors the test in pauseAllDownloads; one pausable entry is enough, so true does not mean that
// the whole queue can be paused.
bool ProductsService::canPauseAllDownloads() const
{
    return std::ranges::any_of(m_coreService->getDownloadQueue(),
                               [this](ProductId id) { return m_coreService->canPauseDownloadProduct(id); });
}

// Unlike pause and resume, the choice is made here from the product's task: a queued id whose
// current task is of another kind, or is already being cancelled, is left alone.
void ProductsService::cancelAllDownloads() noexcept
{
    checkInitialized();
    auto& core = *m_coreService;
    forEachQueued(core.getDownloadQueue(), [&](ProductId id) { return hasCancellableTask(core, id, ProductTaskType::kDownloading); },
                  [&](ProductId id) { core.cancelDownloadProduct(id); });
}

// Turns false once each queued download is being cancelled, even while the entries are still in
// the queue.
bool ProductsService::canCancelAllDownloads() const
{
    return std::ranges::any_of(m_coreService->getDownloadQueue(), [this](ProductId id) {
        return hasCancellableTask(*m_coreService, id, ProductTaskType::kDownloading);
    });
}

// The queue, the task kind and the cancel call belong together: find queue, kScanning,
// cancelFindProduct. Changing one of them alone would make the filter skip ids or cancel the wrong
// kind of work.
void ProductsService::cancelAllScans() noexcept
{
    checkInitialized();
    auto& core = *m_coreService;
    forEachQueued(core.getFindQueue(), [&](ProductId id) { return hasCancellableTask(core, id, ProductTaskType::kScanning); },
                  [&](ProductId id) { core.cancelFindProduct(id); });
}

// Must keep the queue and task kind of cancelAllScans, or the answer would no longer match what
// that call does.
bool ProductsService::canCancelAllScans() const
{
    return std::ranges::any_of(m_coreService->getFindQueue(), [this](ProductId id) {
        return hasCancellableTask(*m_coreService, id, ProductTaskType::kScanning);
    });
}

// Same pattern over the remove queue; downloads and scans of the same products are not touched,
// because the kind has to be kRemoving.
void ProductsService::cancelAllRemoves() noexcept
{
    checkInitialized();
    auto& core = *m_coreService;
    forEachQueued(core.getRemoveQueue(), [&](ProductId id) { return hasCancellableTask(core, id, ProductTaskType::kRemoving); },
                  [&](ProductId id) { core.cancelRemoveProduct(id); });
}

bool ProductsService::canCancelAllRemoves() const
{
    return std::ranges::any_of(m_coreService->getRemoveQueue(), [this](ProductId id) {
        return hasCancellableTask(*m_coreService, id, ProductTaskType::kRemoving);
    });
}

// The selection is kept in the core, not in this facade. The performMultipleSelection calls below
// take no ids, so what is selected at the time of the call decides what they work on.
void ProductsService::select(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->select(id);
}

void ProductsService::deselect(ProductId id) noexcept
{
    checkInitialized();
    m_coreService->deselect(id);
}

void ProductsService::selectAll() noexcept
{
    checkInitialized();
    m_coreService->selectAll();
}

void ProductsService::deselectAll() noexcept
{
    checkInitialized();
    m_coreService->deselectAll();
}

bool ProductsService::isSelected(ProductId id) const
{
    return m_coreService->isSelected(id);
}

std::size_t ProductsService::getSelectionCount() const
{
    return m_coreService->getSelectionCount();
}

bool ProductsService::hasSelection() const
{
    return m_coreService->hasSelection();
}

// One result stands for the whole selection. The location and the run mode reach the core
// unchanged; an empty location means that no custom one was given.
DownloadProductResult ProductsService::performMultipleSelectionDowload(const std::optional<DownloadCustomLocation>& location,
                                                                       DryRun dryRun) noexcept
{
    checkInitialized();
    return m_coreService->performMultipleSelectionDownload(location, dryRun);
}

DownloadProductResult ProductsService::performMultipleSelectionUpdate(DryRun dryRun)
{
    return m_coreService->performMultipleSelectionUpdate(dryRun);
}

DownloadProductResult ProductsService::performMultipleSelectionRepair(DryRun dryRun)
{
    return m_coreService->performMultipleSelectionRepair(dryRun);
}

void ProductsService::performMultipleSelectionRemove()
{
    m_coreService->performMultipleSelectionRemove();
}

// Needs the folder up front; performMultipleSelectionScanRequest is the variant that passes none.
void ProductsService::performMultipleSelectionScan(const std::string& directory)
{
    m_coreService->performMultipleSelectionScan(directory);
}

void ProductsService::performMultipleSelectionScanRequest()
{
    m_coreService->performMultipleSelectionScanRequest();
}

void ProductsService::performMultipleSelectionCancel()
{
    m_coreService->performMultipleSelectionCancel();
}

// This query and its siblings below hand on the core's answer. The perform methods above do not
// consult them, so a caller who wants the test has to ask first.
bool ProductsService::canPerformMultipleSelectionDownload() const
{
    return m_coreService->canPerformMultipleSelectionDownload();
}

bool ProductsService::canPerformMultipleSelectionUpdate() const
{
    return m_coreService->canPerformMultipleSelectionUpdate();
}

bool ProductsService::canPerformMultipleSelectionRepair() const
{
    return m_coreService->canPerformMultipleSelectionRepair();
}

bool ProductsService::canPerformMultipleSelectionRemove() const
{
    return m_coreService->canPerformMultipleSelectionRemove();
}

bool ProductsService::canPerformMultipleSelectionScan() const
{
    return m_coreService->canPerformMultipleSelectionScan();
}

bool ProductsService::canPerformMultipleSelectionCancel() const
{
    return m_coreService->canPerformMultipleSelectionCancel();
}

DownloadProductResult ProductsService::searchDownloadAll(const std::optional<DownloadCustomLocation>& location,
                                                         DryRun dryRun) noexcept
{
    checkInitialized();
    // The type argument is all that tells a download from an update or a repair in the core call.
    // AllSearchDownloadType and SearchAllTaskKind number their values differently (kRepair is 1
    // here but 2 there), so one must not be cast to the other.
    return m_coreService->searchDownloadAll(location, dryRun, AllSearchDownloadType::kDownload);
}

DownloadProductResult ProductsService::searchUpdateAll(DryRun dryRun) noexcept
{
    checkInitialized();
    // An update has no custom location to offer, so the core gets an empty one.
    return m_coreService->searchDownloadAll(std::nullopt, dryRun, AllSearchDownloadType::kUpdate);
}

DownloadProductResult ProductsService::searchRepairAll(DryRun dryRun) noexcept
{
    checkInitialized();
    return m_coreService->searchDownloadAll(std::nullopt, dryRun, AllSearchDownloadType::kRepair);
}

void ProductsService::searchRemoveAll() noexcept
{
    checkInitialized();
    m_coreService->searchRemoveAll();
}

void ProductsService::searchScanAll(const std::string& directory) noexcept
{
    checkInitialized();
    m_coreService->searchScanAll(directory);
}

void ProductsService::searchScanAllRequest() noexcept
{
    checkInitialized();
    m_coreService->searchScanAllRequest();
}

void ProductsService::searchCancelAll() noexcept
{
    checkInitialized();
    m_coreService->searchCancelAll();
}

bool ProductsService::canSearchDownloadAll() const
{
    return m_coreService->canSearchDownloadAll();
}

bool ProductsService::canSearchUpdateAll() const
{
    return m_coreService->canSearchUpdateAll();
}

bool ProductsService::canSearchRepairAll() const
{
    return m_coreService->canSearchRepairAll();
}

bool ProductsService::canSearchRemoveAll() const
{
    return m_coreService->canSearchRemoveAll();
}

bool ProductsService::canSearchScanAll() const
{
    return m_coreService->canSearchScanAll();
}

bool ProductsService::canSearchCancelAll() const
{
    return m_coreService->canSearchCancelAll();
}

// A record alone does not mean that work is pending: its state can be kResumed, for a task that
// has run. Check the state before treating it as under way.
std::optional<SearchAllTaskRecord> ProductsService::getSearchAllTask() const
{
    return m_coreService->getSearchAllTask();
}

} // namespace velk::model
