#pragma once

#include "model/DownloadProduct.h"
#include "model/DryRun.h"
#include "model/Identities.h"
#include "model/ImportState.h"
#include "model/ProductData.h"
#include "model/ProductTask.h"
#include "model/ProductsSize.h"
#include "util/model/ActionHandles.h"

#include <gsl/pointers>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velk::util::model {
class ControllerContext;
struct AlertDetails;
struct NotificationDetails;
} // namespace velk::util::model

namespace velk::util::rml {

/** What the product cards and their list read of the product service and the operations their
    handlers start: the facade and the controller context's confirmations, notifications and
    download actions, behind one narrow interface so the views can be driven by a fixed catalogue.

    Thread: the message thread. */
class ProductCardService {
public:
    using ProductId = velk::model::ProductId;
    using DryRun = velk::model::DryRun;
    using DownloadProductResult = velk::model::DownloadProductResult;
    using DownloadCustomLocation = velk::model::DownloadCustomLocation;
    /** The request a download-type action makes, with the dry-run value it is given. */
    using DownloadAction = std::function<DownloadProductResult(gsl::not_null<model::ControllerContext*>,
                                                               const std::optional<DownloadCustomLocation>&, DryRun)>;

    virtual ~ProductCardService() = default;

    // The card's reads.
    [[nodiscard]] virtual const velk::model::ProductData* getProduct(ProductId id) const = 0;
    [[nodiscard]] virtual bool isSelected(ProductId id) const = 0;
    [[nodiscard]] virtual std::optional<velk::model::ImportState> getImportState(ProductId id) const = 0;
    [[nodiscard]] virtual std::optional<velk::model::ProductTaskInfo> getProductTaskInfo(ProductId id) const = 0;
    /** Whether the product's install is still being checked (shown as a scan waiting). */
    [[nodiscard]] virtual bool isCheckingInstall(ProductId id) const = 0;
    /** What stands where the product's install record belongs and is none, by its full path; the
        card says the install could not be marked. */
    [[nodiscard]] virtual std::optional<std::string> getInstallRecordInTheWay(ProductId id) const = 0;
    [[nodiscard]] virtual bool getIgnoreFileSizeMismatch() const = 0;
    /** Whether details of one of the product's versions are still being fetched. */
    [[nodiscard]] virtual bool isFetchingProductDetails(ProductId id) const = 0;
    [[nodiscard]] virtual bool hasMissingContents(ProductId id) const = 0;
    [[nodiscard]] virtual bool hasRepairProductErrors(ProductId id) const = 0;
    [[nodiscard]] virtual bool hasUpdateProductErrors(ProductId id) const = 0;
    [[nodiscard]] virtual bool canFindProduct(ProductId id) const = 0;
    [[nodiscard]] virtual bool canRemoveProduct(ProductId id) const = 0;
    /** The folder a removal of the product removes its files from; nothing when none is known. */
    [[nodiscard]] virtual std::optional<std::string> getRemovalFolder(ProductId id) const = 0;

    // The list's reads and its report of the last visible slot.
    /** The products of the current list after the local filters, in display order. */
    [[nodiscard]] virtual std::vector<ProductId> getListedProducts() const = 0;
    [[nodiscard]] virtual velk::model::ProductsSize getProductsSize() const = 0;
    [[nodiscard]] virtual bool isRefreshingAllProducts() const = 0;
    virtual void updateLastVisibleProduct(std::int64_t index) = 0;

    // The operations of the card's handlers.
    virtual void select(ProductId id) = 0;
    virtual void deselect(ProductId id) = 0;
    virtual void inspectProduct(ProductId id) = 0;
    virtual void inspectMissingContents(ProductId id) = 0;
    virtual void findProductBrowseForDirectory(ProductId id) = 0;
    virtual void openStorePage(ProductId id) = 0;
    virtual void pauseDownloadProduct(ProductId id) = 0;
    virtual void resumeDownloadProduct(ProductId id) = 0;
    virtual void cancelProductTask(ProductId id) = 0;
    virtual void removeProduct(ProductId id) = 0;
    virtual DownloadProductResult downloadProduct(ProductId id, const std::optional<DownloadCustomLocation>& location,
                                                  DryRun dryRun) = 0;
    virtual DownloadProductResult repairProduct(ProductId id, DryRun dryRun) = 0;
    virtual DownloadProductResult updateProduct(ProductId id, DryRun dryRun) = 0;

    // What the handlers ask of the user interface.
    virtual void handleDownloadAction(model::DownloadActionType type, const DownloadAction& action) = 0;
    virtual void requestConfirmation(const model::AlertDetails& details) = 0;
    virtual void displayNotification(int key, const model::NotificationDetails& details) = 0;
    /** Opens a folder with the desktop's default handler; whether the opener started. */
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
};

/** Starts a download, repair or update of the product through the service's download action
    handling, the request reaching the service when the handling makes it. */
void startDownloadAction(const std::shared_ptr<ProductCardService>& service, velk::model::ProductId id,
                         model::DownloadActionType type);

/** The service over the controller context's facade and its binder; each call reaches the facade
    the context holds at that moment (none: reads give nothing, operations do nothing). */
[[nodiscard]] std::shared_ptr<ProductCardService> makeProductCardService(gsl::not_null<model::ControllerContext*> controller);

} // namespace velk::util::rml
