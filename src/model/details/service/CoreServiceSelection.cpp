// The selection of the product list and the operations over it: download, update, repair,
// removal, scan and cancel of every selected product, the predicates that tell whether each would
// do anything, and the merging of per-product download results into one.

#include "model/details/service/CoreService.h"

#include "debug/Log.h"
#include "model/events/Events.h"

#include <algorithm>
#include <utility>

namespace velk::model::details::service {
namespace {

/** Adds a product's needs on one volume to the merged record; whether they no longer fit. */
bool mergeVolume(const std::optional<VolumeOperationDetail>& product, std::optional<VolumeOperationDetail>& merged)
{
    // With either side missing there is nothing to add up: the merged record stays as it is and no
    // shortage is reported.
    if (!product || !merged)
        return false;
    // Required bytes add up, while of the extra bytes only the largest single need counts. An
    // exact fit counts as full: 40 required and 10 extra merged with 30 and 20 give 70 + 20 = 90,
    // too much for 90 free bytes but not for 91. The free bytes are those already in the merged
    // record.
    merged->requiredBytes += product->requiredBytes;
    merged->extraRequiredBytes = std::max(merged->extraRequiredBytes, product->extraRequiredBytes);
    return merged->requiredBytes + merged->extraRequiredBytes >= merged->freeBytes;
}

} // namespace

// Builds a result that carries one error and leaves its other fields at their defaults.
DownloadProductResult CoreService::onlyError(DownloadProductErrorType error)
{
    DownloadProductResult result;
    result.errors.set(error);
    return result;
}

// Selects one listed product; one already selected or not in the visible list is ignored without
// an event. Products that aren't owned don't count when deciding whether the selection has become
// complete.
void CoreService::select(ProductId id)
{
    if (m_selection.contains(id))
        return;
    const auto visible = getVisibleProducts();
    if (std::ranges::none_of(visible, [id](const ProductData* product) { return product->id == id; }))
        return;
    const bool othersLeft = std::ranges::any_of(visible, [&](const ProductData* product) {
        return product->isOwned && product->id != id && !m_selection.contains(product->id);
    });
    // Taking the last owned product still unselected selects the whole list. With A and B owned, C
    // not owned and A selected, selecting B adds both B and C.
    if (!othersLeft) {
        selectAll();
        return;
    }
    m_selection.insert(id);
    broadcastEvent<events::ProductSelectionChanged>(id);
    broadcastEvent<events::SelectionChanged>();
}

// The mirror of select: dropping the last owned product still selected in the list clears the
// whole selection. With B owned, C not owned and both selected, deselecting B leaves C unselected
// too.
void CoreService::deselect(ProductId id)
{
    if (!m_selection.contains(id))
        return;
    const auto visible = getVisibleProducts();
    if (std::ranges::none_of(visible, [id](const ProductData* product) { return product->id == id; }))
        return;
    const bool othersSelected = std::ranges::any_of(visible, [&](const ProductData* product) {
        return product->isOwned && product->id != id && m_selection.contains(product->id);
    });
    if (!othersSelected) {
        deselectAll();
        return;
    }
    if (m_selection.erase(id) != 0) {
        broadcastEvent<events::ProductSelectionChanged>(id);
        broadcastEvent<events::SelectionChanged>();
    }
}

// Adds the visible products to what is already selected. Each newly inserted one gets its own
// event, and SelectionChanged follows once at the end, or not at all when nothing was new.
void CoreService::selectAll()
{
    bool inserted = false;
    for (const auto* product : getVisibleProducts()) {
        if (m_selection.insert(product->id).second) {
            inserted = true;
            broadcastEvent<events::ProductSelectionChanged>(product->id);
        }
    }
    if (inserted)
        broadcastEvent<events::SelectionChanged>();
}

void CoreService::deselectAll()
{
    // The selection is emptied before the first event, so listeners already find it empty, and a
    // change they make to it does not touch the set being walked. An empty selection sends no
    // event.
    for (const auto id : std::exchange(m_selection, {})) {
        broadcastEvent<events::ProductSelectionChanged>(id);
        broadcastEvent<events::SelectionChanged>();
    }
}

// Calls back for the selected products in the order of the visible list, which is why it walks
// that list and looks each product up in the selection. A selected product that isn't listed gets
// no call. An empty callback fails the check and nothing runs.
void CoreService::iterateOrderedMultipleSelection(const std::function<void(ProductId)>& callback) const
{
    if (!callback) {
        QUARN_CHECK(callback != nullptr);
        return;
    }
    if (m_selection.empty())
        return;
    for (const auto* product : getVisibleProducts()) {
        if (m_selection.contains(product->id))
            callback(product->id);
    }
}

// Any install state other than kMissing will do, and ownership is not asked, so a product no
// longer owned can still be removed. A product with a task under way is left out.
bool CoreService::isRemovableInBulk(ProductId id) const
{
    const auto* product = getProduct(id);
    return product != nullptr && product->install.exists != ProductExists::kMissing && !m_productTasks.contains(id);
}

// Asks for ownership but not for an install, since a scan may look for a product not known to be
// installed. As with removal, a running task rules the product out.
bool CoreService::isScannableInBulk(ProductId id) const
{
    const auto* product = getProduct(id);
    return product != nullptr && product->isOwned && !m_productTasks.contains(id);
}

// The opposite of the two tests above: a task must exist. One already being cancelled doesn't
// qualify, so a repeated bulk cancel passes it by.
bool CoreService::isCancellableInBulk(ProductId id) const
{
    const auto task = m_productTasks.find(id);
    return task != m_productTasks.end() && !task->second.isCanceling;
}

// A product qualifies when the error check for that kind comes back empty. The predicates and the
// bulk runs share this test, so both judge a product by the same rule.
bool CoreService::canPerformDownloadType(ProductId id, AllSearchDownloadType type) const
{
    switch (type) {
    case AllSearchDownloadType::kDownload:
        return getDownloadProductErrors(id).none();
    case AllSearchDownloadType::kRepair:
        return getRepairProductErrors(id).none();
    case AllSearchDownloadType::kUpdate:
        return getUpdateProductErrors(id, true).none();
    }
    // Reached only by a value outside the enum, as each case above returns.
    return false;
}

// Runs one kind for one product and folds its result into merged. A product that fails the test
// adds nothing, not even its errors, so merged stays empty when none qualifies and the callers can
// answer kNoop. Only a download reads the location.
void CoreService::mergeDownloadTypeAction(ProductId id, AllSearchDownloadType type,
                                          const std::optional<DownloadCustomLocation>& location, DryRun dryRun,
                                          std::optional<DownloadProductResult>& merged)
{
    if (!canPerformDownloadType(id, type))
        return;
    switch (type) {
    case AllSearchDownloadType::kDownload:
        mergeDownloadProductResults(downloadProduct(id, location, dryRun), merged);
        break;
    case AllSearchDownloadType::kRepair:
        mergeDownloadProductResults(repairProduct(id, dryRun), merged);
        break;
    case AllSearchDownloadType::kUpdate:
        mergeDownloadProductResults(updateProduct(id, dryRun), merged);
        break;
    }
}

// Shared by the three bulk download kinds. An empty selection, or one where no product qualifies,
// gives kNoop; otherwise the per-product results come back as one.
DownloadProductResult CoreService::performMultipleSelectionDownloadType(
    AllSearchDownloadType type, const std::optional<DownloadCustomLocation>& location, DryRun dryRun)
{
    std::optional<DownloadProductResult> merged;
    iterateOrderedMultipleSelection([&](ProductId id) { mergeDownloadTypeAction(id, type, location, dryRun, merged); });
    return merged ? std::move(*merged) : onlyError(DownloadProductErrorType::kNoop);
}

DownloadProductResult CoreService::performMultipleSelectionDownload(const std::optional<DownloadCustomLocation>& location,
                                                                    DryRun dryRun)
{
    return performMultipleSelectionDownloadType(AllSearchDownloadType::kDownload, location, dryRun);
}

DownloadProductResult CoreService::performMultipleSelectionUpdate(DryRun dryRun)
{
    // Updates pass no custom location, as mergeDownloadTypeAction hands one on only for a
    // download. The same goes for repairs below.
    return performMultipleSelectionDownloadType(AllSearchDownloadType::kUpdate, std::nullopt, dryRun);
}

DownloadProductResult CoreService::performMultipleSelectionRepair(DryRun dryRun)
{
    return performMultipleSelectionDownloadType(AllSearchDownloadType::kRepair, std::nullopt, dryRun);
}

void CoreService::performMultipleSelectionRemove()
{
    // The batch is set up with its count before the first removal and reset after the last. The
    // count uses the same test as the loop, so a change to one condition must be made to the
    // other.
    setupApiClientBatch(countMultipleSelectionRequests(m_selection, [this](ProductId id) { return isRemovableInBulk(id); }));
    iterateOrderedMultipleSelection([this](ProductId id) {
        if (isRemovableInBulk(id))
            removeProduct(id);
    });
    resetApiClientBatch();
}

void CoreService::performMultipleSelectionScan(const std::string& directory)
{
    // The same order as for removal: count and set up, run, reset. Here both the count and the
    // loop go by isScannableInBulk.
    setupApiClientBatch(countMultipleSelectionRequests(m_selection, [this](ProductId id) { return isScannableInBulk(id); }));
    iterateOrderedMultipleSelection([&](ProductId id) {
        if (isScannableInBulk(id))
            findProduct(id, directory, true);
    });
    resetApiClientBatch();
}

// Sets up no API client batch, unlike removal and scan, and simply cancels the qualifying tasks in
// list order.
void CoreService::performMultipleSelectionCancel()
{
    iterateOrderedMultipleSelection([this](ProductId id) {
        if (isCancellableInBulk(id))
            cancelProductTask(id);
    });
}

// Only asks for a directory by event; performMultipleSelectionScan does the scanning once it is
// given one. With nothing selected no event goes out.
void CoreService::performMultipleSelectionScanRequest()
{
    if (!m_selection.empty())
        broadcastEvent<events::MultipleSelectionFindBrowseForDirectory>();
}

bool CoreService::canPerformMultipleSelectionDownload() const
{
    // One qualifying product is enough, because the bulk run passes over the others. An empty
    // selection gives false, here and in the predicates below.
    return std::ranges::any_of(m_selection, [this](ProductId id) { return canPerformDownloadType(id, AllSearchDownloadType::kDownload); });
}

bool CoreService::canPerformMultipleSelectionUpdate() const
{
    return std::ranges::any_of(m_selection, [this](ProductId id) { return canPerformDownloadType(id, AllSearchDownloadType::kUpdate); });
}

bool CoreService::canPerformMultipleSelectionRepair() const
{
    return std::ranges::any_of(m_selection, [this](ProductId id) { return canPerformDownloadType(id, AllSearchDownloadType::kRepair); });
}

bool CoreService::canPerformMultipleSelectionRemove() const
{
    return std::ranges::any_of(m_selection, [this](ProductId id) { return isRemovableInBulk(id); });
}

bool CoreService::canPerformMultipleSelectionScan() const
{
    return std::ranges::any_of(m_selection, [this](ProductId id) { return isScannableInBulk(id); });
}

bool CoreService::canPerformMultipleSelectionCancel() const
{
    return std::ranges::any_of(m_selection, [this](ProductId id) { return isCancellableInBulk(id); });
}

// Folds one product's result into the merged one, errors included. An error once set stays, since
// this only adds to the set.
void CoreService::mergeDownloadProductResults(const DownloadProductResult& product,
                                              std::optional<DownloadProductResult>& merged)
{
    if (!merged) {
        // The first result is copied whole, so its volumes, free bytes and locations are the base
        // for those that follow.
        merged = product;
        return;
    }
    merged->errors |= product.errors;
    // Both volumes are merged into variables before the test. Written straight into the condition,
    // a full download volume would skip the second call, and the product's install bytes would be
    // missing from the sum.
    const bool downloadFull = mergeVolume(product.downloadVolume, merged->downloadVolume);
    const bool installFull = mergeVolume(product.installVolume, merged->installVolume);
    if (downloadFull || installFull)
        merged->errors.set(DownloadProductErrorType::kNotEnoughSpace);
    merged->productIds.insert(product.productIds.begin(), product.productIds.end());
    // A custom parent location wins over the content location, and both are those of the first
    // product, while the default is the content location in either case.
    merged->installLocation = merged->customParentLocation.empty() ? merged->contentLocation : merged->customParentLocation;
    merged->defaultInstallLocation = merged->contentLocation;
    // An existing install location belongs to one product, so it is cleared as soon as a second
    // result is merged; with a single product it stays.
    merged->existingInstallLocation.clear();
}

} // namespace velk::model::details::service
