/*
 * Flattens the content tree of one product into a list of entries and builds the rows of a
 * document table from the visible ones. An update reads the product through the source: known
 * contents become entries by a depth-first walk and then rows, otherwise cloned placeholder rows
 * stand in. A click changes only the flags in the entry list; the rows are rebuilt from that list
 * later, in work posted to the controller. A separate pass hides the rows outside the scrolled
 * band. A null table pointer is the shared sign that the table is unusable.
 */
#include "util/rml/AssetTable.h"

#include "debug/Log.h"
#include "model/ContentNode.h"
#include "model/ProductsService.h"
#include "util/model/ControllerContext.h"
#include "util/rml/ProductInspectSource.h"
#include "util/rml/ViewSource.h"
#include "util/text/Formatters.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/EventIds.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace velk::util::rml {
namespace {

/** Placeholder rows never exceed this, whatever the product's file count. */
constexpr std::int64_t kMaxPlaceholderRows = 200;
/** Indentation of the expand icon per level, in dp. */
constexpr std::int64_t kIndentPerLevel = 15;

} // namespace

AssetTable::AssetTable(gsl::not_null<model::ControllerContext*> controller,
                       gsl::not_null<Rml::ElementDocument*> document, std::function<void()> onRowsChanged,
                       std::unique_ptr<ProductInspectSource> source)
    : m_controller(controller)
    , m_source(sourceOrService(std::move(source), *controller, &makeProductInspectSource))
    , m_document(document)
    , m_onRowsChanged(std::move(onRowsChanged))
{
    // Returning here leaves the table pointer null, which makes the later public calls do nothing.
    if (!m_source)
        return;
    m_table = findChildElementById(document, "inspect-contents-table");
    if (m_table == nullptr)
        return;
    m_scrollContainer = m_table->GetParentNode();
    // The order matters: the placeholder row is written second, so it is the last child and is
    // taken out first below. Removing both hands their ownership to the prototypes and leaves the
    // table empty; rows are then made by cloning.
    m_table->SetInnerRML(fmt::format("{}{}", "<template src=\"asset-row\"></template>",
                                     "<template src=\"placeholder-asset-row\"></template>"));
    if (Rml::Element* last = m_table->GetLastChild())
        m_placeholderRowPrototype = m_table->RemoveChild(last);
    if (Rml::Element* last = m_table->GetLastChild())
        m_assetRowPrototype = m_table->RemoveChild(last);
    QUARN_CHECK(m_assetRowPrototype && m_placeholderRowPrototype);
    // With only one prototype, rows could not be built in every state, so the table counts as
    // absent.
    if (!m_assetRowPrototype || !m_placeholderRowPrototype)
        m_table = nullptr;
}

// Defined here because the header only forward-declares the source type, and its unique_ptr needs
// the complete type to delete it.
AssetTable::~AssetTable() = default;

void AssetTable::setProduct(velk::model::ProductId productId, bool showMissing)
{
    if (m_table == nullptr)
        return;
    // Clearing first matters when the service does not know the new product: updateAssets then
    // returns early and would leave the former product's rows on screen. The same product keeps
    // its rows until they are rebuilt.
    if (m_hasProduct && m_productId != productId)
        reset();
    m_productId = productId;
    m_hasProduct = true;
    updateAssets(showMissing);
    requestUpdate();
}

void AssetTable::reset()
{
    if (m_table == nullptr)
        return;
    // From here updateAssets does nothing until setProduct is called again. Dropping the
    // placeholder flag also forces the next placeholder pass to build rows, even if its count
    // happens to match.
    m_hasProduct = false;
    m_showingPlaceholders = false;
    clearRows();
    m_entries.clear();
    requestUpdate();
}

void AssetTable::clearRows()
{
    if (m_table == nullptr)
        return;
    // Listeners and row records go before the markup is cleared, since clearing destroys the
    // elements they refer to.
    m_eventRegisters.clear();
    m_rows.clear();
    m_placeholderRows.clear();
    m_table->SetInnerRML("");
    requestUpdate();
}

void AssetTable::updateAssets(bool showMissing)
{
    if (m_table == nullptr || !m_hasProduct)
        return;
    m_showMissing = showMissing;
    const velk::model::ProductData* product = m_source->getProduct(m_productId);
    // An unknown product leaves the entries and rows as they were, and the callback is not run.
    if (product == nullptr)
        return;

    if (const auto* contents = m_source->getProductContents(m_productId)) {
        // A search text or the problem filter opens every folder, so that matches are not hidden
        // in closed ones. The entries are rebuilt on each call, so folders the user opened or
        // closed return to this default.
        const bool expand = !m_source->getInspectSearchFilter().empty() || m_showMissing;
        // Must be read before the entries are appended, because passesFilter decides by it.
        m_ignoreFileSizeMismatch = m_source->getIgnoreFileSizeMismatch();
        m_entries.clear();
        for (const auto& node : *contents)
            appendEntries(node, nullptr, expand);
        createRowsFromAssets();
        m_showingPlaceholders = false;
    } else {
        // An unknown or negative total gives 0 rows, 120 gives 120, and 350 is cut to 200.
        const std::int64_t count = std::clamp<std::int64_t>(product->totalAssets.value_or(0), 0, kMaxPlaceholderRows);
        // Repeated updates with an unchanged count keep the existing placeholders instead of
        // cloning them again.
        if (!m_showingPlaceholders || m_table->GetNumChildren() != count) {
            clearRows();
            m_entries.clear();
            for (std::int64_t index = 0; index < count; ++index)
                m_placeholderRows.push_back(m_table->AppendChild(m_placeholderRowPrototype->Clone()));
        }
        m_showingPlaceholders = true;
    }
    if (m_onRowsChanged)
        m_onRowsChanged();
    requestUpdate();
}

bool AssetTable::passesFilter(const velk::model::ContentInfo& asset) const
{
    if (!m_showMissing)
        return true;
    // With size differences ignored, only missing files count as problems; otherwise a file with
    // either finding passes.
    if (m_ignoreFileSizeMismatch)
        return asset.mismatch == velk::model::FileMismatchKind::kMissing;
    return asset.mismatch.has_value();
}

// A folder passes when some file below it does, at whatever depth. One without files never passes,
// so empty folders are left out even when no filter is on.
bool AssetTable::hasPassingFile(const velk::model::ContentNode& node) const
{
    if (node.asset)
        return passesFilter(*node.asset);
    return std::ranges::any_of(node.children, [this](const auto& child) { return hasPassingFile(child); });
}

// Adds a node and then its passing descendants in pre-order. A folder's descendants therefore
// follow it directly with a greater depth, which toggleEntry relies on to find where the folder
// ends.
void AssetTable::appendEntries(const velk::model::ContentNode& node, const AssetEntry* parent, bool expand)
{
    if (!hasPassingFile(node))
        return;
    AssetEntry entry;
    if (node.asset) {
        entry.name = node.asset->path;
        entry.sizeText = text::formatBytes(velk::model::Bytes{node.asset->size}, 3);
        entry.issue = node.asset->mismatch;
    } else {
        entry.name = node.name;
        entry.isBranch = true;
    }
    entry.collapsed = !expand;
    entry.depth = parent ? parent->depth + 1 : 0;
    // An entry shows only if its parent shows and is open. Without expansion just the top level is
    // visible; with it, every entry is.
    entry.visible = parent == nullptr || (parent->visible && !parent->collapsed);
    m_entries.push_back(std::move(entry));
    if (node.asset)
        return;
    // The entry is copied: appending to the vector moves the parent's storage.
    const AssetEntry self = m_entries.back();
    for (const auto& child : node.children)
        appendEntries(child, &self, expand);
}

void AssetTable::createRowsFromAssets()
{
    clearRows();
    // The index counts entries, not rows, because hidden entries are skipped. With a closed folder
    // at 0, its files at 1 and 2 and another file at 3, the second row carries index 3.
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        const AssetEntry& entry = m_entries[index];
        if (!entry.visible)
            continue;
        Rml::Element* row = m_table->AppendChild(m_assetRowPrototype->Clone());
        AssetRow parts{.row = row,
                       .expandIcon = DetachableElement(findChildElementById(row, "expand-icon")),
                       .fileNameLabel = DetachableElement(findChildElementById(row, "file-name-label")),
                       .fileSizeLabel = DetachableElement(findChildElementById(row, "file-size-label")),
                       .fileNameCell = findChildElementById(row, "td-file-name"),
                       .fileSizeCell = findChildElementById(row, "td-file-size")};
        QUARN_CHECK(parts.fileNameCell != nullptr && parts.fileSizeCell != nullptr);
        // Names come from the backend: plain text, never markup.
        if (Rml::Element* label = parts.fileNameLabel.element())
            label->SetInnerText(entry.name);
        if (Rml::Element* label = parts.fileSizeLabel.element())
            label->SetInnerText(entry.sizeText.value_or(""));
        // An entry at depth 2 is indented by 30dp.
        if (Rml::Element* icon = parts.expandIcon.element())
            icon->SetProperty("margin-left", fmt::format("{}dp", entry.depth * kIndentPerLevel));
        row->SetClass("branch", entry.isBranch);
        row->SetClass("open", !entry.collapsed);
        row->SetClass("missing", entry.issue == velk::model::FileMismatchKind::kMissing);
        row->SetClass("file-size-mismatch", entry.issue == velk::model::FileMismatchKind::kFileSizeMismatch);
        // The handler keeps an index into the entries, so it is valid only while that list keeps
        // its order; clearRows drops the handlers before new rows are made.
        addEventRegister(m_eventRegisters, row, Rml::EventId::Click, [this, index] { toggleEntry(index); });
        m_rows.push_back(std::move(parts));
    }
    requestUpdate();
}

void AssetTable::toggleEntry(std::size_t index)
{
    // A click on a file changes no entry, yet the rebuild below is still posted.
    if (index < m_entries.size() && m_entries[index].isBranch) {
        AssetEntry& folder = m_entries[index];
        folder.collapsed = !folder.collapsed;
        // The walk ends at the first entry that is not deeper than the folder. Opening index 0 in
        // depths 0, 1, 2, 1, 0 shows indices 1 and 3, keeps 2 hidden and stops at 4. Subfolders
        // are closed each time, so reopening a folder shows just its direct children.
        for (std::size_t next = index + 1; next < m_entries.size() && m_entries[next].depth > folder.depth; ++next) {
            AssetEntry& entry = m_entries[next];
            entry.visible = entry.depth == folder.depth + 1 && folder.visible && !folder.collapsed;
            entry.collapsed = true;
        }
    }
    // Rows are rebuilt outside the engine's event processing. The table may be rebuilt or
    // destroyed before that (a document set up again), so the posted work checks it is alive.
    m_controller->addOutOfRmlUpdateCallback(
        [this, alive = m_liveness.watch()](gsl::not_null<model::ControllerContext*> controller) {
            // Liveness is tested first, as everything after it uses the table. The rebuild reads
            // the entries as they are when it runs, so several clicks before then are all
            // reflected.
            if (!alive.isAlive() || !controller->hasProductsServiceDataBinder())
                return;
            createRowsFromAssets();
            requestUpdate();
            controller->requestProductViewRefresh();
        });
}

void AssetTable::AssetRow::setPartsAttached(bool attached)
{
    // Re-attached in their former order, which restores it: they are their parents' last children.
    expandIcon.setAttached(attached);
    fileNameLabel.setAttached(attached);
    fileSizeLabel.setAttached(attached);
}

void AssetTable::refreshVisibleRows()
{
    if (m_table == nullptr)
        return;
    Rml::Element* container = m_scrollContainer;
    const auto overflow = container ? container->GetComputedValues().overflow_y() : Rml::Style::Overflow::Visible;
    // A missing container was given the overflow value Visible above, so the test stops before the
    // pointer is used.
    const bool scrolls = (overflow == Rml::Style::Overflow::Auto || overflow == Rml::Style::Overflow::Scroll) &&
                         container->GetScrollHeight() > container->GetClientHeight();
    if (scrolls) {
        Rml::Element* first = !m_rows.empty() ? m_rows.front().row
                              : !m_placeholderRows.empty() ? m_placeholderRows.front()
                                                           : nullptr;
        if (first == nullptr)
            return;
        const float top = container->GetAbsoluteOffset(Rml::BoxArea::Border).y;
        const float bottom = top + container->GetClientHeight();
        // The first row's height stands for all rows, which spares a measurement per row.
        const float rowHeight = first->GetBox().GetSize(Rml::BoxArea::Border).y;
        const auto inView = [&](Rml::Element* row) {
            const float y = row->GetAbsoluteOffset(Rml::BoxArea::Border).y;
            // A row counts as in view when its top or bottom edge lies in the band. For a band
            // from 100 to 300 and a height of 20, a row at 85 is shown (bottom edge 105) and one
            // at 75 is hidden (95).
            return (y >= top && y <= bottom) || (y + rowHeight >= top && y + rowHeight <= bottom);
        };
        for (auto& row : m_rows) {
            const bool visible = inView(row.row);
            // Visibility is written before the parts go so the row keeps its height.
            if (visible) {
                row.setPartsAttached(true);
                row.row->SetProperty("visibility", "visible");
            } else {
                row.row->SetProperty("visibility", "hidden");
                row.setPartsAttached(false);
            }
        }
        for (Rml::Element* row : m_placeholderRows)
            row->SetProperty("visibility", inView(row) ? "visible" : "hidden");
    } else {
        // Everything is restored here, since an earlier pass may have hidden rows while the
        // container still scrolled.
        for (auto& row : m_rows) {
            row.setPartsAttached(true);
            row.row->SetProperty("visibility", "visible");
        }
        for (Rml::Element* row : m_placeholderRows)
            row->SetProperty("visibility", "visible");
    }
    requestUpdate();
}

void AssetTable::requestUpdate() const
{
    // The context is null while the document belongs to none; a delay of 0 asks for the next
    // update without waiting.
    if (Rml::Context* context = m_document->GetContext())
        context->RequestNextUpdate(0);
}

} // namespace velk::util::rml
