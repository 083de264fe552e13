#pragma once

#include "model/Identities.h"

#include <Rml/DataModelConstructor.h>

#include <gsl/pointers>

#include <memory>
#include <string>

namespace Rml {
class Context;
class Element;
} // namespace Rml

namespace velk::util::rml {
class ProductInspectSource;
}

namespace velk::util::model {

class ControllerContext;

/** Binds the product service's state to the document engine's data model "ProductsService" of one
    context and turns document events and model events into service calls. Built by the
    controller context once the host has made its context, destroyed before the engine shuts
    down; one binder per context.

    Destruction removes the data model first (documents still bound keep their last state), then
    forgets the documents, then releases its members in reverse order, the model-event
    subscriptions last.

    Thread: the message thread. */
class ProductsServiceRmlDataBinder {
public:
    ProductsServiceRmlDataBinder(gsl::not_null<ControllerContext*> controller, gsl::not_null<Rml::Context*> context);
    ~ProductsServiceRmlDataBinder();
    ProductsServiceRmlDataBinder(const ProductsServiceRmlDataBinder&) = delete;
    ProductsServiceRmlDataBinder& operator=(const ProductsServiceRmlDataBinder&) = delete;

    /** Wires the open screen, settings, product inspect and manage-products documents, in this
        order, after each load of the documents. */
    void setupDocuments();
    /** Forgets every element of the documents and destroys the views over them (the documents are
        about to be closed or reloaded); the data, the subscriptions and an open confirmation stay. */
    void clearDocuments();
    /** Answers an open confirmation with "no"; nothing when none is open. */
    void declineConfirmation();
    /** Re-assigns the pooled product cards to the visible list slots and refreshes the visible
        rows of the inspected product's assets; always true. */
    bool refreshProductView();

    // Test hooks ---------------------------------------------------------------------------------

    /** Binds `callback` under `name` on the data model; call before the documents load. */
    bool bindEventCallbackForTest(const std::string& name, Rml::DataEventFunc callback);
    /** The data model's constructor, for binding test variables of the registered types. */
    [[nodiscard]] Rml::DataModelConstructor dataModelConstructorForTest() const;
    /** Sets "isGridView" and marks it dirty, as the grid-view toggle does. */
    void setGridViewForTest(bool gridView);
    /** Makes the product inspector's control panel on `document`, as the document set-up does, and
        shows `productId` in it. `source` empty: the service facade. */
    void setupProductInspectControlPanelForTest(gsl::not_null<Rml::Element*> document,
                                                velk::model::ProductId productId,
                                                std::unique_ptr<rml::ProductInspectSource> source = {});
    [[nodiscard]] bool hasProductInspectControlPanel() const;
    /** Whether every element handle, document and view over the documents is empty. */
    [[nodiscard]] bool documentHandlesAreClear() const;

private:
    struct PImpl;
    std::unique_ptr<PImpl> m_pimpl;

public:
    /** The binder's state, for tests that drive its operations directly (with the state header). */
    [[nodiscard]] PImpl& stateForTest() { return *m_pimpl; }
};

} // namespace velk::util::model
