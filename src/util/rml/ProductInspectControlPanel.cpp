/*
 * Ties the fixed elements of one product's action corner to the product service, in both
 * directions. The constructor finds the elements once and attaches the button listeners; setup
 * then picks the product and subscribes to its events. On a refresh, product, import state and
 * task are read, turned into a footer and written out by updateProgress and updateInformation.
 * Clicks go the other way, through the shared actions object, and the listeners write no element
 * themselves. While m_elements or m_productId is empty, refresh does nothing.
 */
#include "util/rml/ProductInspectControlPanel.h"

#include "debug/Log.h"
#include "model/ProductsService.h"
#include "model/events/Events.h"
#include "util/model/ControllerContext.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/ProductCardService.h"
#include "util/rml/ProductInspectSource.h"

#include <Rml/Element.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace velk::util::rml {
namespace {

// Each class is written on or off, so the previous state's class goes in the same call and at most
// one of the four remains. With kPause, "pause" is set and the other three are removed.
void setStateClasses(Rml::Element* element, FooterState state)
{
    element->SetClass("queue", state == FooterState::kQueue);
    element->SetClass("install", state == FooterState::kInstall);
    element->SetClass("cancel", state == FooterState::kCancel);
    element->SetClass("pause", state == FooterState::kPause);
}

void show(Rml::Element* element) { element->SetProperty("display", "block"); }
void hide(Rml::Element* element) { element->SetProperty("display", "none"); }

/** Flex for an element that lays out its children in a direction of its own, else block. */
void setVisible(Rml::Element* element, bool visible)
{
    // GetLocalProperty ignores inherited and default values: it gives null unless the element
    // itself or a style rule matching it sets flex-direction. A plain show would turn such a row
    // or column into block layout.
    if (!visible)
        hide(element);
    else if (element->GetLocalProperty("flex-direction") != nullptr)
        element->SetProperty("display", "flex");
    else
        show(element);
}

} // namespace

// Borrowed pointers into the document; nothing here frees them. An instance reaches m_elements
// only after complete() held, so the methods dereference them without null checks.
struct ProductInspectControlPanel::Elements {
    Rml::Element* panel = nullptr;
    Rml::Element* sizeLabel = nullptr;
    Rml::Element* numFilesLabel = nullptr;
    Rml::Element* buyButton = nullptr;
    Rml::Element* downloadButton = nullptr;
    Rml::Element* repairButton = nullptr;
    Rml::Element* updateButton = nullptr;
    Rml::Element* updateVersionLabel = nullptr;
    Rml::Element* installedLabel = nullptr;
    Rml::Element* installedIcon = nullptr;
    Rml::Element* pauseButton = nullptr;
    Rml::Element* resumeButton = nullptr;
    Rml::Element* separator = nullptr;
    Rml::Element* cancelButton = nullptr;
    Rml::Element* progress = nullptr;
    Rml::Element* progressLabel = nullptr;
    Rml::Element* progressSizeLabel = nullptr;
    Rml::Element* progressSpeedLabel = nullptr;
    Rml::Element* importLabel = nullptr;

    // Leaves out panel, which the constructor tests before it builds the struct. A pointer added
    // to the struct must be added to this array too, or its absence goes unnoticed until it is
    // written through.
    [[nodiscard]] bool complete() const
    {
        const std::array all{sizeLabel,      numFilesLabel,      buyButton,    downloadButton, repairButton,
                             updateButton,   updateVersionLabel, installedLabel, installedIcon, pauseButton,
                             resumeButton,   separator,          cancelButton, progress,       progressLabel,
                             progressSizeLabel, progressSpeedLabel, importLabel};
        return std::ranges::all_of(all, [](const Rml::Element* element) { return element != nullptr; });
    }
};

ProductInspectControlPanel::ProductInspectControlPanel(gsl::not_null<model::ControllerContext*> controller,
                                                       gsl::not_null<Rml::Element*> document,
                                                       std::unique_ptr<ProductInspectSource> source,
                                                       std::shared_ptr<ProductCardService> actions)
    : m_controller(controller)
    , m_source(std::move(source))
    , m_actions(actions ? std::move(actions) : makeProductCardService(controller))
    , m_document(document)
    , m_subscriber(controller->getEventBroadcaster())
{
    // The early returns below leave m_elements null, so no listener is attached and refresh does
    // nothing. That also covers a missing source: m_source is dereferenced only in refresh, after
    // the m_elements test.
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
                                                        .downloadButton = find("download-btn"),
                                                        .repairButton = find("repair-btn"),
                                                        .updateButton = find("update-btn"),
                                                        .updateVersionLabel = find("update-version-label"),
                                                        .installedLabel = find("installed-label"),
                                                        .installedIcon = find("installed-icon"),
                                                        .pauseButton = find("pause-btn"),
                                                        .resumeButton = find("resume-btn"),
                                                        .separator = find("small-action-separator"),
                                                        .cancelButton = find("cancel-btn"),
                                                        .progress = find("progress"),
                                                        .progressLabel = find("progress-label"),
                                                        .progressSizeLabel = find("progress-label-size"),
                                                        .progressSpeedLabel = find("progress-speed-label"),
                                                        .importLabel = find("import-label")});
    // The document always has them; a panel missing one would write through null.
    QUARN_CHECK(elements->complete());
    if (!elements->complete())
        return;
    m_elements = std::move(elements);
    registerEvents();
}

// Defined here because deleting through the unique_ptr needs the complete Elements type, which the
// header only declares.
ProductInspectControlPanel::~ProductInspectControlPanel() = default;

void ProductInspectControlPanel::registerEvents()
{
    const Elements& e = *m_elements;
    // The product is read when the click arrives, not when the listener is made, so one set of
    // listeners serves every product that setup selects. A click while none is selected is
    // dropped. The id is passed by value, so a change of m_productId during the action does not
    // affect it.
    const auto onClick = [this](Rml::Element* element, std::function<void(velk::model::ProductId)> action) {
        m_eventRegisters.push_back(EventRegister::make(element, "click", [this, action = std::move(action)](Rml::Event&) {
            if (m_productId)
                action(*m_productId);
        }));
    };
    const std::shared_ptr<ProductCardService> actions = m_actions;
    onClick(e.downloadButton,
            [actions](velk::model::ProductId id) { startDownloadAction(actions, id, model::DownloadActionType::kDownload); });
    onClick(e.repairButton,
            [actions](velk::model::ProductId id) { startDownloadAction(actions, id, model::DownloadActionType::kRepair); });
    onClick(e.updateButton,
            [actions](velk::model::ProductId id) { startDownloadAction(actions, id, model::DownloadActionType::kUpdate); });
    onClick(e.pauseButton, [actions](velk::model::ProductId id) { actions->pauseDownloadProduct(id); });
    onClick(e.resumeButton, [actions](velk::model::ProductId id) { actions->resumeDownloadProduct(id); });
    onClick(e.cancelButton, [actions](velk::model::ProductId id) { actions->cancelProductTask(id); });
}

void ProductInspectControlPanel::setup(velk::model::ProductId productId)
{
    // An empty m_productId equals no id, so the first call and a call after clear run in full. To
    // redraw the product already shown, call refresh.
    if (m_productId == productId)
        return;
    m_productId.reset();
    // Without this, each change of product would add two more handlers, and one event would
    // refresh the panel several times.
    m_subscriber.unsubscribeAll();
    m_productId = productId;
    refresh();
    // Subscriptions are by event type, not by product, so events of other products arrive too and
    // are filtered out here.
    const auto refreshFor = [this](velk::model::ProductId eventProduct) {
        if (m_productId && *m_productId == eventProduct)
            refresh();
    };
    m_subscriber.subscribe<velk::model::events::ProductImportProgressUpdate>(
        [refreshFor](const auto& event) { refreshFor(event.productId); });
    m_subscriber.subscribe<velk::model::events::ProductTaskChanged>(
        [refreshFor](const auto& event) { refreshFor(event.productId); });
}

// With the id gone, refresh returns early and clicks are dropped. The button listeners stay
// attached for the next setup.
void ProductInspectControlPanel::clear()
{
    m_productId.reset();
    m_subscriber.unsubscribeAll();
}

void ProductInspectControlPanel::refresh()
{
    if (!m_elements || !m_productId)
        return;
    // Used only within this call and never stored, since a later change of the service's data may
    // invalidate it.
    const velk::model::ProductData* product = m_source->getProduct(*m_productId);
    if (product == nullptr)
        return;
    const auto importState = m_source->getImportState(*m_productId);
    const auto task = m_source->getProductTaskInfo(*m_productId);
    // Follows the service's task alone, whereas the progress block follows footer.task, whose
    // derivation is also given the import state and the install check.
    m_elements->panel->SetClass("no-separator", task.has_value());
    // The card's own footer: the same task, action and figures.
    const ProductFooter footer = deriveProductFooter(*product, importState, task, m_source->getIgnoreFileSizeMismatch(),
                                                     m_controller->answeredRequests.contains(*m_productId),
                                                     m_source->isCheckingInstall(*m_productId));
    updateProgress(footer.task);
    updateInformation(footer);
}

void ProductInspectControlPanel::updateProgress(const std::optional<FooterTask>& task)
{
    Elements& e = *m_elements;
    // Old texts and classes stay on the hidden elements; the next call with a task writes them
    // again.
    if (!task) {
        for (Rml::Element* element : {e.progress, e.progressLabel, e.importLabel, e.pauseButton, e.resumeButton,
                                      e.separator, e.cancelButton})
            hide(element);
        return;
    }
    show(e.progress);
    e.progress->SetAttribute("value", task->value);
    e.progress->SetClass("waiting", task->waiting);
    e.progress->SetClass("endless", task->endless);
    setStateClasses(e.progress, task->state);
    show(e.importLabel);
    e.importLabel->SetInnerText(task->label);
    setStateClasses(e.importLabel, task->state);
    // The separator runs through the same loop as the buttons, so it takes its visibility and
    // state class by the same rule.
    const std::pair<Rml::Element*, bool> buttons[] = {
        {e.pauseButton, task->pause}, {e.resumeButton, task->resume}, {e.separator, task->separator}, {e.cancelButton, task->cancel}};
    for (const auto& [button, shown] : buttons) {
        setVisible(button, shown);
        setStateClasses(button, task->state);
    }
    // A task can come without figures: the bar and state label then show alone. The return also
    // guards the dereferences of amount below.
    if (!task->amount) {
        hide(e.progressLabel);
        return;
    }
    show(e.progressLabel);
    setStateClasses(e.progressLabel, task->state);
    // Uses visibility, not display, so a hidden rate keeps its room and the layout does not shift
    // when it comes and goes.
    e.progressSpeedLabel->SetProperty("visibility", task->amount->speedVisible ? "visible" : "hidden");
    e.progressSizeLabel->SetInnerText(task->amount->size);
    e.progressSpeedLabel->SetInnerText(task->amount->speed);
}

void ProductInspectControlPanel::updateInformation(const ProductFooter& footer)
{
    Elements& e = *m_elements;
    const FooterAction action = footer.action;
    // All are written on every call, so the previous action's element is hidden in the same pass.
    // Since action holds a single value, at most one of the four buttons shows: kRepair shows
    // repairButton and hides the other three, the installed label and the icon.
    setVisible(e.buyButton, action == FooterAction::kBuy);
    setVisible(e.downloadButton, action == FooterAction::kDownload);
    setVisible(e.repairButton, action == FooterAction::kRepair);
    setVisible(e.updateButton, action == FooterAction::kUpdate);
    e.updateVersionLabel->SetInnerText(footer.updateVersion);
    setVisible(e.installedLabel, action == FooterAction::kInstalled);
    setVisible(e.installedIcon, action == FooterAction::kInstalled);
    // The figures stay while a task runs, as on a card's row.
    show(e.sizeLabel);
    e.sizeLabel->SetInnerText(footer.size);
    show(e.numFilesLabel);
    // The problem text replaces the file figure, and the "missing" class follows the same
    // optional, so text and styling agree. With files "12 files" and problems "3 missing" the
    // label reads "3 missing"; with problems empty it reads "12 files" and loses the class.
    e.numFilesLabel->SetInnerText(footer.problems.value_or(footer.files));
    e.numFilesLabel->SetClass("missing", footer.problems.has_value());
}

} // namespace velk::util::rml
