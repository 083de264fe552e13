#pragma once

#include "model/Enumerations.h"
#include "model/Identities.h"
#include "model/ProductGroupNode.h"
#include "model/details/ProductStatusSets.h"
#include "model/events/EventSubscriber.h"
#include "util/LivenessToken.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/EventRegister.h"

#include <Rml/Types.h>

#include <gsl/pointers>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Rml {
class Context;
class Element;
class ElementDocument;
} // namespace Rml

namespace velk::model {
class ProductsService;
}

namespace velk::util::model {
class ControllerContext;
}

namespace velk::util::rml {

/** The left panel of the manage-products document: the target partner's product groups
    ("product-group-table-top") and the fixed view filters ("product-group-table-bottom") as
    indented trees that open and close. A click on a row selects its group or filter in the
    service, the selected rows are marked "checked", and the filter rows carry the update and
    repair counters. Every text is set as plain text.

    A document without any of the four elements gives a table that does nothing.

    Thread: the message thread. Ownership: owned by the binder; borrows the controller context and
    the document, which outlive it. Posted work checks that the table still lives. */
class ProductGroupTable {
public:
    /** What the table reads of the product service and asks of it. */
    class Source {
    public:
        virtual ~Source() = default;
        /** The target partner's group tree; nothing without one or while nothing is known. */
        [[nodiscard]] virtual std::optional<std::vector<velk::model::ProductGroupNode>> getProductGroupsTree() const = 0;
        [[nodiscard]] virtual std::optional<velk::model::ProductGroupId> getProductGroupFilter() const = 0;
        [[nodiscard]] virtual std::optional<velk::model::ProductExclusiveStatusFilter>
        getProductExclusiveStatusFilter() const = 0;
        /** The target partner's status-set sizes; zeros without one. */
        [[nodiscard]] virtual velk::model::details::ProductStatusSets::Sizes getStatusSetSizes() const = 0;
        virtual void setProductGroupFilter(velk::model::ProductGroupId group) = 0;
        virtual void clearProductGroupFilter() = 0;
        virtual void setProductExclusiveStatusFilter(velk::model::ProductExclusiveStatusFilter filter) = 0;
        virtual void clearProductExclusiveStatusFilter() = 0;
    };

    /** One row of a flattened tree, in pre-order. */
    struct GroupEntry {
        std::optional<velk::model::ProductGroupId> id;
        std::string name;
        std::int64_t depth = 0; ///< 0 for a root
        bool hasChildren = false;
        bool collapsed = false; ///< its children are hidden
        bool visible = false;   ///< it gets a row

        friend bool operator==(const GroupEntry&, const GroupEntry&) = default;
    };

    /** Looks the four elements up, takes the row prototype out of its template, subscribes and
        builds the rows. `rowsChanged` runs after every rebuild. `source` reads the service; empty:
        the controller context's service facade, which must exist. */
    ProductGroupTable(gsl::not_null<model::ControllerContext*> controller, gsl::not_null<Rml::ElementDocument*> document,
                      std::function<void()> rowsChanged, std::unique_ptr<Source> source = {});
    ~ProductGroupTable();
    ProductGroupTable(const ProductGroupTable&) = delete;
    ProductGroupTable& operator=(const ProductGroupTable&) = delete;

    /** The group table element; null when the table does nothing. */
    [[nodiscard]] Rml::Element* groupTable() const noexcept { return m_groupTable; }
    /** The filter table element; null when the table does nothing. */
    [[nodiscard]] Rml::Element* filterTable() const noexcept { return m_filterTable; }
    [[nodiscard]] const std::vector<GroupEntry>& groupEntries() const noexcept { return m_model.groupEntries; }
    [[nodiscard]] const std::vector<GroupEntry>& filterEntries() const noexcept { return m_model.filterEntries; }

    /** Makes the source over the service facade. */
    [[nodiscard]] static std::unique_ptr<Source> makeServiceSource(gsl::not_null<velk::model::ProductsService*> service);

private:
    /** The elements of one created row. */
    struct GroupRow {
        std::optional<std::int32_t> repairs;
        std::optional<std::int32_t> updates;
        Rml::Element* row = nullptr;
        std::optional<velk::model::ProductGroupId> id;
        DetachableElement expandIcon;
        DetachableElement nameLabel;
        DetachableElement markersOverlay;
        DetachableElement repairsCounterBox;
        DetachableElement updatesCounterBox;
        Rml::Element* nameCell = nullptr;

        /** Forgets both counts and takes the markers out. */
        void clearCounters();
        /** Shows the markers with a box for each count that is set. */
        void applyCounters();
    };

    struct Model {
        std::vector<GroupEntry> groupEntries;
        std::vector<GroupRow> groupRows;
        std::vector<GroupEntry> filterEntries;
        std::vector<GroupRow> filterRows;
    };

    void rebuild();
    void clearRows();
    void createRowsFromGroups();
    void createRows(std::vector<GroupEntry>& entries, std::vector<GroupRow>& rows, Rml::Element& table);
    void selectEntry(std::optional<velk::model::ProductGroupId> id);
    static void toggleExpanded(std::vector<GroupEntry>& entries, std::size_t index);
    void refreshSelection();
    void refreshCounters();
    static void flattenGroupNode(const velk::model::ProductGroupNode& node, const GroupEntry* parent,
                                 std::optional<std::int64_t> expandLimit, std::vector<GroupEntry>& entries);
    void requestUpdate() const;

    Model m_model;
    gsl::not_null<model::ControllerContext*> m_controller;
    std::unique_ptr<Source> m_source;
    velk::model::events::EventSubscriber m_subscriber;
    gsl::not_null<Rml::ElementDocument*> m_document;
    Rml::Context* m_context = nullptr;
    Rml::Element* m_groupTable = nullptr;
    Rml::Element* m_groupClearButton = nullptr;
    Rml::Element* m_filterTable = nullptr;
    Rml::Element* m_filterClearButton = nullptr;
    std::function<void()> m_rowsChanged;
    Rml::ElementPtr m_rowPrototype;
    EventRegisters m_eventRegisters;
    LivenessToken m_liveness; // last: cleared first when the table dies
};

} // namespace velk::util::rml
