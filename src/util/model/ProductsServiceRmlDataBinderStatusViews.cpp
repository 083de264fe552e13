// The status table and the product group table of the binder: made by the settings and
// manage-products set-ups, dropped with the documents.

#include "util/model/ProductsServiceRmlDataBinder.h"
#include "util/model/detail/ProductsServiceRmlDataBinderState.h"

#include "util/model/ControllerContext.h"
#include "util/rml/EventRegister.h"
#include "util/rml/ProductGroupTable.h"
#include "util/rml/StatusTable.h"

#include <Rml/ElementDocument.h>
#include <Rml/EventIds.h>

#include <memory>

namespace velk::util::model {

void ProductsServiceRmlDataBinder::PImpl::setupStatusTable(Rml::ElementDocument* document)
{
    // The old table goes first: its rows and posted work must not meet the new one's.
    statusTable.reset();
    if (document == nullptr)
        return;
    statusTable = std::make_unique<rml::StatusTable>(controller, document);
    rml::addEventRegister(eventRegisters, document, Rml::EventId::Resize, [this] {
        if (statusTable)
            statusTable->updatePendingCollapsed();
    });
}

void ProductsServiceRmlDataBinder::PImpl::setupProductGroupTable(Rml::ElementDocument* document)
{
    productGroupTable.reset();
    if (document == nullptr)
        return;
    productGroupTable = std::make_unique<rml::ProductGroupTable>(
        controller, document, [controller = controller] { controller->requestProductViewRefresh(); });
}

} // namespace velk::util::model
