#pragma once

#include "model/Identities.h"
#include "model/ImportState.h"
#include "model/ProductTask.h"
#include "model/events/EventSubscriber.h"
#include "util/LivenessToken.h"
#include "util/rml/EventRegister.h"

#include <Rml/Types.h>

#include <gsl/pointers>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Rml {
class Context;
class Element;
class ElementDocument;
} // namespace Rml

namespace velk::model {
class ProductsService;
struct ProductData;
} // namespace velk::model

namespace velk::util::model {
class ControllerContext;
}

namespace velk::util::rml {

/** The status page of the settings document: the table "status-table" with one main row each
    for the server fetch, the downloads, the scans and the removals, and under each open main row
    one sub row per product, kept current from the service's bus events. The cells of sub rows
    outside the scroll container's visible part are taken out of the document.

    Thread: the message thread. Ownership: owned by the binder; borrows the controller context and
    the settings document, which outlive it. Posted work checks that the table still lives. */
class StatusTable {
public:
    /** The colour classes of bars, texts and buttons. */
    enum class StatusStyle : std::int64_t {
        kNone = 0,     ///< none of the three classes
        kDownload = 1, ///< "download"
        kInstall = 2,  ///< "install"
        kCancel = 3,   ///< "cancel"
    };

    /** What the table reads of the product service and asks of it. */
    class Source {
    public:
        virtual ~Source() = default;
        [[nodiscard]] virtual std::vector<velk::model::ProductId> getDownloadQueue() const = 0;
        [[nodiscard]] virtual std::vector<velk::model::ProductId> getFindQueue() const = 0;
        [[nodiscard]] virtual std::vector<velk::model::ProductId> getRemoveQueue() const = 0;
        [[nodiscard]] virtual std::optional<velk::model::ProductId> getCurrentDownload() const = 0;
        [[nodiscard]] virtual const velk::model::ProductData* getProduct(velk::model::ProductId id) const = 0;
        [[nodiscard]] virtual std::optional<velk::model::ImportState>
        getImportState(velk::model::ProductId id) const = 0;
        [[nodiscard]] virtual std::optional<velk::model::ProductTaskInfo>
        getProductTaskInfo(velk::model::ProductId id) const = 0;
        [[nodiscard]] virtual bool canPauseDownloadProduct(velk::model::ProductId id) const = 0;
        [[nodiscard]] virtual bool canResumeDownloadProduct(velk::model::ProductId id) const = 0;
        /** Whether a fetch of the whole product list runs. */
        [[nodiscard]] virtual bool isFetchingAllProductsBaseline() const = 0;
        /** A product for each server fetch, in order; `ProductId` 0 where none is known. */
        [[nodiscard]] virtual std::vector<velk::model::ProductId> getServerFetchProducts() const = 0;

        virtual void cancelAllDownloads() = 0;
        virtual void pauseAllDownloads() = 0;
        virtual void resumeAllDownloads() = 0;
        virtual void cancelAllScans() = 0;
        virtual void cancelAllRemoves() = 0;
        virtual void cancelProductTask(velk::model::ProductId id) = 0;
        virtual void pauseDownloadProduct(velk::model::ProductId id) = 0;
        virtual void resumeDownloadProduct(velk::model::ProductId id) = 0;
    };

    /** How one sub row is built; copied into the row. */
    struct SubRowConfig {
        model::ControllerContext* controller = nullptr;
        std::optional<velk::model::ProductId> productId;
        std::optional<velk::model::ProductTaskType> taskType;
        /** Used without a product; read only while the row is built. */
        std::string_view label;
        bool isFirst = false;
    };

    /** Fills the table of `document` and subscribes to the service's events. `source` reads the
        service; empty: the controller context's service facade, which must exist. */
    StatusTable(gsl::not_null<model::ControllerContext*> controller, gsl::not_null<Rml::ElementDocument*> document,
                std::unique_ptr<Source> source = {});
    ~StatusTable();
    StatusTable(const StatusTable&) = delete;
    StatusTable& operator=(const StatusTable&) = delete;

    /** Closes the four main rows; their rows are refreshed outside the engine's processing. */
    void closeMainRows();
    /** Sets "pending-collapsed" on the table when it is narrower than 840 dp, then asks for a
        visibility refresh. */
    void updatePendingCollapsed();

    /** The table element; null when the document has none. */
    [[nodiscard]] Rml::Element* table() const noexcept { return m_table; }

    /** Makes the source over the service facade. */
    [[nodiscard]] static std::unique_ptr<Source> makeServiceSource(gsl::not_null<velk::model::ProductsService*> service);

private:
    class MainStatusRow;
    class DownloadMainStatusRow;
    class QueueMainStatusRow;
    class ScanMainStatusRow;
    class RemoveMainStatusRow;
    class SubStatusRow;
    using SubRows = std::vector<std::unique_ptr<SubStatusRow>>;

    void refreshMainRow(MainStatusRow& row, SubRows& subRows, const std::optional<std::string>& label, const std::vector<velk::model::ProductId>& products,
                        std::optional<velk::model::ProductTaskType> taskType);
    void refreshServerFetchRow();
    void refreshDownloadRow();
    void refreshScanRow();
    void refreshRemoveRow();
    SubStatusRow& addSubRow(Rml::Element* next, const SubRowConfig& config, SubRows& subRows);
    /** The element of the main row below `row`; null under the last one. */
    [[nodiscard]] Rml::Element* nextMainRowElement(const MainStatusRow& row) const;
    void refreshRowsVisibility();
    void postRmlRefreshRowsVisibility();
    /** Posts `work` outside the engine's processing; it runs only while the table and the binder
        live. */
    template<typename Work>
    void postOutOfRml(Work work);

    gsl::not_null<model::ControllerContext*> m_controller;
    std::unique_ptr<Source> m_source;
    velk::model::events::EventSubscriber m_subscriber;
    gsl::not_null<Rml::ElementDocument*> m_document;
    Rml::Context* m_context = nullptr;
    EventRegisters m_eventRegisters;
    Rml::Element* m_table = nullptr;
    Rml::Element* m_container = nullptr;
    Rml::ElementPtr m_subRowPrototype;
    std::unique_ptr<MainStatusRow> m_serverFetchRow;
    std::unique_ptr<DownloadMainStatusRow> m_downloadRow;
    std::unique_ptr<ScanMainStatusRow> m_scanRow;
    std::unique_ptr<RemoveMainStatusRow> m_removeRow;
    SubRows m_serverFetchSubRows;
    SubRows m_downloadSubRows;
    SubRows m_scanSubRows;
    SubRows m_removeSubRows;
    bool m_visibilityRefreshPending = false;
    LivenessToken m_liveness; // last: cleared first when the table dies
};

} // namespace velk::util::rml
