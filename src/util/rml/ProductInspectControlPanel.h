#pragma once

#include "model/Identities.h"
#include "model/ImportState.h"
#include "model/ProductData.h"
#include "model/ProductTask.h"
#include "model/events/EventSubscriber.h"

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

class ProductInspectSource;

/** The lower left corner of the product inspect document: the inspected product's size and file
    count, its buy, store or installed mark and, while it has a task or an import, the progress
    bar with the state, amount and rate. Recomputed from the service on every event of the shown
    product and on every `refresh`. Every text is set as plain text.

    A document without "product-inspect-control-panel" gives a panel that ignores every call.

    Thread: the message thread. Ownership: owned by the binder; borrows the controller context and
    the document element, which outlive it. */
class ProductInspectControlPanel {
public:
    /** `source` reads the service; empty: the controller context's service facade, which must
        exist. */
    ProductInspectControlPanel(gsl::not_null<model::ControllerContext*> controller,
                               gsl::not_null<Rml::Element*> document,
                               std::unique_ptr<ProductInspectSource> source = {});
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

    void updateProgress(const std::optional<velk::model::ImportState>& importState,
                        const std::optional<velk::model::ProductTaskInfo>& task);
    void updateInformation(const velk::model::ProductData& product, bool busy);

    gsl::not_null<model::ControllerContext*> m_controller;
    std::unique_ptr<ProductInspectSource> m_source;
    gsl::not_null<Rml::Element*> m_document;
    velk::model::events::EventSubscriber m_subscriber;
    std::optional<velk::model::ProductId> m_productId;
    std::unique_ptr<Elements> m_elements; // null without the panel element
};

} // namespace velk::util::rml
