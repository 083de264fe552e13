#pragma once

#include <gsl/pointers>

#include <memory>

namespace Rml {
class Context;
}

namespace velk::util::model {

class ControllerContext;

/** Binds the product service's state to the document engine's data model "ProductsService" of one
    context and turns document events into service calls. Built by the controller context once
    the host has made its context, destroyed before the engine shuts down.

    This is the binder's public face; its data model and views come with the data-binding work,
    until then every operation does nothing.

    Thread: the message thread. */
class ProductsServiceRmlDataBinder {
public:
    ProductsServiceRmlDataBinder(gsl::not_null<ControllerContext*> controller, gsl::not_null<Rml::Context*> context);
    ~ProductsServiceRmlDataBinder();
    ProductsServiceRmlDataBinder(const ProductsServiceRmlDataBinder&) = delete;
    ProductsServiceRmlDataBinder& operator=(const ProductsServiceRmlDataBinder&) = delete;

    /** Forgets every element of the documents it wired (they are about to be closed). */
    void clearDocuments();
    void setupOpenScreenDocument();
    void setupSettingsDocument();
    void setupProductInspectDocument();
    void setupManageProductsDocument();

    /** Re-assigns the pooled product cards to the visible list slots; true when it ran. */
    bool refreshProductView();

private:
    struct PImpl;
    std::unique_ptr<PImpl> m_pimpl;
};

} // namespace velk::util::model
