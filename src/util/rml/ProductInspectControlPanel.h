#pragma once

#include "model/Identities.h"
#include "model/ImportState.h"
#include "model/ProductData.h"
#include "model/ProductTask.h"
#include "model/events/EventSubscriber.h"
#include "util/rml/EventRegister.h"
#include "util/rml/ProductFooter.h"

#include <gsl/pointers>

#include <memory>
#include <optional>

namespace Rml {
class Element;
}

namespace velk::util::model {
class ControllerContext;
}

namespace velk::util::rml {

class ProductCardService;
class ProductInspectSource;

/** The lower left corner of the product inspect document: what the product's card shows in its
    footer (the same derivation, `deriveProductFooter`): the size and file figures, the buy,
    download, repair or update button or the installed mark and, while it has a task or an import,
    the state, the bar with amount and rate, and the pause, resume and cancel buttons. Recomputed
    from the service on every event of the shown product and on every `refresh`. Every text is set
    as plain text.

    A document without "product-inspect-control-panel" gives a panel that ignores every call.

    Thread: the message thread. Ownership: owned by the binder; borrows the controller context and
    the document element, which outlive it. */
class ProductInspectControlPanel {
public:
    /** `source` reads the service; empty: the controller context's service facade, which must
        exist. `actions` runs the buttons' operations; empty: the one over the context's facade. */
    ProductInspectControlPanel(gsl::not_null<model::ControllerContext*> controller,
                               gsl::not_null<Rml::Element*> document,
                               std::unique_ptr<ProductInspectSource> source = {},
                               std::shared_ptr<ProductCardService> actions = {});
    ~ProductInspectControlPanel();
    ProductInspectControlPanel(const ProductInspectControlPanel&) = delete;
    ProductInspectControlPanel& operator=(const ProductInspectControlPanel&) = delete;

    /** Shows the product and follows its import progress and task events; nothing when it
        already shows that product. */
    void setup(velk::model::ProductId productId);
    /** Shows nothing and follows no event. */
    void clear();
    /** Writes every element from the service's current data. */
    void refresh();

    [[nodiscard]] std::optional<velk::model::ProductId> productId() const noexcept { return m_productId; }

private:
    struct Elements;

    void registerEvents();
    void updateProgress(const std::optional<FooterTask>& task);
    void updateInformation(const ProductFooter& footer);

    gsl::not_null<model::ControllerContext*> m_controller;
    std::unique_ptr<ProductInspectSource> m_source;
    std::shared_ptr<ProductCardService> m_actions;
    gsl::not_null<Rml::Element*> m_document;
    velk::model::events::EventSubscriber m_subscriber;
    std::optional<velk::model::ProductId> m_productId;
    std::unique_ptr<Elements> m_elements; // null without the panel element
    EventRegisters m_eventRegisters;
};

} // namespace velk::util::rml
