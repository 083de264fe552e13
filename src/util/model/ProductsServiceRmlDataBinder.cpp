#include "util/model/ProductsServiceRmlDataBinder.h"

namespace velk::util::model {

struct ProductsServiceRmlDataBinder::PImpl {
    gsl::not_null<ControllerContext*> controller;
    gsl::not_null<Rml::Context*> context;
};

ProductsServiceRmlDataBinder::ProductsServiceRmlDataBinder(gsl::not_null<ControllerContext*> controller,
                                                           gsl::not_null<Rml::Context*> context)
    : m_pimpl(std::make_unique<PImpl>(controller, context))
{
}

ProductsServiceRmlDataBinder::~ProductsServiceRmlDataBinder() = default;

void ProductsServiceRmlDataBinder::clearDocuments() {}
void ProductsServiceRmlDataBinder::setupOpenScreenDocument() {}
void ProductsServiceRmlDataBinder::setupSettingsDocument() {}
void ProductsServiceRmlDataBinder::setupProductInspectDocument() {}
void ProductsServiceRmlDataBinder::setupManageProductsDocument() {}

bool ProductsServiceRmlDataBinder::refreshProductView()
{
    return true;
}

} // namespace velk::util::model
