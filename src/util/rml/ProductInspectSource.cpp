/*
 * Forwards the inspector views' reads to the products service. The adapter class is local to this
 * file and is handed out only through the factory at the end, as the abstract interface. Each
 * override is a direct call that caches nothing, so callers see the service's state at the moment
 * they ask.
 */
#include "util/rml/ProductInspectSource.h"

#include "model/ProductsService.h"

namespace velk::util::rml {
namespace {

class ServiceInspectSource final : public ProductInspectSource {
public:
    explicit ServiceInspectSource(gsl::not_null<const velk::model::ProductsService*> service) : m_service(service) {}

    const velk::model::ProductData* getProduct(velk::model::ProductId id) const override { return m_service->getProduct(id); }
    const std::vector<velk::model::ContentNode>* getProductContents(velk::model::ProductId id) const override
    {
        return m_service->getProductContents(id);
    }
    std::string getInspectSearchFilter() const override { return m_service->getInspectSearchFilter(); }
    bool getIgnoreFileSizeMismatch() const override { return m_service->getIgnoreFileSizeMismatch(); }
    std::optional<velk::model::ImportState> getImportState(velk::model::ProductId id) const override
    {
        return m_service->getImportState(id);
    }
    std::optional<velk::model::ProductTaskInfo> getProductTaskInfo(velk::model::ProductId id) const override
    {
        return m_service->getProductTaskInfo(id);
    }
    bool isCheckingInstall(velk::model::ProductId id) const override { return m_service->isCheckingInstall(id); }

private:
    // Not owned, and const: views can read through the adapter but cannot reach the service's
    // non-const methods.
    gsl::not_null<const velk::model::ProductsService*> m_service;
};

} // namespace

std::unique_ptr<ProductInspectSource> makeProductInspectSource(gsl::not_null<const velk::model::ProductsService*> service)
{
    return std::make_unique<ServiceInspectSource>(service);
}

} // namespace velk::util::rml
