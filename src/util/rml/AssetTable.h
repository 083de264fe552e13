#pragma once

#include "model/FileMismatch.h"
#include "model/Identities.h"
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
class Element;
class ElementDocument;
} // namespace Rml

namespace velk::model {
struct ContentInfo;
struct ContentNode;
} // namespace velk::model

namespace velk::util::model {
class ControllerContext;
}

namespace velk::util::rml {

class ProductInspectSource;

/** One line of the flattened content tree, in display order. */
struct AssetEntry {
    std::string name;
    std::optional<std::string> sizeText; ///< set for files
    std::int64_t depth = 0;              ///< 0 for top-level nodes
    bool isBranch = false;               ///< a folder
    bool collapsed = true;
    bool visible = false;
    std::optional<velk::model::FileMismatchKind> issue; ///< a file's scan finding

    friend bool operator==(const AssetEntry&, const AssetEntry&) = default;
};

/** The inspected product's files as a collapsible tree of rows in the table
    "inspect-contents-table" of the product inspect document: folders open and close on a click,
    files show their size and are marked "missing" or "file-size-mismatch"; placeholder rows (at
    most 200) stand in while the content list is being fetched, and rows scrolled out of view hold
    no label or icon. Every text is set as plain text.

    A document without the table gives a table that ignores every call.

    Thread: the message thread. Ownership: owned by the binder; borrows the controller context and
    the document, which outlive it. */
class AssetTable {
public:
    /** Looks the table up and takes the two row prototypes out of its templates. `source` reads the
        service; empty: the controller context's service facade, which must exist. */
    AssetTable(gsl::not_null<model::ControllerContext*> controller, gsl::not_null<Rml::ElementDocument*> document,
               std::function<void()> onRowsChanged, std::unique_ptr<ProductInspectSource> source = {});
    ~AssetTable();
    AssetTable(const AssetTable&) = delete;
    AssetTable& operator=(const AssetTable&) = delete;

    /** Shows the product's files (all, or only the problem files); another product resets first. */
    void setProduct(velk::model::ProductId productId, bool showMissing);
    /** Back to no product: no rows, no entries. */
    void reset();
    /** Rebuilds the entries and rows of the product set last (placeholders while its contents
        are not known); nothing without a product or when the service does not know it. */
    void updateAssets(bool showMissing);
    /** Removes every row and its listener; the entries stay. */
    void clearRows();
    /** Forgets the entries; the rows stay. */
    void clearEntries() { m_entries.clear(); }
    /** Hides the rows outside the scrolled band and takes their label and icon out; shows the
        others. */
    void refreshVisibleRows();

    /** The table element; null when the document has none. */
    [[nodiscard]] Rml::Element* table() const noexcept { return m_table; }
    /** The table's scrolling container (its parent); null without the table. */
    [[nodiscard]] Rml::Element* scrollContainer() const noexcept { return m_scrollContainer; }
    [[nodiscard]] const std::vector<AssetEntry>& entries() const noexcept { return m_entries; }
    [[nodiscard]] bool isShowingPlaceholders() const noexcept { return m_showingPlaceholders; }

private:
    /** One asset row's elements. */
    struct AssetRow {
        Rml::Element* row = nullptr;
        DetachableElement expandIcon;
        DetachableElement fileNameLabel;
        DetachableElement fileSizeLabel;
        Rml::Element* fileNameCell = nullptr;
        Rml::Element* fileSizeCell = nullptr;

        void setPartsAttached(bool attached);
    };

    void createRowsFromAssets();
    void toggleEntry(std::size_t index);
    void appendEntries(const velk::model::ContentNode& node, const AssetEntry* parent, bool expand);
    [[nodiscard]] bool passesFilter(const velk::model::ContentInfo& asset) const;
    [[nodiscard]] bool hasPassingFile(const velk::model::ContentNode& node) const;
    void requestUpdate() const;

    gsl::not_null<model::ControllerContext*> m_controller;
    std::unique_ptr<ProductInspectSource> m_source;
    Rml::ElementDocument* m_document;
    Rml::Element* m_table = nullptr;
    Rml::Element* m_scrollContainer = nullptr;
    std::function<void()> m_onRowsChanged;
    Rml::ElementPtr m_assetRowPrototype;
    Rml::ElementPtr m_placeholderRowPrototype;
    std::vector<AssetEntry> m_entries;
    std::vector<AssetRow> m_rows;
    std::vector<Rml::Element*> m_placeholderRows;
    EventRegisters m_eventRegisters;
    velk::model::ProductId m_productId{};
    bool m_hasProduct = false;
    bool m_showingPlaceholders = false;
    bool m_showMissing = false;
    bool m_ignoreFileSizeMismatch = false;
    LivenessToken m_liveness; // last: cleared first when the table dies
};

} // namespace velk::util::rml
