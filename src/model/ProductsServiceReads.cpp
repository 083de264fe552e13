/*
 * Answers read-only questions about versions, accounts, the product list, the selection, locations
 * and failures from the state held in the core service. Most methods hand on the core's answer as
 * it is; a few reshape it, gathering ids into a list or turning a missing answer into false. None
 * of them checks for initialization, so m_coreService has to be set before the first call.
 */
#include "model/ProductsService.h"

#include "model/details/service/CoreService.h"

namespace velk::model {

details::SemanticVersion ProductsService::getRunningVersion() const
{
    return m_coreService->getCurrentVersion();
}

PartnerId ProductsService::getDefaultPartnerId() const
{
    return m_coreService->getDefaultPartnerId();
}

bool ProductsService::hasTargetPartner() const
{
    return m_coreService->hasTargetPartner();
}

std::optional<std::string> ProductsService::getAccountEmail(PartnerId partner) const
{
    return m_coreService->getAccountEmail(partner);
}

bool ProductsService::hasAnyAccount() const
{
    return m_coreService->hasAnyAccount();
}

// The answer is whether the core has product actions enabled for the partner; no product is looked
// up or counted here.
bool ProductsService::hasOwnedProductsOf(PartnerId partner) const
{
    return m_coreService->areProductActionsEnabled(partner);
}

std::vector<ProductId> ProductsService::getSelection() const
{
    std::vector<ProductId> ids;
    // Ids arrive in the core's selection order, which the list keeps; with nothing selected it
    // stays empty. The callback refers to a local, so it must not be kept beyond this call.
    m_coreService->iterateOrderedMultipleSelection([&](ProductId id) { ids.push_back(id); });
    return ids;
}

bool ProductsService::isProductListComplete() const
{
    return m_coreService->isProductListComplete();
}

std::vector<ProductId> ProductsService::getListedProducts() const
{
    std::vector<ProductId> ids;
    // Each entry is read without a null test, so the core must not list null. Copying the ids
    // spares callers from holding product pointers.
    for (const auto* product : m_coreService->getVisibleProducts())
        ids.push_back(product->id);
    return ids;
}

std::vector<ProductId> ProductsService::getUnfilteredProducts() const
{
    return m_coreService->getUnfilteredProducts();
}

bool ProductsService::isProductContentsFetching(ProductId id) const
{
    // No answer from the core counts as not fetching, so callers cannot tell the two cases apart.
    return m_coreService->isFetchingProductContents(id).value_or(false);
}

// Returns a reference, not a copy: it is good only as long as the string behind it lives, and a
// caller that needs a lasting value should copy it.
const std::string& ProductsService::getDownloadLocation() const
{
    return m_coreService->getDownloadLocation();
}

std::optional<std::string> ProductsService::getUnwritableLocation() const
{
    return m_coreService->getUnwritableLocation();
}

std::optional<DownloadFailure> ProductsService::getLastDownloadFailure() const
{
    return m_coreService->getLastDownloadFailure();
}

std::optional<DownloadFailure> ProductsService::getLastRemoveFailure() const
{
    return m_coreService->getLastRemoveFailure();
}

std::optional<DownloadFailure> ProductsService::getLastScanFailure() const
{
    return m_coreService->getLastScanFailure();
}

std::optional<std::string> ProductsService::getInstallLinkOnTheWay(ProductId id) const
{
    return m_coreService->getInstallLinkOnTheWay(id);
}

DownloadFailureCause ProductsService::getRequestFailureCause(FailedRequest request) const
{
    return m_coreService->getRequestFailureCause(request);
}

bool ProductsService::isDownloadLocationValid() const
{
    return m_coreService->isDownloadLocationValid();
}

DownloadProductErrors ProductsService::getDownloadProductErrors(ProductId id) const
{
    return m_coreService->getDownloadProductErrors(id);
}

DownloadProductErrors ProductsService::getUpdateProductErrors(ProductId id, bool useUpdateFlag) const
{
    return m_coreService->getUpdateProductErrors(id, useUpdateFlag);
}

DownloadProductErrors ProductsService::getRepairProductErrors(ProductId id) const
{
    return m_coreService->getRepairProductErrors(id);
}

} // namespace velk::model
