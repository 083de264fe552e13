/*
 * Shows the product groups and the fixed view filters as two expandable trees in an RmlUi
 * document. rebuild flattens each tree into a list of entries that keeps the open and closed
 * state, and createRows clones one row element per visible entry. Clicks on rows and clear buttons
 * only write filters to the source; marks and counters follow from the events the constructor
 * subscribes to. Expanding changes the entries at once but makes the rows again later, outside the
 * engine's dispatch.
 */
#include "util/rml/ProductGroupTable.h"

#include "debug/Log.h"
#include "model/ProductsService.h"
#include "model/events/Events.h"
#include "util/model/ControllerContext.h"
#include "util/rml/ViewSource.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/EventIds.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace velk::util::rml {
namespace {

namespace events = velk::model::events;
using velk::model::ProductExclusiveStatusFilter;
using velk::model::ProductGroupId;
using velk::model::ProductGroupNode;
namespace BuiltIn = velk::model::BuiltInProductGroup;

/** Indentation per level and the offsets of the expander and the name, in dp. */
constexpr std::int64_t kIndentPerLevel = 16;
constexpr std::int64_t kExpanderOffset = 4;
constexpr std::int64_t kNameOffset = 24;
/** Stands for no view filter. */
constexpr ProductGroupId kNoViewFilter{-1};

/** The view filters and the pseudo group id each is shown with. */
constexpr std::array<std::pair<ProductGroupId, ProductExclusiveStatusFilter>, 6> kViewFilters{{
    {BuiltIn::kShop, ProductExclusiveStatusFilter::kShop},
    {BuiltIn::kMyProducts, ProductExclusiveStatusFilter::kMyProducts},
    {BuiltIn::kAvailable, ProductExclusiveStatusFilter::kAvailable},
    {BuiltIn::kInstalled, ProductExclusiveStatusFilter::kInstalled},
    {BuiltIn::kUpdates, ProductExclusiveStatusFilter::kUpdates},
    {BuiltIn::kRepairs, ProductExclusiveStatusFilter::kRepairs},
}};

// Flattened in order this gives My Products at depth 0, Available and Installed at 1, Updates and
// Repairs at 2, then Shop at 0. refreshCounters relies on this nesting to move counts up to a
// closed ancestor. Each id here needs its entry in kViewFilters, or selectEntry would take a click
// on its row for a product group.
const std::vector<ProductGroupNode>& viewFilterTree()
{
    static const std::vector<ProductGroupNode> tree{
        {"My Products",
         BuiltIn::kMyProducts,
         {{"Available", BuiltIn::kAvailable, {}},
          {"Installed", BuiltIn::kInstalled, {{"Updates", BuiltIn::kUpdates, {}}, {"Repairs", BuiltIn::kRepairs, {}}}}}},
        {"Shop", BuiltIn::kShop, {}},
    };
    return tree;
}

// An empty optional equals none of the listed values, so no filter and a filter missing from the
// table both end as kNoViewFilter.
ProductGroupId pseudoIdOf(std::optional<ProductExclusiveStatusFilter> filter)
{
    for (const auto& [id, value] : kViewFilters)
        if (filter == value)
            return id;
    return kNoViewFilter;
}

// Forwards each call and caches nothing. The pointer is borrowed, so the service must outlive the
// source.
class ServiceSource final : public ProductGroupTable::Source {
public:
    explicit ServiceSource(gsl::not_null<velk::model::ProductsService*> service) : m_service(service) {}

    std::optional<std::vector<ProductGroupNode>> getProductGroupsTree() const override
    {
        return m_service->getProductGroupsTree();
    }
    std::optional<ProductGroupId> getProductGroupFilter() const override { return m_service->getProductGroupFilter(); }
    std::optional<ProductExclusiveStatusFilter> getProductExclusiveStatusFilter() const override
    {
        return m_service->getProductExclusiveStatusFilter();
    }
    velk::model::details::ProductStatusSets::Sizes getStatusSetSizes() const override
    {
        return m_service->getProductExclusiveStatusCounters();
    }
    void setProductGroupFilter(ProductGroupId group) override { m_service->setProductGroupFilter(group); }
    void clearProductGroupFilter() override { m_service->clearProductGroupFilter(); }
    void setProductExclusiveStatusFilter(ProductExclusiveStatusFilter filter) override
    {
        m_service->setProductExclusiveStatusFilter(filter);
    }
    void clearProductExclusiveStatusFilter() override { m_service->clearProductExclusiveStatusFilter(); }

private:
    gsl::not_null<velk::model::ProductsService*> m_service;
};

} // namespace

std::unique_ptr<ProductGroupTable::Source>
ProductGroupTable::makeServiceSource(gsl::not_null<velk::model::ProductsService*> service)
{
    return std::make_unique<ServiceSource>(service);
}

ProductGroupTable::ProductGroupTable(gsl::not_null<model::ControllerContext*> controller,
                                     gsl::not_null<Rml::ElementDocument*> document, std::function<void()> rowsChanged,
                                     std::unique_ptr<Source> source)
    : m_controller(controller)
    , m_source(sourceOrService(std::move(source), *controller, &ProductGroupTable::makeServiceSource))
    , m_subscriber(controller->getEventBroadcaster())
    , m_document(document)
    , m_context(document->GetContext())
    , m_rowsChanged(std::move(rowsChanged))
{
    Rml::Element* groupTable = findChildElementById(document, "product-group-table-top");
    Rml::Element* groupClearButton = findChildElementById(document, "product-group-clear-btn");
    Rml::Element* filterTable = findChildElementById(document, "product-group-table-bottom");
    Rml::Element* filterClearButton = findChildElementById(document, "product-filter-view-clear-btn");
    // The element members are assigned only after every lookup has succeeded, and the
    // subscriptions come later still, so an early return leaves a table that no event reaches.
    if (!m_source || !groupTable || !groupClearButton || !filterTable || !filterClearButton)
        return;

    // The row template is expanded once inside the group table, then its element is taken out and
    // owned as the prototype that createRows clones for both tables.
    groupTable->SetInnerRML("<template src=\"product-group-row\"></template>");
    if (Rml::Element* last = groupTable->GetLastChild())
        m_rowPrototype = groupTable->RemoveChild(last);
    QUARN_CHECK(m_rowPrototype != nullptr);
    if (!m_rowPrototype)
        return;
    m_groupTable = groupTable;
    m_groupClearButton = groupClearButton;
    m_filterTable = filterTable;
    m_filterClearButton = filterClearButton;

    // Only a changed group tree flattens the entries anew, which resets what the user opened or
    // closed. The other events restyle the existing rows and leave that state alone.
    m_subscriber.subscribe<events::ProductGroupsChanged>([this](const auto&) { rebuild(); });
    m_subscriber.subscribe<events::ProductGroupFilterChanged>([this](const auto&) { refreshSelection(); });
    m_subscriber.subscribe<events::ProductExclusiveStatusFilterChanged>([this](const auto&) { refreshSelection(); });
    m_subscriber.subscribe<events::ProductExclusiveStatusCountersChanged>([this](const auto&) { refreshCounters(); });
    rebuild();
}

// Registrations, prototype, callback and subscriptions go first, then the rows and entries: the
// members' reverse order.
ProductGroupTable::~ProductGroupTable() = default;

// A delay of 0 asks the context to update without waiting; an application that sleeps between
// frames could otherwise show changed rows late.
void ProductGroupTable::requestUpdate() const
{
    if (m_context != nullptr)
        m_context->RequestNextUpdate(0);
}

void ProductGroupTable::rebuild()
{
    if (m_groupTable == nullptr || m_filterTable == nullptr)
        return;
    // Rows go before entries because their click listeners hold positions in the entry lists.
    clearRows();
    m_model.groupEntries.clear();
    m_model.filterEntries.clear();
    requestUpdate();

    // No tree at all leaves both tables empty and ends here without calling m_rowsChanged. A tree
    // with no groups goes on, so the view filters still appear.
    const auto groups = m_source->getProductGroupsTree();
    if (!groups) {
        // Without rows the clear buttons have nothing to clear and no click registered.
        m_groupClearButton->SetClass("disabled", true);
        m_filterClearButton->SetClass("disabled", true);
        return;
    }
    // With limit 0 the roots start open and deeper entries closed: depth 1 is visible, since its
    // root is open, but depth 2 is hidden under a closed parent. The filter tree below gets a
    // limit no depth exceeds and starts fully open.
    for (const ProductGroupNode& root : *groups)
        flattenGroupNode(root, nullptr, 0, m_model.groupEntries);
    for (const ProductGroupNode& root : viewFilterTree())
        flattenGroupNode(root, nullptr, std::numeric_limits<std::int64_t>::max(), m_model.filterEntries);
    createRowsFromGroups();
    QUARN_CHECK(m_rowsChanged != nullptr);
    if (m_rowsChanged)
        m_rowsChanged();
    requestUpdate();
}

// Appends the node and then its subtree, parent before children, so a subtree is the unbroken run
// of deeper entries after its root; toggleExpanded depends on this. An empty expandLimit closes
// nothing.
void ProductGroupTable::flattenGroupNode(const ProductGroupNode& node, const GroupEntry* parent,
                                         std::optional<std::int64_t> expandLimit, std::vector<GroupEntry>& entries)
{
    GroupEntry entry{.id = node.id,
                     .name = node.name,
                     .depth = parent != nullptr ? parent->depth + 1 : 0,
                     .hasChildren = !node.children.empty(),
                     .collapsed = false,
                     .visible = parent == nullptr || (parent->visible && !parent->collapsed)};
    entry.collapsed = expandLimit.has_value() && entry.depth > *expandLimit;
    entries.push_back(entry);
    // The entry is passed as a copy: appending moves the vector's storage.
    for (const ProductGroupNode& child : node.children)
        flattenGroupNode(child, &entry, expandLimit, entries);
}

// The listeners and the rows' element pointers go before the markup, since SetInnerRML destroys
// the elements they refer to. The entries stay, which lets createRowsFromGroups draw the same open
// state again. The clear buttons lose their listeners here too.
void ProductGroupTable::clearRows()
{
    if (m_groupTable == nullptr || m_filterTable == nullptr)
        return;
    m_eventRegisters.clear();
    m_model.groupRows.clear();
    m_groupTable->SetInnerRML("");
    m_model.filterRows.clear();
    m_filterTable->SetInnerRML("");
    requestUpdate();
}

void ProductGroupTable::createRowsFromGroups()
{
    clearRows();
    addEventRegister(m_eventRegisters, m_groupClearButton, Rml::EventId::Click,
                     [this] { m_source->clearProductGroupFilter(); });
    addEventRegister(m_eventRegisters, m_filterClearButton, Rml::EventId::Click,
                     [this] { m_source->clearProductExclusiveStatusFilter(); });
    createRows(m_model.groupEntries, m_model.groupRows, *m_groupTable);
    createRows(m_model.filterEntries, m_model.filterRows, *m_filterTable);
    // Fresh clones know nothing of selection or counts, so both refreshes have to come after the
    // rows are made.
    refreshSelection();
    refreshCounters();
    requestUpdate();
}

// The entries must be one of the model's lists, as the expander's listener keeps a reference to it
// beyond this call. Its index counts entries, not rows: when only entry 2 of entries 0 to 3 is
// hidden, entry 3 becomes row 2.
void ProductGroupTable::createRows(std::vector<GroupEntry>& entries, std::vector<GroupRow>& rows, Rml::Element& table)
{
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const GroupEntry& entry = entries[index];
        if (!entry.visible)
            continue;
        gsl::not_null<Rml::Element*> element = table.AppendChild(m_rowPrototype->Clone());
        GroupRow row{.repairs = std::nullopt,
                     .updates = std::nullopt,
                     .row = element,
                     .id = entry.id,
                     .expandIcon = DetachableElement(findChildElementById(element, "expand-icon")),
                     .nameLabel = DetachableElement(findChildElementById(element, "name-label")),
                     .markersOverlay = DetachableElement(findChildElementById(element, "markers-overlay")),
                     .repairsCounterBox = DetachableElement(findChildElementById(element, "repairs-counter-box")),
                     .updatesCounterBox = DetachableElement(findChildElementById(element, "updates-counter-box")),
                     .nameCell = gsl::not_null(findChildElementById(element, "td-name"))};
        // A not_null built from null ends the program, so the row template must contain
        // expand-icon and td-name; a missing name-label is merely skipped.
        gsl::not_null<Rml::Element*> expandIcon = row.expandIcon.element();
        // Group names come from the backend: plain text, never markup.
        if (Rml::Element* label = row.nameLabel.element()) {
            label->SetInnerText(entry.name);
            label->SetProperty("margin-left", fmt::format("{}dp", kIndentPerLevel * entry.depth + kNameOffset));
        }
        // At depth 2 the expander sits at 16 * 2 + 4 = 36dp and the name at 16 * 2 + 24 = 56dp.
        expandIcon->SetProperty("left", fmt::format("{}dp", kIndentPerLevel * entry.depth + kExpanderOffset));
        element->SetClass("root", entry.depth == 0);
        element->SetClass("branch", entry.hasChildren);
        element->SetClass("open", !entry.collapsed);
        addEventRegister(m_eventRegisters, element, Rml::EventId::Click, [this, id = entry.id] { selectEntry(id); });
        addEventRegister(m_eventRegisters, expandIcon, Rml::EventId::Click, [this, &entries, index] {
            // The entry changes now, while the old rows stay until the callback. A second click
            // before then still finds the right entry, because toggling alters flags and never the
            // order or number of entries.
            toggleExpanded(entries, index);
            // The rows, this listener's included, are made again after the engine's dispatch. A
            // document set up again replaces the table while the binder lives.
            m_controller->addOutOfRmlUpdateCallback(
                [this, alive = m_liveness.watch()](gsl::not_null<model::ControllerContext*> controller) {
                    // Liveness is tested first because the table may already be destroyed; no
                    // member may be touched before it. The controller used here is the argument,
                    // not the member.
                    if (!alive.isAlive() || !controller->hasProductsServiceDataBinder())
                        return;
                    createRowsFromGroups();
                    requestUpdate();
                });
        });
        rows.push_back(std::move(row));
    }
}

// Opens or closes one entry and closes everything below it, so opening again shows one level at a
// time. Closing My Products hides Available, Installed, Updates and Repairs and stops at Shop,
// depth 0. Opening it again shows Available and Installed, with Installed closed and its two
// children still hidden.
void ProductGroupTable::toggleExpanded(std::vector<GroupEntry>& entries, std::size_t index)
{
    if (index >= entries.size() || !entries[index].hasChildren)
        return;
    GroupEntry& parent = entries[index];
    parent.collapsed = !parent.collapsed;
    for (std::size_t next = index + 1; next < entries.size() && entries[next].depth >= parent.depth + 1; ++next) {
        GroupEntry& entry = entries[next];
        entry.visible = entry.depth == parent.depth + 1 && parent.visible && !parent.collapsed;
        entry.collapsed = true;
    }
}

// Rows of both tables end here. The pseudo ids are tried first, so an id from kViewFilters sets
// the view filter and another one the group filter. The checked marks are left to
// refreshSelection, which runs on the filter events.
void ProductGroupTable::selectEntry(std::optional<ProductGroupId> id)
{
    if (!id)
        return;
    for (const auto& [pseudoId, filter] : kViewFilters) {
        if (pseudoId == *id) {
            m_source->setProductExclusiveStatusFilter(filter);
            return;
        }
    }
    m_source->setProductGroupFilter(*id);
}

void ProductGroupTable::refreshSelection()
{
    if (m_groupTable == nullptr)
        return;
    const std::optional<ProductGroupId> groupFilter = m_source->getProductGroupFilter();
    const ProductGroupId viewFilter = pseudoIdOf(m_source->getProductExclusiveStatusFilter());
    m_groupClearButton->SetClass("disabled", !groupFilter.has_value());
    m_filterClearButton->SetClass("disabled", viewFilter == kNoViewFilter);
    for (const GroupRow& row : m_model.groupRows)
        row.row->SetClass("checked", groupFilter.has_value() && row.id == groupFilter);
    for (const GroupRow& row : m_model.filterRows)
        row.row->SetClass("checked", row.id == viewFilter);
}

void ProductGroupTable::GroupRow::clearCounters()
{
    repairs.reset();
    updates.reset();
    markersOverlay.detach();
}

// May run twice for one row, first with updates alone and then with repairs added. Both boxes are
// therefore detached before being attached again; otherwise repairs would be attached after
// updates on the second run. A box without a count gets the text 0 but stays detached.
void ProductGroupTable::GroupRow::applyCounters()
{
    markersOverlay.attach();
    repairsCounterBox.detach();
    updatesCounterBox.detach();
    if (Rml::Element* box = repairsCounterBox.get())
        box->SetInnerText(fmt::format("{}", repairs.value_or(0)));
    if (Rml::Element* box = updatesCounterBox.get())
        box->SetInnerText(fmt::format("{}", updates.value_or(0)));
    // Attached in template order: repairs, then updates.
    repairsCounterBox.setAttached(repairs.has_value());
    updatesCounterBox.setAttached(updates.has_value());
}

void ProductGroupTable::refreshCounters()
{
    if (m_groupTable == nullptr)
        return;
    const auto sizes = m_source->getStatusSetSizes();
    // The clamp makes the narrowing cast exact: -1 becomes 0 and 3000000000 becomes 2147483647.
    const auto updates = static_cast<std::int32_t>(std::clamp<std::int64_t>(sizes.updates, 0, INT32_MAX));
    const auto repairs = static_cast<std::int32_t>(std::clamp<std::int64_t>(sizes.repairs, 0, INT32_MAX));

    bool installedCollapsed = true;
    bool installedVisible = true;
    const auto installed = std::ranges::find(m_model.filterEntries, std::optional(BuiltIn::kInstalled), &GroupEntry::id);
    if (installed != m_model.filterEntries.end()) {
        installedCollapsed = installed->collapsed;
        installedVisible = installed->visible;
    }

    for (GroupRow& row : m_model.filterRows) {
        row.clearCounters();
        // Counts show on the nearest visible row. With 3 updates, 2 repairs and everything open,
        // Updates shows 3 and Repairs 2. With Installed closed its row shows both; with My
        // Products closed Installed has no row, so My Products shows both.
        const bool showsBoth = (row.id == BuiltIn::kInstalled && installedCollapsed) ||
                               (row.id == BuiltIn::kMyProducts && !installedVisible);
        const bool showsUpdates = showsBoth || row.id == BuiltIn::kUpdates;
        const bool showsRepairs = showsBoth || row.id == BuiltIn::kRepairs;
        if (showsUpdates && updates > 0) {
            row.updates = updates;
            row.applyCounters();
        }
        if (showsRepairs && repairs > 0) {
            row.repairs = repairs;
            row.applyCounters();
        }
    }
    // Group rows are cloned from the same prototype, so their overlay has to be detached too; they
    // carry no counts.
    for (GroupRow& row : m_model.groupRows)
        row.clearCounters();
    requestUpdate();
}

} // namespace velk::util::rml
