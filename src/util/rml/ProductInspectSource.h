#pragma once

#include "model/ContentNode.h"
#include "model/Identities.h"
#include "model/ImportState.h"
#include "model/ProductData.h"
#include "model/ProductTask.h"

#include <gsl/pointers>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velk::model {
class ProductsService;
}

namespace velk::util::rml {

/** What the product inspector's views read of the product service: a narrow read interface over
    the facade, so the views can be driven by a fixed catalogue too. Pointers it returns are valid
    until the service's data change.

    Thread: the message thread. */
class ProductInspectSource {
public:
    virtual ~ProductInspectSource() = default;

    /** The product's record, or null when the service does not know it. */
    [[nodiscard]] virtual const velk::model::ProductData* getProduct(velk::model::ProductId id) const = 0;
    /** The product's content tree; null while it is not known yet. */
    [[nodiscard]] virtual const std::vector<velk::model::ContentNode>* getProductContents(velk::model::ProductId id) const = 0;
    /** The inspector's search text. */
    [[nodiscard]] virtual std::string getInspectSearchFilter() const = 0;
    /** Whether files of the wrong size count as present (the setting "ignore_file_size_mismatch"). */
    [[nodiscard]] virtual bool getIgnoreFileSizeMismatch() const = 0;
    [[nodiscard]] virtual std::optional<velk::model::ImportState> getImportState(velk::model::ProductId id) const = 0;
    [[nodiscard]] virtual std::optional<velk::model::ProductTaskInfo> getProductTaskInfo(velk::model::ProductId id) const = 0;
    /** Whether the product's install is still being checked (shown as a scan waiting). */
    [[nodiscard]] virtual bool isCheckingInstall(velk::model::ProductId id) const = 0;
};

/** The source over the service's facade; the service must outlive it. */
[[nodiscard]] std::unique_ptr<ProductInspectSource> makeProductInspectSource(
    gsl::not_null<const velk::model::ProductsService*> service);

} // namespace velk::util::rml
