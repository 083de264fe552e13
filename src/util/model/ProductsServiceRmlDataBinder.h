#pragma once

#include "model/Identities.h"
#include "util/model/NotificationDetails.h"

#include <Rml/DataModelConstructor.h>

#include <gsl/pointers>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Rml {
class Context;
class Element;
} // namespace Rml

namespace velk::util::rml {
class ProductCardService;
}

namespace velk::util::model {

class ControllerContext;
struct AlertDetails;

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
    /** Shows a toast under `key`, or pulses the toast of that key on screen. */
    void displayNotification(int key, const NotificationDetails& details);
    /** Shows a confirmation; one on screen is closed first (answered "no" unless answered). */
    void requestConfirmation(const AlertDetails& details);
    /** Answers an open confirmation with "no" and closes it; nothing when none is open. */
    void declineConfirmation();
    /** Whether a dialog shows (a confirmation or a connect request, from its request until it has
        closed): it has the keyboard, and the menu bar's commands are disabled meanwhile. */
    [[nodiscard]] bool isDialogShown() const;
    /** Refreshes the shown state of the products' cards and, when it shows one of them, of the
        inspector's control panel. */
    void refreshProductStates(const std::vector<velk::model::ProductId>& ids);
    /** How many card element trees wait in the pool, built and out of the document, for cards
        coming into view: with the trees the list shows, every tree the list holds. */
    [[nodiscard]] std::size_t pooledCardTreeCount() const;
    /** The list's slots, and which of them, [first, end), have their elements in the document:
        those near the view. */
    [[nodiscard]] std::size_t productSlotCount() const;
    [[nodiscard]] std::pair<std::size_t, std::size_t> attachedProductSlots() const;
    /** Cards that left the list and wait to be destroyed by the next view refreshes. */
    [[nodiscard]] std::size_t retiredProductCardCount() const;
    /** How many products the action menu's flags have read so far. */
    [[nodiscard]] std::size_t actionFlagProductReads() const;
    /** Re-assigns the pooled product cards to the visible list slots and refreshes the visible
        rows of the inspected product's assets; always true. */
    bool refreshProductView();

    // Test hooks ---------------------------------------------------------------------------------

    /** Puts `callback` in place of the binder's callback `name` (the one replaced goes to `replaced`
        when given), or binds it on the data model when the binder has none of that name (then before
        the documents load): the seam that lets a caller see which callback a document's event runs,
        and with what arguments, without the service call behind it. */
    bool bindEventCallbackForTest(const std::string& name, Rml::DataEventFunc callback,
                                  Rml::DataEventFunc* replaced = nullptr);
    /** Makes the product cards read and act through `service` (for cards made from now on): the
        seam that lets a list of hundreds of products in any state run over a catalogue the caller
        keeps, without a service and backend behind it. */
    void setProductCardServiceForTest(std::shared_ptr<rml::ProductCardService> service);

private:
    struct PImpl;
    std::unique_ptr<PImpl> m_pimpl;
};

} // namespace velk::util::model
