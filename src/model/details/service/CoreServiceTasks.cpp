// Product tasks: one download, scan or removal per product, the three queues in which they stand
// from registration until they are cleared, the running task of each kind, and cancellation.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/events/Events.h"

#include <algorithm>

namespace velk::model::details::service {

// The record goes into m_productTasks and the id into the queue of its kind within one call, and
// both stay there until clearProductTask. A product holds at most one task across all three kinds,
// which is why every queue and every current slot is checked, not just those of the requested
// type. The current slot is left alone here; registerCurrentProductTask fills it once the start is
// reported.
void CoreService::registerProductTask(ProductId id, ProductTaskType type, bool userRequested,
                                      const std::optional<ProductTaskSubType>& subType,
                                      const std::optional<ProductVersionId>& versionId)
{
    QUARN_CHECK(getProduct(id) != nullptr);
    QUARN_CHECK(!m_productTasks.contains(id));
    QUARN_CHECK(std::ranges::find(m_downloadQueue, id) == m_downloadQueue.end());
    QUARN_CHECK(std::ranges::find(m_findQueue, id) == m_findQueue.end());
    QUARN_CHECK(std::ranges::find(m_removeQueue, id) == m_removeQueue.end());
    QUARN_CHECK(m_currentDownload != id);
    QUARN_CHECK(m_currentFind != id);
    QUARN_CHECK(m_currentRemove != id);

    // The cancel flag and the last member, the started flag, are shared pointers so that a job can
    // keep using them after the record is erased. A fresh cancel flag for each registration also
    // identifies the task: isTaskOfJob compares its address.
    m_productTasks.try_emplace(id, ProductTaskRecord{type, subType, std::make_shared<concurrency::CancelFlag>(), false,
                                                     userRequested, versionId,
                                                     std::make_shared<std::atomic<bool>>(false)});
    broadcastEvent<events::ProductTasksChanged>();
    broadcastEvent<events::ProductTaskChanged>(id);

    switch (type) {
    case ProductTaskType::kDownloading:
        m_downloadQueue.push_back(id);
        broadcastEvent<events::DownloadQueueChanged>();
        broadcastEvent<events::ProductAddedToDownloadQueue>(id);
        broadcastEvent<events::CanCancelAllDownloadsChanged>();
        broadcastEvent<events::CanPauseOrResumeAllDownloadsChanged>();
        break;
    case ProductTaskType::kScanning:
        m_findQueue.push_back(id);
        broadcastEvent<events::FindQueueChanged>();
        broadcastEvent<events::ProductAddedToFindQueue>(id);
        broadcastEvent<events::CanCancelAllScansChanged>();
        // Scans count as work with the server.
        updateIsFetchingFromServer();
        break;
    case ProductTaskType::kRemoving:
        m_removeQueue.push_back(id);
        broadcastEvent<events::RemoveQueueChanged>();
        broadcastEvent<events::ProductAddedToRemoveQueue>(id);
        broadcastEvent<events::CanCancelAllRemovesChanged>();
        break;
    default: QUARN_CHECK(false);
    }
}

// Fills the current slot of the task's kind. The id is not taken out of its queue, so a running
// task is found both in the queue and in the slot until clearProductTask removes it from both.
void CoreService::registerCurrentProductTask(ProductId id, ProductTaskType task)
{
    // A job whose task was cancelled and cleared before its start arrived.
    const auto taskEntry = m_productTasks.find(id);
    if (taskEntry == m_productTasks.end())
        return;
    QUARN_CHECK(taskEntry->second.type == task);

    switch (task) {
    case ProductTaskType::kDownloading:
        // One slot per kind: the previous download must have been cleared before the next start is
        // applied. Scans and removals have slots of their own and may be current at the same time.
        QUARN_CHECK(!m_currentDownload.has_value());
        m_currentDownload = id;
        broadcastEvent<events::CurrentImportChanged>();
        broadcastEvent<events::ProductImportStart>(id);
        broadcastEvent<events::ProductImportProgressUpdate>(id);
        broadcastEvent<events::CanPauseOrResumeAllDownloadsChanged>();
        break;
    case ProductTaskType::kScanning:
        QUARN_CHECK(!m_currentFind.has_value());
        m_currentFind = id;
        broadcastEvent<events::ProductScanStart>(id);
        break;
    case ProductTaskType::kRemoving:
        QUARN_CHECK(!m_currentRemove.has_value());
        m_currentRemove = id;
        broadcastEvent<events::ProductRemoveStart>(id);
        break;
    default: QUARN_CHECK(false);
    }
}

// Ends a task whether it is still queued or already current. A missing record is tolerated and the
// queue, slot and events are still handled. isCurrent is only the caller's expectation, compared
// in checkClearedTask; it does not steer what is cleared, and nullopt means no expectation.
void CoreService::clearProductTask(ProductId id, ProductTaskType task, std::optional<bool> isCurrent)
{
    // The record goes before the events are sent, so getProductTaskInfo already answers nullopt
    // for this product when they go out.
    if (const auto taskEntry = m_productTasks.find(id); taskEntry != m_productTasks.end()) {
        QUARN_CHECK(taskEntry->second.type == task);
        m_productTasks.erase(taskEntry);
    }
    broadcastEvent<events::ProductTasksChanged>();
    broadcastEvent<events::ProductTaskChanged>(id);
    // Has to come before the switch below, which resets the current slot that isCurrent is
    // compared with.
    checkClearedTask(id, task, isCurrent);

    // The task's worker no longer waits for asset lists; other requesters of the same versions do.
    m_pendingAssetsRequests.abandon({id, task});

    // Removing one entry is enough because registration adds an id to one queue once. An id that
    // is not queued leaves the queue as it is.
    const auto eraseFirst = [id](std::vector<ProductId>& queue) {
        if (const auto found = std::ranges::find(queue, id); found != queue.end())
            queue.erase(found);
    };
    switch (task) {
    case ProductTaskType::kDownloading:
        m_downloadRequests.erase(id);
        // Clearing a download that was still waiting must not end the import of another product,
        // so the slot is only emptied when it holds this id.
        if (m_currentDownload == id)
            clearCurrentImport(id);
        eraseFirst(m_downloadQueue);
        broadcastEvent<events::DownloadQueueChanged>();
        broadcastEvent<events::ProductRemovedFromDownloadQueue>(id);
        broadcastEvent<events::CanCancelAllDownloadsChanged>();
        broadcastEvent<events::CanPauseOrResumeAllDownloadsChanged>();
        removeRetiredDownloadArchives();
        break;
    case ProductTaskType::kScanning:
        if (m_currentFind == id) {
            m_currentFind.reset();
            broadcastEvent<events::ProductScanEnd>(id);
        }
        eraseFirst(m_findQueue);
        broadcastEvent<events::FindQueueChanged>();
        broadcastEvent<events::ProductRemovedFromFindQueue>(id);
        broadcastEvent<events::CanCancelAllScansChanged>();
        // The cache is shared by the scans standing in the queue and dropped with the last one.
        // The test must follow the erase: before it, the queue would still hold this id and never
        // look empty.
        if (m_findQueue.empty())
            m_scanCache.reset();
        updateIsFetchingFromServer();
        break;
    case ProductTaskType::kRemoving:
        if (m_currentRemove == id) {
            m_currentRemove.reset();
            broadcastEvent<events::ProductRemoveEnd>(id);
        }
        eraseFirst(m_removeQueue);
        broadcastEvent<events::RemoveQueueChanged>();
        broadcastEvent<events::ProductRemovedFromRemoveQueue>(id);
        broadcastEvent<events::CanCancelAllRemovesChanged>();
        break;
    default: QUARN_CHECK(false);
    }
}

// Only checks, changes nothing. The id must be absent from the queues and slots of the two other
// kinds; its own queue is not looked at, since the id normally still stands there at this point.
void CoreService::checkClearedTask(ProductId id, ProductTaskType task, const std::optional<bool>& isCurrent) const
{
    switch (task) {
    case ProductTaskType::kDownloading:
        QUARN_CHECK(std::ranges::find(m_findQueue, id) == m_findQueue.end());
        QUARN_CHECK(std::ranges::find(m_removeQueue, id) == m_removeQueue.end());
        QUARN_CHECK(m_currentFind != id);
        QUARN_CHECK(m_currentRemove != id);
        // With isCurrent false and m_currentDownload equal to id, false == true fails the check;
        // with false and another product downloading, false == false passes. Nullopt skips the
        // comparison.
        QUARN_CHECK(!isCurrent.has_value() || (isCurrent.value() == (m_currentDownload == id)));
        break;
    case ProductTaskType::kScanning:
        QUARN_CHECK(std::ranges::find(m_downloadQueue, id) == m_downloadQueue.end());
        QUARN_CHECK(std::ranges::find(m_removeQueue, id) == m_removeQueue.end());
        QUARN_CHECK(m_currentDownload != id);
        QUARN_CHECK(m_currentRemove != id);
        QUARN_CHECK(!isCurrent.has_value() || (isCurrent.value() == (m_currentFind == id)));
        break;
    case ProductTaskType::kRemoving:
        QUARN_CHECK(std::ranges::find(m_downloadQueue, id) == m_downloadQueue.end());
        QUARN_CHECK(std::ranges::find(m_findQueue, id) == m_findQueue.end());
        QUARN_CHECK(m_currentDownload != id);
        QUARN_CHECK(m_currentFind != id);
        QUARN_CHECK(!isCurrent.has_value() || (isCurrent.value() == (m_currentRemove == id)));
        break;
    default: break;
    }
}

// Relies on the caller having found that id is the current download; it is not tested again. The
// slot is emptied first, so the events go out when no import is current any more.
void CoreService::clearCurrentImport(ProductId id)
{
    m_currentDownload.reset();
    broadcastEvent<events::CurrentImportChanged>();
    broadcastEvent<events::ProductImportProgressUpdate>(id);
    broadcastEvent<events::ProductImportEnd>(id);
    broadcastEvent<events::CanPauseOrResumeAllDownloadsChanged>();
}

// Downloads are cancelled through the import controller, scans and removals through the cancel
// flag in their record. A product without a task is left alone.
void CoreService::cancelProductTask(ProductId id)
{
    const auto taskEntry = m_productTasks.find(id);
    if (taskEntry == m_productTasks.end())
        return;
    switch (taskEntry->second.type) {
    case ProductTaskType::kDownloading: cancelDownloadProduct(id); break;
    case ProductTaskType::kScanning: cancelFindProduct(id); break;
    case ProductTaskType::kRemoving: cancelRemoveProduct(id); break;
    default: QUARN_CHECK(false);
    }
}

void CoreService::cancelDownloadProduct(ProductId id)
{
    const auto info = getProductTaskInfo(id);
    // For a download, isCanceling comes from the import controller's state and not from the
    // record, so a repeated cancel of an import that is still stopping ends here.
    if (!info || info->type != ProductTaskType::kDownloading || info->isCanceling)
        return;
    m_importController.cancel(id);
    broadcastEvent<events::CanCancelAllDownloadsChanged>();
    broadcastEvent<events::CanPauseOrResumeAllDownloadsChanged>();
    // An import that had not started is gone at once; a running one reports its end.
    if (!m_importController.getImportState(id))
        clearProductTask(id, ProductTaskType::kDownloading, false);
}

void CoreService::cancelFindProduct(ProductId id)
{
    cancelJobTask(id, ProductTaskType::kScanning);
}

void CoreService::cancelRemoveProduct(ProductId id)
{
    cancelJobTask(id, ProductTaskType::kRemoving);
}

// Shared by scans and removals. The record's isCanceling makes a second cancel do nothing while
// the job is still winding down.
void CoreService::cancelJobTask(ProductId id, ProductTaskType type)
{
    const auto taskEntry = m_productTasks.find(id);
    if (taskEntry == m_productTasks.end() || taskEntry->second.type != type || taskEntry->second.isCanceling)
        return;
    // The flag must be set before jobStarted is read below. beginTaskJob works the other way
    // round, storing jobStarted and then reading the flag, so a job not yet seen as started here
    // still finds the cancel. With either order swapped, a task could be cleared while its job
    // goes on working.
    taskEntry->second.cancelFlag->cancel();
    taskEntry->second.isCanceling = true;
    broadcastEvent<events::ProductTaskChanged>(id);
    if (type == ProductTaskType::kScanning)
        broadcastEvent<events::CanCancelAllScansChanged>();
    else
        broadcastEvent<events::CanCancelAllRemovesChanged>();

    // A started job sees the flag and clears the task with its result, even while its start is
    // still on its way here; a job that has not started is cleared now (when it comes to run, it
    // finds the flag set and its messages find the task gone).
    const auto& current = type == ProductTaskType::kScanning ? m_currentFind : m_currentRemove;
    if (current != id && !taskEntry->second.jobStarted->load())
        clearProductTask(id, type, false);
}

// The id alone is not enough: if a scan of product 7 is cancelled and product 7 is registered
// again, a late message of the first job finds a record, but with a different flag, and is
// dropped.
bool CoreService::isTaskOfJob(ProductId id, const std::shared_ptr<concurrency::CancelFlag>& cancelFlag) const
{
    const auto taskEntry = m_productTasks.find(id);
    return taskEntry != m_productTasks.end() && taskEntry->second.cancelFlag == cancelFlag;
}

// Called by a job before its real work; false tells it to stop, and the clearing is then done by
// the message sent here. The task records are touched only inside that message, on the message
// thread.
bool CoreService::beginTaskJob(const std::shared_ptr<CoreService>& self, ProductId id, ProductTaskType type,
                               const std::shared_ptr<concurrency::CancelFlag>& cancelFlag,
                               const std::shared_ptr<std::atomic<bool>>& jobStarted)
{
    jobStarted->store(true);
    // Read once, so that the message and the return value agree even if a cancel arrives in
    // between.
    const bool cancelled = cancelFlag->isCancelled();
    applyOnMessageThread(self, [id, type, cancelFlag, cancelled](CoreService& service) {
        if (!service.isTaskOfJob(id, cancelFlag))
            return;
        // The start of a cancelled job is never registered, and nullopt leaves the comparison with
        // the current slot out.
        if (cancelled)
            service.clearProductTask(id, type, std::nullopt);
        else if (service.getProduct(id) != nullptr)
            service.registerCurrentProductTask(id, type);
    });
    return !cancelled;
}

// Puts the answer together at the time of the call: phase is 0 while the task waits and 1 once it
// has started.
std::optional<ProductTaskInfo> CoreService::getProductTaskInfo(ProductId id) const
{
    const auto taskEntry = m_productTasks.find(id);
    if (taskEntry == m_productTasks.end())
        return std::nullopt;
    const auto& record = taskEntry->second;
    ProductTaskInfo info{record.type, record.subType, 0, false, record.userRequested, record.versionId};
    switch (record.type) {
    case ProductTaskType::kDownloading:
        // Without an import state, phase stays 0 and isCanceling false. Otherwise kWaiting gives 0
        // and every other phase gives 1.
        if (const auto state = m_importController.getImportState(id)) {
            info.phase = state->phase != ImportState::Phase::kWaiting ? 1 : 0;
            info.isCanceling = state->isCancelled;
        }
        break;
    case ProductTaskType::kScanning:
        // Follows the slot, not jobStarted, so a scan whose start message is still on its way
        // reports 0.
        info.phase = isCurrentScan(id).value_or(false) ? 1 : 0;
        info.isCanceling = record.isCanceling;
        break;
    case ProductTaskType::kRemoving:
        info.phase = isCurrentRemoval(id).value_or(false) ? 1 : 0;
        info.isCanceling = record.isCanceling;
        break;
    default: QUARN_CHECK(false);
    }
    return info;
}

std::optional<ProductTaskType> CoreService::getProductTaskType(ProductId id) const
{
    const auto taskEntry = m_productTasks.find(id);
    if (taskEntry == m_productTasks.end())
        return std::nullopt;
    return taskEntry->second.type;
}

// Three answers: nullopt when the product has no scan task, false when its scan is queued, true
// when it is the running one.
std::optional<bool> CoreService::isCurrentScan(ProductId id) const
{
    if (getProductTaskType(id) != ProductTaskType::kScanning)
        return std::nullopt;
    return m_currentFind == id;
}

// Nullopt also covers a product whose task is a download or a scan, so callers must not read it as
// a waiting removal.
std::optional<bool> CoreService::isCurrentRemoval(ProductId id) const
{
    if (getProductTaskType(id) != ProductTaskType::kRemoving)
        return std::nullopt;
    return m_currentRemove == id;
}

} // namespace velk::model::details::service
