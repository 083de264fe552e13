/*
 * Adapts the products service that a controller context holds at the moment of each call to the
 * narrow interface the product views use. Queries go through read, which supplies a fallback when
 * the context has no service, and product operations that report nothing back go through act,
 * which then drops the call. Confirmations, notifications and download actions go to the
 * controller instead and need no service. No product state is kept here, so two calls in a row may
 * be answered by different services.
 */
#include "util/rml/ProductCardService.h"

#include "model/ProductsService.h"
#include "model/details/service/CoreService.h"
#include "platform/ExternalOpener.h"
#include "util/model/ControllerContext.h"

namespace velk::util::rml {
namespace {

using velk::model::ProductsService;

class FacadeCardService final : public ProductCardService {
public:
    explicit FacadeCardService(gsl::not_null<model::ControllerContext*> controller) : m_controller(controller) {}

    const velk::model::ProductData* getProduct(ProductId id) const override
    {
        const auto* service = facade();
        return service != nullptr ? service->getProduct(id) : nullptr;
    }
    bool isSelected(ProductId id) const override { return read(false, [&](const auto& s) { return s.isSelected(id); }); }
    std::optional<velk::model::ImportState> getImportState(ProductId id) const override
    {
        return read(std::optional<velk::model::ImportState>{}, [&](const auto& s) { return s.getImportState(id); });
    }
    std::optional<velk::model::ProductTaskInfo> getProductTaskInfo(ProductId id) const override
    {
        return read(std::optional<velk::model::ProductTaskInfo>{},
                    [&](const auto& s) { return s.getProductTaskInfo(id); });
    }
    bool isCheckingInstall(ProductId id) const override
    {
        return read(false, [&](const auto& s) { return s.isCheckingInstall(id); });
    }
    std::optional<std::string> getInstallRecordInTheWay(ProductId id) const override
    {
        return read(std::optional<std::string>{}, [&](const auto& s) { return s.getInstallRecordInTheWay(id); });
    }
    bool getIgnoreFileSizeMismatch() const override
    {
        return read(false, [](const auto& s) { return s.getIgnoreFileSizeMismatch(); });
    }
    bool isFetchingProductDetails(ProductId id) const override
    {
        // The service's answer is optional; one without a value counts as not fetching, the same
        // answer a missing service gives.
        return read(false, [&](const auto& s) { return s.isFetchingProductContents(id).value_or(false); });
    }
    bool hasMissingContents(ProductId id) const override
    {
        return read(false, [&](const auto& s) { return s.hasMissingContents(id); });
    }
    bool hasRepairProductErrors(ProductId id) const override
    {
        return read(false, [&](const auto& s) { return s.getCoreService().getRepairProductErrors(id).any(); });
    }
    bool hasUpdateProductErrors(ProductId id) const override
    {
        return read(false, [&](const auto& s) { return s.getCoreService().getUpdateProductErrors(id, true).any(); });
    }
    bool canFindProduct(ProductId id) const override
    {
        return read(false, [&](const auto& s) { return s.canFindProduct(id); });
    }
    bool canRemoveProduct(ProductId id) const override
    {
        return read(false, [&](const auto& s) { return s.canRemoveProduct(id); });
    }
    std::optional<std::string> getRemovalFolder(ProductId id) const override
    {
        return read(std::optional<std::string>(),
                    [&](const auto& s) { return s.getCoreService().getRemovalFolder(id); });
    }

    std::vector<ProductId> getListedProducts() const override
    {
        std::vector<ProductId> ids;
        if (const auto* service = facade()) {
            // The ids are copied out, so the caller's list does not depend on the service's
            // product pointers staying valid. Each pointer in the visible list is read without a
            // test and must not be null.
            const auto products = service->getVisibleProducts();
            ids.reserve(products.size());
            for (const auto* product : products)
                ids.push_back(product->id);
        }
        return ids;
    }
    velk::model::ProductsSize getProductsSize() const override
    {
        return read(velk::model::ProductsSize{}, [](const auto& s) { return s.getProductsSize(); });
    }
    bool isRefreshingAllProducts() const override
    {
        return read(false, [](const auto& s) { return s.isRefreshingAllProducts(); });
    }
    void updateLastVisibleProduct(std::int64_t index) override
    {
        act([&](auto& s) { s.updateLastVisibleProduct(index); });
    }

    void select(ProductId id) override { act([&](auto& s) { s.select(id); }); }
    void deselect(ProductId id) override { act([&](auto& s) { s.deselect(id); }); }
    void inspectProduct(ProductId id) override { act([&](auto& s) { s.inspectProduct(id); }); }
    void inspectMissingContents(ProductId id) override { act([&](auto& s) { s.inspectMissingContents(id); }); }
    void findProductBrowseForDirectory(ProductId id) override
    {
        act([&](auto& s) { s.findProductBrowseForDirectory(id); });
    }
    void openStorePage(ProductId id) override { act([&](auto& s) { s.openStorePage(id); }); }
    void pauseDownloadProduct(ProductId id) override { act([&](auto& s) { s.pauseDownloadProduct(id); }); }
    void resumeDownloadProduct(ProductId id) override
    {
        // The service's result is dropped because the interface returns nothing here; a caller
        // cannot learn from this call whether the download resumed.
        act([&](auto& s) { (void)s.resumeDownloadProduct(id); });
    }
    void cancelProductTask(ProductId id) override { act([&](auto& s) { s.cancelProductTask(id); }); }
    void removeProduct(ProductId id) override { act([&](auto& s) { s.removeProduct(id); }); }
    DownloadProductResult downloadProduct(ProductId id, const std::optional<DownloadCustomLocation>& location,
                                          DryRun dryRun) override
    {
        // act returns nothing, so operations with a result fetch the service themselves and give a
        // default-constructed result when there is none. The repair and update calls below do the
        // same.
        auto* service = facade();
        return service != nullptr ? service->downloadProduct(id, location, dryRun) : DownloadProductResult{};
    }
    DownloadProductResult repairProduct(ProductId id, DryRun dryRun) override
    {
        auto* service = facade();
        return service != nullptr ? service->repairProduct(id, dryRun) : DownloadProductResult{};
    }
    DownloadProductResult updateProduct(ProductId id, DryRun dryRun) override
    {
        auto* service = facade();
        return service != nullptr ? service->updateProduct(id, dryRun) : DownloadProductResult{};
    }

    void handleDownloadAction(model::DownloadActionType type, const DownloadAction& action) override
    {
        // The model:: prefix is needed: inside the class the bare name finds this member, which
        // hides the free function. The controller is passed along because the action takes it as
        // its first argument.
        model::handleDownloadAction(m_controller, type, false, false, action, std::nullopt);
    }
    void requestConfirmation(const model::AlertDetails& details) override
    {
        m_controller->requestConfirmation(details);
    }
    void displayNotification(int key, const model::NotificationDetails& details) override
    {
        m_controller->displayNotification(key, details);
    }
    bool openFolder(const std::filesystem::path& folder) override { return velk::platform::openPath(folder); }

private:
    // Looked up anew on each call and not to be kept, since the context may hold another service
    // or none later. A const method returning a non-const pointer is what lets act be const too.
    [[nodiscard]] ProductsService* facade() const { return m_controller->productsService.get(); }

    // The fallback decides T and with it the return type: read(false, ...) gives a bool, and an
    // empty optional gives that optional type. T(...) converts the service's answer, so both
    // branches of the conditional have one type.
    template<typename T, typename Read>
    T read(T fallback, Read&& readFrom) const
    {
        const auto* service = facade();
        return service != nullptr ? T(readFrom(*service)) : fallback;
    }

    // Without a service the action is never run and the caller is not told.
    template<typename Act>
    void act(Act&& action) const
    {
        if (auto* service = facade())
            action(*service);
    }

    // Not owned. The controller must outlive this object, and sharing the object extends only its
    // own life, not the controller's.
    gsl::not_null<model::ControllerContext*> m_controller;
};

} // namespace

std::shared_ptr<ProductCardService> makeProductCardService(gsl::not_null<model::ControllerContext*> controller)
{
    return std::make_shared<FacadeCardService>(controller);
}

} // namespace velk::util::rml
