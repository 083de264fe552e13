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
class ProductCard;
class ProductCardService;
class ProductInspectSource;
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
    /** Re-assigns the pooled product cards to the visible list slots and refreshes the visible
        rows of the inspected product's assets; always true. */
    bool refreshProductView();

    // Test hooks ---------------------------------------------------------------------------------

    /** Puts `callback` in place of the binder's callback `name` (the one replaced goes to `replaced`
        when given), or binds it on the data model when the binder has none of that name (then before
        the documents load). */
    bool bindEventCallbackForTest(const std::string& name, Rml::DataEventFunc callback,
                                  Rml::DataEventFunc* replaced = nullptr);
    /** Sets "isGridView" and marks it dirty, as the grid-view toggle does. */
    void setGridViewForTest(bool gridView);
    /** Makes the product inspector's control panel on `document`, as the document set-up does, and
        shows `productId` in it. `source` empty: the service facade. */
    void setupProductInspectControlPanelForTest(gsl::not_null<Rml::Element*> document,
                                                velk::model::ProductId productId,
                                                std::unique_ptr<rml::ProductInspectSource> source = {});
    [[nodiscard]] bool hasProductInspectControlPanel() const;
    /** Makes the product cards read and act through `service` (for cards made from now on). */
    void setProductCardServiceForTest(std::shared_ptr<rml::ProductCardService> service);
    /** Takes the product list's scrolling container and cards container, as the manage-products
        set-up does. */
    void setProductCardContainersForTest(Rml::Element* container, Rml::Element* cards);
    /** Rebuilds the list's cards; whether cards were made or destroyed or the layout changed. */
    bool recreateProductCardElementsForTest();
    /** The cards in slot order, and the number of pooled element trees. */
    [[nodiscard]] std::vector<const rml::ProductCard*> productCardsForTest() const;
    [[nodiscard]] std::size_t pooledCardTreesForTest() const;
    /** Whether every element handle, document and view over the documents is empty. */
    [[nodiscard]] bool documentHandlesAreClear() const;
    /** The toasts still shown: key, title and description. */
    [[nodiscard]] std::vector<std::pair<int, NotificationDetails>> shownNotificationsForTest() const;

private:
    struct PImpl;
    std::unique_ptr<PImpl> m_pimpl;
};

} // namespace velk::util::model
