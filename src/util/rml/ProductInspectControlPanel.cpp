#include "util/rml/ProductInspectControlPanel.h"

#include "debug/Log.h"
#include "model/ProductsService.h"
#include "model/SemanticVersion.h"
#include "model/events/Events.h"
#include "util/model/ControllerContext.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/ProductInspectSource.h"
#include "util/text/Formatters.h"

#include <Rml/Element.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace velk::util::rml {
namespace {

using velk::model::ImportState;
using velk::model::ProductExists;
using velk::model::ProductTaskType;

/** The state a progress element and its labels show; each but downloading has its class. */
enum class State { kQueue = 0, kDownloading = 1, kInstall = 2, kCancel = 3, kPause = 4 };

void setStateClasses(Rml::Element* element, State state)
{
    element->SetClass("queue", state == State::kQueue);
    element->SetClass("install", state == State::kInstall);
    element->SetClass("cancel", state == State::kCancel);
    element->SetClass("pause", state == State::kPause);
}

void show(Rml::Element* element) { element->SetProperty("display", "block"); }
void hide(Rml::Element* element) { element->SetProperty("display", "none"); }

/** Flex for an element that lays out its children in a direction of its own, else block. */
void setVisible(Rml::Element* element, bool visible)
{
    if (!visible)
        hide(element);
    else if (element->GetLocalProperty("flex-direction") != nullptr)
        element->SetProperty("display", "flex");
    else
        show(element);
}

} // namespace

struct ProductInspectControlPanel::Elements {
    Rml::Element* panel = nullptr;
    Rml::Element* sizeLabel = nullptr;
    Rml::Element* numFilesLabel = nullptr;
    Rml::Element* buyButton = nullptr;
    Rml::Element* storeButton = nullptr;
    Rml::Element* installedLabel = nullptr;
    Rml::Element* installedIcon = nullptr;
    Rml::Element* progress = nullptr;
    Rml::Element* progressLabel = nullptr;
    Rml::Element* progressSizeLabel = nullptr;
    Rml::Element* progressSpeedLabel = nullptr;
    Rml::Element* importLabel = nullptr;

    [[nodiscard]] bool complete() const
    {
        const std::array all{sizeLabel,   numFilesLabel, buyButton,     storeButton,       installedLabel,    installedIcon,
                             progress,    progressLabel, progressSizeLabel, progressSpeedLabel, importLabel};
        return std::ranges::all_of(all, [](const Rml::Element* element) { return element != nullptr; });
    }
};

ProductInspectControlPanel::ProductInspectControlPanel(gsl::not_null<model::ControllerContext*> controller,
                                                       gsl::not_null<Rml::Element*> document,
                                                       std::unique_ptr<ProductInspectSource> source)
    : m_controller(controller)
    , m_source(std::move(source))
    , m_document(document)
    , m_subscriber(controller->getEventBroadcaster())
{
    if (!m_source) {
        QUARN_CHECK(controller->productsService != nullptr);
        if (controller->productsService == nullptr)
            return;
        m_source = makeProductInspectSource(controller->productsService.get());
    }
    Rml::Element* panel = findChildElementById(document, "product-inspect-control-panel");
    if (panel == nullptr)
        return;
    const auto find = [panel](const char* id) { return findChildElementById(panel, id); };
    auto elements = std::make_unique<Elements>(Elements{.panel = panel,
                                                        .sizeLabel = find("size-label"),
                                                        .numFilesLabel = find("num-files-label"),
                                                        .buyButton = find("buy-btn"),
                                                        .storeButton = find("store-btn"),
                                                        .installedLabel = find("installed-label"),
                                                        .installedIcon = find("installed-icon"),
                                                        .progress = find("progress"),
                                                        .progressLabel = find("progress-label"),
                                                        .progressSizeLabel = find("progress-label-size"),
                                                        .progressSpeedLabel = find("progress-speed-label"),
                                                        .importLabel = find("import-label")});
    // The document always has them; a panel missing one would write through null.
    QUARN_CHECK(elements->complete());
    if (elements->complete())
        m_elements = std::move(elements);
}

ProductInspectControlPanel::~ProductInspectControlPanel() = default;

void ProductInspectControlPanel::setup(velk::model::ProductId productId)
{
    if (m_productId == productId)
        return;
    m_productId.reset();
    m_subscriber.unsubscribeAll();
    m_productId = productId;
    refresh();
    const auto refreshFor = [this](velk::model::ProductId eventProduct) {
        if (m_productId && *m_productId == eventProduct)
            refresh();
    };
    m_subscriber.subscribe<velk::model::events::ProductImportProgressUpdate>(
        [refreshFor](const auto& event) { refreshFor(event.productId); });
    m_subscriber.subscribe<velk::model::events::ProductTaskChanged>(
        [refreshFor](const auto& event) { refreshFor(event.productId); });
}

void ProductInspectControlPanel::clear()
{
    m_productId.reset();
    m_subscriber.unsubscribeAll();
}

void ProductInspectControlPanel::refresh()
{
    if (!m_elements || !m_productId)
        return;
    const velk::model::ProductData* product = m_source->getProduct(*m_productId);
    if (product == nullptr)
        return;
    const auto importState = m_source->getImportState(*m_productId);
    const auto task = m_source->getProductTaskInfo(*m_productId);
    m_elements->panel->SetClass("no-separator", task.has_value());
    updateProgress(importState, task);
    updateInformation(*product, importState.has_value() || task.has_value());
}

void ProductInspectControlPanel::updateProgress(const std::optional<ImportState>& importState,
                                                const std::optional<velk::model::ProductTaskInfo>& task)
{
    Elements& e = *m_elements;
    if (!importState && !task) {
        hide(e.progress);
        hide(e.progressLabel);
        hide(e.importLabel);
        return;
    }
    if (task && (task->type == ProductTaskType::kScanning || task->type == ProductTaskType::kRemoving)) {
        const bool running = task->phase == 1;
        show(e.progress);
        e.progress->SetAttribute("value", 0.0);
        e.progress->SetClass("waiting", !running);
        e.progress->SetClass("endless", running);
        setStateClasses(e.progress, State::kCancel);
        show(e.importLabel);
        const bool scanning = task->type == ProductTaskType::kScanning;
        e.importLabel->SetInnerText(scanning ? (running ? "Scanning" : "Waiting for scan")
                                             : (running ? "Removing" : "Waiting for removal"));
        setStateClasses(e.importLabel, State::kCancel);
        hide(e.progressLabel);
    }
    if (!importState)
        return;

    // The import's row, which wins over a task's.
    struct Row {
        State state;
        std::string_view text;
        bool zeroValue;
        bool waiting;
        bool speedVisible;
        bool speedText;
    };
    const Row row = [&]() -> Row {
        if (importState->isCancelled)
            return {State::kCancel, "Cancelling", false, false, false, false};
        switch (importState->phase) {
        case ImportState::Phase::kWaiting:
            return {State::kQueue, "In Queue", true, true, false, true};
        case ImportState::Phase::kPaused:
            return {State::kPause, "Paused", false, false, false, true};
        case ImportState::Phase::kInstalling:
            return {State::kInstall, "Installing", false, false, true, false};
        case ImportState::Phase::kDownloading:
        case ImportState::Phase::kDownloadingAndInstalling:
            break;
        }
        return {State::kDownloading, "Downloading", false, false, true, true};
    }();
    show(e.progress);
    e.progress->SetAttribute("value", row.zeroValue ? 0.0 : importState->progress);
    e.progress->SetClass("waiting", row.waiting);
    e.progress->SetClass("endless", false);
    setStateClasses(e.progress, row.state);
    show(e.importLabel);
    e.importLabel->SetInnerText(row.text);
    setStateClasses(e.importLabel, row.state);
    show(e.progressLabel);
    setStateClasses(e.progressLabel, row.state);
    e.progressSpeedLabel->SetProperty("visibility", row.speedVisible ? "visible" : "hidden");
    e.progressSizeLabel->SetInnerText(text::formatBytesOfTotal(*importState));
    e.progressSpeedLabel->SetInnerText(
        row.speedText ? fmt::format("({})", text::formatTransferRate(importState->bytesPerSecond)) : "");
}

void ProductInspectControlPanel::updateInformation(const velk::model::ProductData& product, bool busy)
{
    Elements& e = *m_elements;
    if (busy) {
        for (Rml::Element* element :
             {e.buyButton, e.storeButton, e.installedLabel, e.installedIcon, e.sizeLabel, e.numFilesLabel})
            hide(element);
        return;
    }
    const bool onDisk = product.install.exists != ProductExists::kMissing;
    setVisible(e.buyButton, !product.isOwned);
    setVisible(e.storeButton, product.isOwned && !onDisk);
    setVisible(e.installedLabel, product.isOwned && onDisk);
    setVisible(e.installedIcon, product.isOwned && onDisk);
    show(e.sizeLabel);
    e.sizeLabel->SetInnerText(text::formatBytes(velk::model::Bytes{product.totalExtractedSize.value_or(0)}, 1));
    show(e.numFilesLabel);
    if (product.totalAssets.value_or(0) > 0)
        e.numFilesLabel->SetInnerText(fmt::format("{} files", *product.totalAssets));
    else
        e.numFilesLabel->SetInnerText(
            fmt::format("V{}", velk::model::details::formatVersion(product.install.version.value_or(product.targetVersion))));
}

} // namespace velk::util::rml
