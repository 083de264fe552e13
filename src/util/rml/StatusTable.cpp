/*
 * Shows running work as a table: one main row each for server fetches, downloads, scans and
 * removals, with a sub row per item under a main row that is open. Queues and states are read
 * through a Source, which also takes the button commands. Model events call the refresh methods; a
 * change of queue discards a main row's sub rows and clones new ones from a prototype, while
 * progress events only rewrite bars, texts and buttons in place. An expander click flips the open
 * flag and posts the refresh to run outside the engine's update. A separate posted pass empties
 * sub rows that are scrolled out of view.
 */
#include "util/rml/StatusTable.h"

#include "debug/Log.h"
#include "model/ProductData.h"
#include "model/ProductsService.h"
#include "model/details/service/CoreService.h"
#include "model/events/Events.h"
#include "util/model/ControllerContext.h"
#include "util/rml/ElementLookup.h"
#include "util/rml/ViewSource.h"
#include "util/rml/Visibility.h"
#include "util/text/Formatters.h"

#include <Rml/Context.h>
#include <Rml/Element.h>
#include <Rml/ElementDocument.h>
#include <Rml/EventIds.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace velk::util::rml {
namespace {

namespace events = velk::model::events;
using velk::model::ImportState;
using velk::model::ProductId;
using velk::model::ProductTaskType;
using Phase = velk::model::ImportState::Phase;
using StatusStyle = StatusTable::StatusStyle;

/** Tables narrower than this (in dp) collapse their pending column. */
constexpr float kPendingCollapseWidth = 840.f;

// The conversion to not_null is the check: a template that lacks the id breaks the contract here,
// when the row is built, and not at some later use of the pointer.
gsl::not_null<Rml::Element*> required(Rml::Element* root, const char* id)
{
    return findChildElementById(root, id);
}

// Each class is set or removed on every call, so at most one of the three remains whatever the
// element carried before. kNone removes them all.
void applyStyle(Rml::Element& element, StatusStyle style)
{
    element.SetClass("download", style == StatusStyle::kDownload);
    element.SetClass("install", style == StatusStyle::kInstall);
    element.SetClass("cancel", style == StatusStyle::kCancel);
}

// Waiting, paused and unlisted phases have no style of their own. kCancel cannot come from here,
// since cancelling is a flag beside the phase; callers must test isCancelled themselves.
StatusStyle styleOfPhase(Phase phase)
{
    switch (phase) {
    case Phase::kDownloading:
    case Phase::kDownloadingAndInstalling:
        return StatusStyle::kDownload;
    case Phase::kInstalling:
        return StatusStyle::kInstall;
    default:
        return StatusStyle::kNone;
    }
}

// Display "none" takes the element out of the layout, unlike the "visibility" that
// SubStatusRow::setShown uses, which keeps the row's place.
void setDisplayed(Rml::Element& element, bool displayed)
{
    element.SetProperty("display", displayed ? "block" : "none");
}

/** The bar value and texts of an import, as one row of the progress table. */
struct ImportProgress {
    // Goes into the bar's "value" attribute. It is 0.0 for a waiting import even if state.progress
    // is higher, so the sub row reads state.progress instead.
    double value = 0.0;
    std::string label;
    StatusStyle style = StatusStyle::kNone;
    // The transfer rate in brackets, filled just for the downloading and installing phases; empty
    // while waiting, paused or cancelling.
    std::string subLabel;
};

/** Nothing for a rate not measured yet (a download that waits or has just begun). */
std::string rateText(std::optional<velk::model::BytesPerSecond> rate)
{
    return rate ? fmt::format("({})", text::formatTransferRate(*rate)) : std::string();
}

/** Nothing for a phase the table does not know. */
std::optional<ImportProgress> importProgress(const ImportState& state)
{
    // Tested before the phase because a cancelled import still carries one: phase kDownloading
    // with progress 0.4 and isCancelled set gives 0.4, "Cancelling" and the cancel style, not the
    // download style.
    if (state.isCancelled)
        return ImportProgress{state.progress, "Cancelling", StatusStyle::kCancel, {}};
    switch (state.phase) {
    case Phase::kWaiting:
        return ImportProgress{0.0, text::formatBytesOfTotal(state), StatusStyle::kNone, {}};
    case Phase::kPaused:
        return ImportProgress{state.progress, text::formatBytesOfTotal(state), StatusStyle::kNone, {}};
    case Phase::kDownloading:
    case Phase::kDownloadingAndInstalling:
    case Phase::kInstalling:
        return ImportProgress{state.progress, text::formatBytesOfTotal(state), styleOfPhase(state.phase),
                              rateText(state.bytesPerSecond)};
    }
    // Callers leave the bar and texts as they were when nothing is returned.
    return std::nullopt;
}

/** Whether any product of the queue has a task of the type that is not being cancelled. */
bool hasCancellableTask(const StatusTable::Source& source, const std::vector<ProductId>& queue, ProductTaskType type)
{
    // A product without task info does not count, nor does one whose task has another type. With A
    // cancelling and B still downloading the result is true; once B is cancelling too it turns
    // false and the button that depends on it is hidden. An empty queue gives false.
    return std::ranges::any_of(queue, [&](ProductId id) {
        const auto info = source.getProductTaskInfo(id);
        return info && info->type == type && !info->isCanceling;
    });
}

// Forwards each question and command of the table to the products service, so that the rows depend
// on the Source interface alone. Nothing is cached: every call reads the service's present state.
class ServiceSource final : public StatusTable::Source {
public:
    explicit ServiceSource(gsl::not_null<velk::model::ProductsService*> service) : m_service(service) {}

    std::vector<ProductId> getDownloadQueue() const override { return m_service->getDownloadQueue(); }
    std::vector<ProductId> getFindQueue() const override { return m_service->getFindQueue(); }
    std::vector<ProductId> getRemoveQueue() const override { return m_service->getRemoveQueue(); }
    std::optional<ProductId> getCurrentDownload() const override { return m_service->getCurrentDownload(); }
    const velk::model::ProductData* getProduct(ProductId id) const override { return m_service->getProduct(id); }
    std::optional<ImportState> getImportState(ProductId id) const override { return m_service->getImportState(id); }
    std::optional<velk::model::ProductTaskInfo> getProductTaskInfo(ProductId id) const override
    {
        return m_service->getProductTaskInfo(id);
    }
    bool canPauseDownloadProduct(ProductId id) const override
    {
        // Whether a product can be paused or resumed is asked of the core service, while the pause
        // and resume commands themselves go to the products service.
        return m_service->getCoreService().canPauseDownloadProduct(id);
    }
    bool canResumeDownloadProduct(ProductId id) const override
    {
        return m_service->getCoreService().canResumeDownloadProduct(id);
    }
    bool isFetchingAllProductsBaseline() const override { return m_service->isRefreshingAllProducts(); }
    std::vector<ProductId> getServerFetchProducts() const override { return m_service->getFetchingContentsProductIds(); }

    void cancelAllDownloads() override { m_service->cancelAllDownloads(); }
    void pauseAllDownloads() override { m_service->pauseAllDownloads(); }
    void resumeAllDownloads() override { m_service->resumeAllDownloads(); }
    void cancelAllScans() override { m_service->cancelAllScans(); }
    void cancelAllRemoves() override { m_service->cancelAllRemoves(); }
    void cancelProductTask(ProductId id) override { m_service->cancelProductTask(id); }
    void pauseDownloadProduct(ProductId id) override { m_service->pauseDownloadProduct(id); }
    // The service returns a result here that the interface has no place for, so it is dropped on
    // purpose.
    void resumeDownloadProduct(ProductId id) override { (void)m_service->resumeDownloadProduct(id); }

private:
    // Not owned; the service has to outlive this source and thus the table that holds it.
    gsl::not_null<velk::model::ProductsService*> m_service;
};

} // namespace

// The table's constructor hands this function to sourceOrService as the way to build a source from
// the service. The returned source keeps a plain pointer to the service.
std::unique_ptr<StatusTable::Source> StatusTable::makeServiceSource(gsl::not_null<velk::model::ProductsService*> service)
{
    return std::make_unique<ServiceSource>(service);
}

// Main rows ---------------------------------------------------------------------------------------

class StatusTable::MainStatusRow {
public:
    // Looks up the row's elements, then puts them in the state of an idle, closed row, since the
    // template's own classes and styles are not relied on. The click handler captures this, so the
    // object must stay at its address; the table holds it through a unique_ptr.
    MainStatusRow(gsl::not_null<Rml::Element*> row, std::function<void()> updateCallback)
        : m_row(row)
        , m_updateCallback(std::move(updateCallback))
        , m_marker(required(row, "status-marker"))
        , m_label(required(row, "status-label"))
        , m_progress(required(row, "status-progress"))
        , m_progressLabelCell(required(row, "status-progress-label-cell"))
        , m_progressLabel(required(row, "status-progress-label"))
        , m_progressSubLabel(required(row, "status-progress-sub-label"))
        , m_pendingLabel(required(row, "pending-label"))
        , m_pauseButton(required(row, "pause-btn"))
        , m_resumeButton(required(row, "resume-btn"))
        , m_cancelButton(required(row, "cancel-btn"))
        , m_separator(required(row, "small-action-separator"))
        , m_expanding(required(row, "status-expanding"))
    {
        QUARN_CHECK(m_updateCallback != nullptr);
        setBottomSeparator(true);
        setEndless(true);
        setActive(false);
        setProgressVisible(false);
        setWaiting(false);
        clearPending();
        setExpandVisible(false);
        setOpen(false);
        setActionsStyle(StatusStyle::kNone);
        setCancelVisible(false);
        setPauseResumeVisible(false, false);
        // The flag flips before the callback runs, because the refresh it leads to reads isOpen()
        // to decide whether sub rows are built.
        addEventRegister(m_registers, m_expanding, Rml::EventId::Click, [this] {
            setOpen(!m_open);
            if (m_updateCallback)
                m_updateCallback();
        });
    }

    [[nodiscard]] gsl::not_null<Rml::Element*> element() const noexcept { return m_row; }
    [[nodiscard]] bool isOpen() const noexcept { return m_open; }
    [[nodiscard]] Rml::Element& label() const noexcept { return *m_label; }

    void setBottomSeparator(bool shown) { m_row->SetClass("bottom-separator", shown); }
    void setEndless(bool endless) { m_progress->SetClass("endless", endless); }
    void setActive(bool active) { m_marker->SetClass("active", active); }
    void setProgressVisible(bool visible) { setDisplayed(*m_progress, visible); }
    // Entering the waiting state also resets the bar to 0.0. Leaving it does not restore a value,
    // so the caller has to set one afterwards.
    void setWaiting(bool waiting)
    {
        m_progress->SetClass("waiting", waiting);
        if (waiting)
            m_progress->SetAttribute("value", 0.0);
    }
    void setPendingCount(std::size_t count) { m_pendingLabel->SetInnerText(fmt::format("{} pending", count)); }
    void clearPending() { m_pendingLabel->SetInnerText(""); }
    void setCancelVisible(bool visible) { setDisplayed(*m_cancelButton, visible); }
    // At most one of the two buttons is shown: (true, false) gives pause, (true, true) gives
    // resume, and false as the first argument hides both along with the separator.
    void setPauseResumeVisible(bool visible, bool paused)
    {
        setDisplayed(*m_pauseButton, visible && !paused);
        setDisplayed(*m_resumeButton, visible && paused);
        setDisplayed(*m_separator, visible);
    }
    void setExpandVisible(bool visible) { setDisplayed(*m_expanding, visible); }
    // Changes just the flag and the expander's class. Sub rows appear or vanish with the next
    // refreshMainRow, so a caller must see to it that one follows.
    void setOpen(bool open)
    {
        m_open = open;
        m_expanding->SetClass("open", open);
    }
    void setActionsStyle(StatusStyle style)
    {
        for (Rml::Element* element : {m_cancelButton.get(), m_pauseButton.get(), m_resumeButton.get(), m_separator.get()})
            applyStyle(*element, style);
    }
    // An empty value hides the bar, but a value does not show it again; that is done by
    // setProgressVisible in refreshMainRow. Texts and styles are written either way, so passing
    // empty strings and kNone clears what a finished import left behind.
    void setProgress(std::optional<double> value, std::string_view label, StatusStyle style, std::string_view subLabel)
    {
        if (value)
            m_progress->SetAttribute("value", *value);
        else
            setProgressVisible(false);
        applyStyle(*m_progress, style);
        m_progressLabel->SetInnerText(std::string(label));
        m_progressSubLabel->SetInnerText(std::string(subLabel));
        applyStyle(*m_progressLabelCell, style);
        setActionsStyle(style);
    }
    void setupCancelCallback(std::function<void()> callback) { setupClick(m_cancelButton, std::move(callback)); }
    void setupPauseCallback(std::function<void()> callback) { setupClick(m_pauseButton, std::move(callback)); }
    void setupResumeCallback(std::function<void()> callback) { setupClick(m_resumeButton, std::move(callback)); }

    /** Puts a fresh copy of "status-progress" in its place, so its animation starts anew. */
    void replaceProgress()
    {
        Rml::Element* parent = m_progress->GetParentNode();
        // Read before the removal, as a removed element has no sibling any more. Null means the
        // bar was the last child, and the copy is appended instead.
        Rml::Element* next = m_progress->GetNextSibling();
        Rml::ElementPtr copy = m_progress->Clone();
        // Keeps the old bar alive until the end of the function, by which time m_progress points
        // to the copy. The row registers no listener on the bar, so none has to be moved over.
        Rml::ElementPtr old = parent->RemoveChild(m_progress);
        m_progress = next != nullptr ? parent->InsertBefore(std::move(copy), next) : parent->AppendChild(std::move(copy));
    }

private:
    void setupClick(gsl::not_null<Rml::Element*> button, std::function<void()> callback)
    {
        // Without this a second set-up would add a handler beside the first, and one click would
        // run both.
        removeEventRegisters(m_registers, button);
        addEventRegister(m_registers, button, Rml::EventId::Click, std::move(callback));
    }

    gsl::not_null<Rml::Element*> m_row;
    std::function<void()> m_updateCallback;
    EventRegisters m_registers;
    gsl::not_null<Rml::Element*> m_marker;
    gsl::not_null<Rml::Element*> m_label;
    // Changes with each replaceProgress call, so a copy of this pointer must not be kept
    // elsewhere.
    gsl::not_null<Rml::Element*> m_progress;
    gsl::not_null<Rml::Element*> m_progressLabelCell;
    gsl::not_null<Rml::Element*> m_progressLabel;
    gsl::not_null<Rml::Element*> m_progressSubLabel;
    gsl::not_null<Rml::Element*> m_pendingLabel;
    gsl::not_null<Rml::Element*> m_pauseButton;
    gsl::not_null<Rml::Element*> m_resumeButton;
    gsl::not_null<Rml::Element*> m_cancelButton;
    gsl::not_null<Rml::Element*> m_separator;
    gsl::not_null<Rml::Element*> m_expanding;
    bool m_open = false;
};

// Adds to the main row the progress of the current download and the buttons for the whole queue.
// Its own subscriptions update these between two rebuilds of the sub rows, so a progress event
// does not recreate any element.
class StatusTable::DownloadMainStatusRow : public MainStatusRow {
public:
    DownloadMainStatusRow(gsl::not_null<Rml::Element*> row, std::function<void()> updateCallback,
                          gsl::not_null<model::ControllerContext*> controller, Source& source)
        : MainStatusRow(row, std::move(updateCallback))
        , m_controller(controller)
        , m_subscriber(controller->getEventBroadcaster())
        , m_source(source)
    {
        refreshCurrentImport();
        refreshCancelAll();
        refreshPauseResume();
        m_subscriber.subscribe<events::CurrentImportChanged>([this](const auto&) { refreshCurrentImport(); });
        m_subscriber.subscribe<events::CurrentImportProgressChanged>([this](const auto&) { refreshCurrentImport(); });
        m_subscriber.subscribe<events::CanCancelAllDownloadsChanged>([this](const auto&) { refreshCancelAll(); });
        m_subscriber.subscribe<events::CanPauseOrResumeAllDownloadsChanged>(
            [this](const auto&) { refreshPauseResume(); });
        // The button handlers capture the source itself and not the row. The source is not owned
        // here and has to outlive the row.
        setupCancelCallback([&source] { source.cancelAllDownloads(); });
        setupPauseCallback([&source] { source.pauseAllDownloads(); });
        setupResumeCallback([&source] { source.resumeAllDownloads(); });
    }

    void refreshCurrentImport()
    {
        const auto id = m_source.getCurrentDownload();
        // There can be a current download without a state yet; both cases end in the empty display
        // below, with the bar hidden.
        const auto state = id ? m_source.getImportState(*id) : std::nullopt;
        if (!state) {
            setProgress(std::nullopt, "", StatusStyle::kNone, "");
            refreshActive();
            return;
        }
        // Comes before setProgress because it may overwrite the bar with 0.0; the value written
        // last is the one that stays.
        setWaiting(state->phase == Phase::kWaiting);
        if (const auto progress = importProgress(*state))
            setProgress(progress->value, progress->label, progress->style, progress->subLabel);
        refreshActive();
    }

    void refreshCancelAll()
    {
        // Tasks of other types in the download queue do not keep the button visible.
        setCancelVisible(hasCancellableTask(m_source, m_source.getDownloadQueue(), ProductTaskType::kDownloading));
    }

    void refreshPauseResume()
    {
        const auto queue = m_source.getDownloadQueue();
        const bool canPause = std::ranges::any_of(queue, [this](ProductId id) { return m_source.canPauseDownloadProduct(id); });
        const bool canResume =
            std::ranges::any_of(queue, [this](ProductId id) { return m_source.canResumeDownloadProduct(id); });
        // Resume wins in a mixed queue: if one product can be paused and another can be resumed,
        // the arguments are (true, true) and the resume button is shown. If neither is possible
        // both buttons are hidden.
        setPauseResumeVisible(canPause || canResume, canResume);
        refreshActive();
    }

    /** The marker is active while a queued download is neither paused nor stopping for a pause. */
    void refreshActive()
    {
        const auto queue = m_source.getDownloadQueue();
        setActive(std::ranges::any_of(queue, [this](ProductId id) {
            const auto state = m_source.getImportState(id);
            // A queued product without a state counts as active. With phase kDownloading and
            // isPaused set, the download is stopping for a pause and does not count, unless it is
            // also cancelled. Phase kPaused never counts, cancelled or not.
            return !state || (state->phase != Phase::kPaused && (!state->isPaused || state->isCancelled));
        }));
    }

private:
    gsl::not_null<model::ControllerContext*> m_controller;
    events::EventSubscriber m_subscriber;
    Source& m_source;
};

/** A row whose cancel-all button follows its queue's tasks: the scan and remove rows. */
class StatusTable::QueueMainStatusRow : public MainStatusRow {
public:
    using Queue = std::vector<ProductId> (Source::*)() const;

    // The last parameter is an unused tag. Template arguments of a constructor cannot be written
    // out at the call, so the event type is deduced from the object passed.
    template<typename CanCancelChanged>
    QueueMainStatusRow(gsl::not_null<Rml::Element*> row, std::function<void()> updateCallback,
                       gsl::not_null<model::ControllerContext*> controller, Source& source, Queue queue,
                       ProductTaskType taskType, void (Source::*cancelAll)(), CanCancelChanged /*event*/)
        : MainStatusRow(row, std::move(updateCallback))
        , m_controller(controller)
        , m_subscriber(controller->getEventBroadcaster())
        , m_source(source)
        , m_queue(queue)
        , m_taskType(taskType)
    {
        setPauseResumeVisible(false, false);
        refreshCancelAll();
        m_subscriber.subscribe<CanCancelChanged>([this](const auto&) { refreshCancelAll(); });
        // The member pointer is captured by value and the source by reference; the call through it
        // still reaches the override of the actual source.
        setupCancelCallback([&source, cancelAll] { (source.*cancelAll)(); });
    }

    // Reads the queue through the member pointer given at construction, so the queue and the task
    // type passed there must belong together: tasks of another type are not counted.
    void refreshCancelAll() { setCancelVisible(hasCancellableTask(m_source, (m_source.*m_queue)(), m_taskType)); }

private:
    gsl::not_null<model::ControllerContext*> m_controller;
    events::EventSubscriber m_subscriber;
    Source& m_source;
    Queue m_queue;
    ProductTaskType m_taskType;
};

// Pairs the find queue with tasks of type kScanning; all behaviour comes from the base row.
class StatusTable::ScanMainStatusRow : public QueueMainStatusRow {
public:
    ScanMainStatusRow(gsl::not_null<Rml::Element*> row, std::function<void()> updateCallback,
                      gsl::not_null<model::ControllerContext*> controller, Source& source)
        : QueueMainStatusRow(row, std::move(updateCallback), controller, source, &Source::getFindQueue,
                             ProductTaskType::kScanning, &Source::cancelAllScans, events::CanCancelAllScansChanged{})
    {
    }
};

// Pairs the remove queue with tasks of type kRemoving; all behaviour comes from the base row.
class StatusTable::RemoveMainStatusRow : public QueueMainStatusRow {
public:
    RemoveMainStatusRow(gsl::not_null<Rml::Element*> row, std::function<void()> updateCallback,
                        gsl::not_null<model::ControllerContext*> controller, Source& source)
        : QueueMainStatusRow(row, std::move(updateCallback), controller, source, &Source::getRemoveQueue,
                             ProductTaskType::kRemoving, &Source::cancelAllRemoves, events::CanCancelAllRemovesChanged{})
    {
    }
};

// Sub rows ----------------------------------------------------------------------------------------

class StatusTable::SubStatusRow {
public:
    // Fills the row once, then wires the buttons and subscriptions its task type needs. A row
    // without a task type, as the server fetch has, gets neither: it stays as filled until the
    // next refresh replaces it.
    SubStatusRow(gsl::not_null<Rml::Element*> row, const SubRowConfig& config, Source& source)
        : m_row(row)
        , m_config(config)
        , m_source(source)
        , m_subscriber(gsl::not_null(config.controller)->getEventBroadcaster())
        , m_label(required(row, "status-label"))
        , m_typeLabel(required(row, "status-type-label"))
        , m_progress(required(row, "status-progress"))
        , m_progressLabelCell(required(row, "status-progress-label-cell"))
        , m_progressLabel(required(row, "status-progress-label"))
        , m_progressSubLabel(required(row, "status-progress-sub-label"))
        , m_pauseButton(required(row, "pause-btn"))
        , m_resumeButton(required(row, "resume-btn"))
        , m_cancelButton(required(row, "cancel-btn"))
        , m_separator(required(row, "small-action-separator"))
        , m_cells{DetachableElement(required(row, "td-label")), DetachableElement(required(row, "td-progress")),
                  DetachableElement(required(row, "status-progress-label-cell")),
                  DetachableElement(required(row, "td-pending")), DetachableElement(required(row, "td-actions"))}
    {
        setBottomSeparator(false);
        // Has to run before the label is cleared below, since it is the one reader of that label.
        fillContents(config.isFirst);
        // The label may be a caller's temporary.
        m_config.label = {};

        const auto product = m_config.productId;
        const auto taskType = m_config.taskType;
        if (taskType && product) {
            removeEventRegisters(m_registers, m_cancelButton);
            // The handler holds the source and a copy of the id, so it does not depend on the row
            // or its config.
            addEventRegister(m_registers, m_cancelButton, Rml::EventId::Click,
                             [&source, id = *product] { source.cancelProductTask(id); });
        }
        if (taskType == ProductTaskType::kDownloading && product) {
            removeEventRegisters(m_registers, m_pauseButton);
            addEventRegister(m_registers, m_pauseButton, Rml::EventId::Click,
                             [&source, id = *product] { source.pauseDownloadProduct(id); });
            removeEventRegisters(m_registers, m_resumeButton);
            addEventRegister(m_registers, m_resumeButton, Rml::EventId::Click,
                             [&source, id = *product] { source.resumeDownloadProduct(id); });
            // Progress events arrive for all products; the id test keeps the row from redrawing
            // for others. Downloads follow the import state, the other task types follow the task
            // info, hence the two different events.
            m_subscriber.subscribe<events::ProductImportProgressUpdate>([this](const auto& event) {
                if (m_config.productId == event.productId)
                    refreshImport();
            });
        } else if (taskType) {
            m_subscriber.subscribe<events::ProductTaskChanged>([this](const auto& event) {
                if (m_config.productId == event.productId)
                    refreshTask();
            });
        }
    }

    [[nodiscard]] gsl::not_null<Rml::Element*> element() const noexcept { return m_row; }

    void setBottomSeparator(bool shown) { m_row->SetClass("bottom-separator", shown); }

    /** Shows the row with its cells in their first order, or hides it and takes its cells out. */
    void setShown(bool shown)
    {
        // Runs over the array in its declared order, which is what lets the cells return to their
        // first places.
        for (DetachableElement& cell : m_cells)
            cell.setAttached(shown);
        // A hidden row stays in the layout, because refreshRowsVisibility measures the position of
        // each sub row, hidden ones included, to find out when it comes back into view.
        m_row->SetProperty("visibility", shown ? "visible" : "hidden");
    }

private:
    void setEndless(bool endless) { m_progress->SetClass("endless", endless); }
    // Unlike the main row's version this also strips the bar's style. Callers therefore set it
    // first and apply the bar's value and style afterwards.
    void setWaiting(bool waiting)
    {
        m_progress->SetClass("waiting", waiting);
        if (waiting) {
            m_progress->SetAttribute("value", 0.0);
            applyStyle(*m_progress, StatusStyle::kNone);
        }
    }
    void setCancelVisible(bool visible) { setDisplayed(*m_cancelButton, visible); }
    void setPauseResumeVisible(bool visible, bool paused)
    {
        setDisplayed(*m_pauseButton, visible && !paused);
        setDisplayed(*m_resumeButton, visible && paused);
        setDisplayed(*m_separator, visible);
    }
    // Without a type the second line is hidden and the label is given the class "centered"; both
    // are reset when a type is present.
    void setTypeLabel(const std::optional<std::string>& type)
    {
        setDisplayed(*m_typeLabel, type.has_value());
        m_typeLabel->SetInnerText(type.value_or(""));
        m_label->SetClass("centered", !type.has_value());
    }
    void setProgressTexts(std::string_view label, StatusStyle style, std::string_view subLabel)
    {
        m_progressLabel->SetInnerText(std::string(label));
        m_progressSubLabel->SetInnerText(std::string(subLabel));
        applyStyle(*m_progressLabelCell, style);
    }
    void setBarValue(double value, StatusStyle style)
    {
        m_progress->SetAttribute("value", value);
        applyStyle(*m_progress, style);
    }
    void setActionsStyle(StatusStyle style)
    {
        for (Rml::Element* element : {m_cancelButton.get(), m_pauseButton.get(), m_resumeButton.get(), m_separator.get()})
            applyStyle(*element, style);
    }

    // Chooses one of three ways: a download shows its import state, another task shows its task
    // info, and a row without a task type gets the plain look at the end, with no buttons.
    void fillContents(bool isFirst)
    {
        setDisplayed(*m_progress, true);
        bool known = true;
        if (const auto id = m_config.productId) {
            // A server fetch of a product nobody knows gives id 0 and no record: an empty row.
            const velk::model::ProductData* product = m_source.getProduct(*id);
            known = product != nullptr;
            m_label->SetInnerText(known ? product->name : std::string());
            setTypeLabel(known ? product->variantName : std::nullopt);
            if (m_config.taskType == ProductTaskType::kDownloading) {
                // A download has a measured value, so the bar must not run endlessly.
                setEndless(false);
                refreshImport();
                return;
            }
            if (m_config.taskType) {
                refreshTask();
                return;
            }
        } else {
            m_label->SetInnerText(std::string(m_config.label));
            setTypeLabel(std::nullopt);
        }
        // Just the first entry of a server fetch looks busy and the rest wait. With the baseline
        // label and products 7 and 9, the label's row is endless while 7 and 9 are waiting;
        // without the label, 7 is the endless one. A first product with no record waits too.
        const bool running = isFirst && known;
        setEndless(running);
        setWaiting(!running);
        setCancelVisible(false);
        setPauseResumeVisible(false, false);
        setDisplayed(*m_separator, false);
    }

    void refreshImport()
    {
        // The id is dereferenced unchecked: fillContents calls this after testing it, and the
        // subscription is made only for rows that have one. Without a state the row keeps what it
        // shows.
        const auto state = m_source.getImportState(*m_config.productId);
        if (!state)
            return;
        // An import that waits after it has made progress does not look like one that never began.
        // At progress 0.3 the sub row is not "waiting" and its bar stays at 0.3, whereas the main
        // row shows the waiting look and 0.0 for the same state.
        setWaiting(state->phase == Phase::kWaiting && state->progress == 0.0);
        if (const auto progress = importProgress(*state)) {
            // Takes the state's progress and not progress->value, which is 0.0 for each waiting
            // import that is not cancelled.
            setBarValue(state->progress, progress->style);
            setProgressTexts(progress->label, progress->style, progress->subLabel);
        }
        // A cancelled import offers no further action, so all its buttons go; the style is still
        // set on them to match the bar.
        if (state->isCancelled) {
            setActionsStyle(StatusStyle::kCancel);
            setCancelVisible(false);
            setPauseResumeVisible(false, false);
        } else {
            setActionsStyle(styleOfPhase(state->phase));
            setCancelVisible(true);
            setPauseResumeVisible(true, state->phase == Phase::kPaused);
        }
    }

    void refreshTask()
    {
        // With no task info the row keeps its last look until a queue event rebuilds the table
        // part.
        const auto info = m_source.getProductTaskInfo(*m_config.productId);
        if (!info)
            return;
        // Phase 0 gives the waiting look and phase 1 the endless bar; with any other phase the bar
        // has neither class.
        setWaiting(info->phase == 0);
        setEndless(info->phase == 1);
        if (info->isCanceling) {
            // Follows setWaiting, which would otherwise clear the cancel style again in phase 0.
            setBarValue(0.0, StatusStyle::kCancel);
            setProgressTexts("Cancelling", StatusStyle::kCancel, "");
            setActionsStyle(StatusStyle::kCancel);
            setCancelVisible(false);
        } else {
            const velk::model::ProductData* product = m_source.getProduct(*m_config.productId);
            // An unknown product and a product without a known size both show as zero bytes.
            const std::int64_t size = product != nullptr ? product->totalExtractedSize.value_or(0) : 0;
            // These tasks report no fraction, so the value stays 0.0 and the "endless" class alone
            // marks a running one.
            setBarValue(0.0, StatusStyle::kNone);
            setProgressTexts(text::formatBytes(velk::model::Bytes{size}, 1), StatusStyle::kNone, "");
            setActionsStyle(StatusStyle::kNone);
            setCancelVisible(true);
        }
        setPauseResumeVisible(false, false);
    }

    gsl::not_null<Rml::Element*> m_row;
    // A copy of the caller's config whose label is emptied after construction; later refreshes may
    // use the product id and task type, not the label.
    SubRowConfig m_config;
    Source& m_source;
    events::EventSubscriber m_subscriber;
    EventRegisters m_registers;
    gsl::not_null<Rml::Element*> m_label;
    gsl::not_null<Rml::Element*> m_typeLabel;
    gsl::not_null<Rml::Element*> m_progress;
    gsl::not_null<Rml::Element*> m_progressLabelCell;
    gsl::not_null<Rml::Element*> m_progressLabel;
    gsl::not_null<Rml::Element*> m_progressSubLabel;
    gsl::not_null<Rml::Element*> m_pauseButton;
    gsl::not_null<Rml::Element*> m_resumeButton;
    gsl::not_null<Rml::Element*> m_cancelButton;
    gsl::not_null<Rml::Element*> m_separator;
    /** "td-label", "td-progress", "status-progress-label-cell", "td-pending", "td-actions"; they
        die before the registers that may listen on their buttons. */
    std::array<DetachableElement, 5> m_cells;
};

// The table -----------------------------------------------------------------------------------------

StatusTable::StatusTable(gsl::not_null<model::ControllerContext*> controller,
                         gsl::not_null<Rml::ElementDocument*> document, std::unique_ptr<Source> source)
    : m_controller(controller)
    , m_source(sourceOrService(std::move(source), *controller, &StatusTable::makeServiceSource))
    , m_subscriber(controller->getEventBroadcaster())
    , m_document(document)
    , m_context(document->GetContext())
{
    // Without a source there is nothing to show, so no rows are made and no event is subscribed
    // to.
    if (!m_source)
        return;
    m_table = findChildElementById(document, "status-table");
    QUARN_CHECK(m_table != nullptr);
    if (m_table == nullptr)
        return;
    // The parent is what scrolls the table. Its scroll events lead to a new visibility pass, as
    // the set of sub rows in view changes with each of them.
    m_container = m_table->GetParentNode();
    if (m_container != nullptr)
        addEventRegister(m_eventRegisters, m_container, Rml::EventId::Scroll, [this] { postRmlRefreshRowsVisibility(); });

    // Four main rows and one sub row are parsed in one go. The sub row comes last so that taking
    // it out leaves the main rows as children 0 to 3, the indexes used below.
    std::string rows;
    for (int index = 0; index < 4; ++index)
        rows += "<template src=\"status-row-contents\"></template>";
    rows += "<template src=\"status-sub-row-contents\"></template>";
    m_table->SetInnerRML(rows);
    // Any count other than five means a template did not yield exactly one element, and the
    // prototype stays null. Otherwise RemoveChild passes ownership of the sub row to the table,
    // which clones it for each entry.
    if (m_table->GetNumChildren() == 5)
        m_subRowPrototype = m_table->RemoveChild(m_table->GetLastChild());
    QUARN_CHECK(m_subRowPrototype != nullptr);
    if (m_subRowPrototype == nullptr) {
        m_table->SetInnerRML("");
        // Null marks the table as not built. closeMainRows, updatePendingCollapsed and
        // refreshRowsVisibility return early on it and so do not touch the main rows, which do not
        // exist in that case.
        m_table = nullptr;
        return;
    }

    // Turns a refresh method into a callback that posts it. An expander click arrives while the
    // engine dispatches the event, and a refresh removes and inserts elements, so it must not run
    // inside the handler.
    const auto refreshLater = [this](void (StatusTable::*refresh)()) {
        return [this, refresh] { postOutOfRml([this, refresh] { (this->*refresh)(); }); };
    };
    // A plain main row: a server fetch has no cancel, pause or resume buttons to wire.
    m_serverFetchRow = std::make_unique<MainStatusRow>(m_table->GetChild(0), refreshLater(&StatusTable::refreshServerFetchRow));
    m_downloadRow = std::make_unique<DownloadMainStatusRow>(
        m_table->GetChild(1), refreshLater(&StatusTable::refreshDownloadRow), controller, *m_source);
    m_scanRow = std::make_unique<ScanMainStatusRow>(m_table->GetChild(2), refreshLater(&StatusTable::refreshScanRow),
                                                    controller, *m_source);
    m_removeRow = std::make_unique<RemoveMainStatusRow>(
        m_table->GetChild(3), refreshLater(&StatusTable::refreshRemoveRow), controller, *m_source);

    m_serverFetchRow->label().SetInnerText("Fetching Server Data");
    m_downloadRow->label().SetInnerText("Downloading");
    m_scanRow->label().SetInnerText("Scanning");
    m_removeRow->label().SetInnerText("Removing");
    // Undoes the endless bar that the base row's constructor sets, because the current import
    // provides a real value.
    m_downloadRow->setEndless(false);

    // Shows the work that was already under way when the table is built; the subscriptions below
    // report later changes only.
    refreshServerFetchRow();
    refreshDownloadRow();
    refreshScanRow();
    refreshRemoveRow();

    m_subscriber.subscribe<events::IsFetchingFromServerChanged>([this](const auto&) { refreshServerFetchRow(); });
    m_subscriber.subscribe<events::ServerFetchTypesChanged>([this](const auto&) { refreshServerFetchRow(); });
    m_subscriber.subscribe<events::DownloadQueueChanged>([this](const auto&) { refreshDownloadRow(); });
    // The download row listens to this event as well, but only updates texts and value. The full
    // refresh is needed to show the bar again after a moment without a current import had hidden
    // it.
    m_subscriber.subscribe<events::CurrentImportChanged>([this](const auto&) { refreshDownloadRow(); });
    m_subscriber.subscribe<events::FindQueueChanged>([this](const auto&) { refreshScanRow(); });
    m_subscriber.subscribe<events::ProductScanStart>([this](const auto&) { refreshScanRow(); });
    m_subscriber.subscribe<events::RemoveQueueChanged>([this](const auto&) { refreshRemoveRow(); });
    m_subscriber.subscribe<events::ProductRemoveStart>([this](const auto&) { refreshRemoveRow(); });
}

// Sub rows first (their cells' registers go with them), then the main rows, the prototype, the
// table's registers and the subscriptions: the members' reverse order.
StatusTable::~StatusTable() = default;

template<typename Work>
void StatusTable::postOutOfRml(Work work)
{
    // A document set up again replaces the table while the binder lives: the table's own liveness
    // is checked as well as the binder.
    m_controller->addOutOfRmlUpdateCallback(
        [alive = m_liveness.watch(), work = std::move(work)](gsl::not_null<model::ControllerContext*> controller) {
            // Work that comes too late is dropped, not kept for another try. The work holds a
            // plain pointer to the table, so it must not be called once the table is gone.
            if (alive.isAlive() && controller->hasProductsServiceDataBinder())
                work();
        });
}

// The flags change at once, but the sub rows stay in the document until the posted refreshes run.
// One posted piece of work covers all four rows.
void StatusTable::closeMainRows()
{
    if (m_table == nullptr)
        return;
    m_serverFetchRow->setOpen(false);
    m_downloadRow->setOpen(false);
    m_scanRow->setOpen(false);
    m_removeRow->setOpen(false);
    postOutOfRml([this] {
        refreshServerFetchRow();
        refreshDownloadRow();
        refreshScanRow();
        refreshRemoveRow();
    });
}

void StatusTable::updatePendingCollapsed()
{
    if (m_table == nullptr)
        return;
    const Rml::Context* context = m_table->GetContext();
    const float ratio = context != nullptr ? context->GetDensityIndependentPixelRatio() : 0.f;
    const float width = m_table->GetBox().GetSize().x;
    // The width is in pixels and the limit in dp: 1200 pixels at a ratio of 1.5 are 800 dp and
    // collapse the column, at a ratio of 1 they are 1200 dp and do not. A table not laid out yet
    // has width 0 and is left uncollapsed, and the test of the ratio prevents a division by zero.
    const bool collapsed = ratio > 0.f && width != 0.f && width / ratio < kPendingCollapseWidth;
    m_table->SetClass("pending-collapsed", collapsed);
    // Collapsing a column can change the rows' heights, and with them which rows are in view.
    postRmlRefreshRowsVisibility();
}

// Gives the element before which a main row's sub rows are inserted, so that they land directly
// below their own row. The remove row is the last one and gives null, which addSubRow takes as
// "append". The order here must match that of the children in the constructor.
Rml::Element* StatusTable::nextMainRowElement(const MainStatusRow& row) const
{
    if (&row == m_serverFetchRow.get())
        return m_downloadRow->element();
    if (&row == m_downloadRow.get())
        return m_scanRow->element();
    if (&row == m_scanRow.get())
        return m_removeRow->element();
    return nullptr;
}

void StatusTable::refreshMainRow(MainStatusRow& row, SubRows& subRows, const std::optional<std::string>& label,
                                 const std::vector<ProductId>& products, std::optional<ProductTaskType> taskType)
{
    // A label alone is enough to make the row busy, as in a fetch of the baseline with no single
    // products.
    const bool has = label.has_value() || !products.empty();
    row.setActive(has);
    row.setProgressVisible(has);
    row.setExpandVisible(has);

    // The rows' elements go first; each sub row's held cells then die before its registers.
    const bool hadSubRows = !subRows.empty();
    // The old sub rows are always discarded, even if the queue is unchanged; nothing may hold on
    // to a sub row or its element across a refresh.
    for (const auto& subRow : subRows)
        m_table->RemoveChild(subRow->element());
    subRows.clear();

    // The label counts as an entry: the baseline and two products give "3 pending".
    const std::size_t pending = products.size() + (label ? 1 : 0);
    if (has && row.isOpen()) {
        // The line below the group moves from the main row to its last sub row, which gets it
        // further down.
        row.setBottomSeparator(false);
        // The new sub rows start their animations from the beginning, so the main bar is restarted
        // together with them.
        row.replaceProgress();
        // The same element serves for the whole group: inserting 7 and then 9 before it yields
        // main row, 7, 9, next main row, which is the queue's order.
        Rml::Element* next = nextMainRowElement(row);
        if (label)
            addSubRow(next, {.controller = m_controller, .productId = std::nullopt, .taskType = std::nullopt,
                             .label = *label, .isFirst = true},
                      subRows);
        for (const ProductId product : products)
            addSubRow(next, {.controller = m_controller, .productId = product, .taskType = taskType, .label = {},
                             .isFirst = subRows.empty()},
                      subRows);
        row.setPendingCount(pending);
        // The list cannot be empty here, since has guarantees a label or at least one product.
        subRows.back()->setBottomSeparator(true);
        // The boxes of the rows just inserted are not laid out yet, so their visibility is decided
        // in a later callback.
        postRmlRefreshRowsVisibility();
        return;
    }
    row.setBottomSeparator(true);
    if (has)
        row.setPendingCount(pending);
    else
        row.clearPending();
    // Removing rows moves those below upwards, perhaps into view with their cells still taken out.
    if (hadSubRows)
        postRmlRefreshRowsVisibility();
}

// The returned reference survives further additions, as the list stores pointers to the rows, but
// ends with the next refresh of the same main row.
StatusTable::SubStatusRow& StatusTable::addSubRow(Rml::Element* next, const SubRowConfig& config, SubRows& subRows)
{
    Rml::ElementPtr clone = m_subRowPrototype->Clone();
    gsl::not_null<Rml::Element*> element =
        next != nullptr ? m_table->InsertBefore(std::move(clone), next) : m_table->AppendChild(std::move(clone));
    return *subRows.emplace_back(std::make_unique<SubStatusRow>(element, config, *m_source));
}

void StatusTable::refreshServerFetchRow()
{
    const std::optional<std::string> label =
        m_source->isFetchingAllProductsBaseline() ? std::optional<std::string>("All Products Baseline") : std::nullopt;
    // No task type is passed, so the sub rows get no buttons and no subscriptions.
    refreshMainRow(*m_serverFetchRow, m_serverFetchSubRows, label, m_source->getServerFetchProducts(), std::nullopt);
}

void StatusTable::refreshDownloadRow()
{
    refreshMainRow(*m_downloadRow, m_downloadSubRows, std::nullopt, m_source->getDownloadQueue(),
                   ProductTaskType::kDownloading);
    // Must follow refreshMainRow, which marks the row active and shows the bar for any non-empty
    // queue. This call then corrects both: a queue of paused downloads is not active, and without
    // a current import the bar is hidden.
    m_downloadRow->refreshCurrentImport();
}

void StatusTable::refreshScanRow()
{
    refreshMainRow(*m_scanRow, m_scanSubRows, std::nullopt, m_source->getFindQueue(), ProductTaskType::kScanning);
}

void StatusTable::refreshRemoveRow()
{
    refreshMainRow(*m_removeRow, m_removeSubRows, std::nullopt, m_source->getRemoveQueue(), ProductTaskType::kRemoving);
}

void StatusTable::postRmlRefreshRowsVisibility()
{
    // Several posts before the next update cost one pass: three scroll events queue three
    // callbacks, the first clears the flag and the other two return at once.
    m_visibilityRefreshPending = true;
    m_controller->addRmlUpdateCallback(
        [this, alive = m_liveness.watch()](gsl::not_null<model::ControllerContext*> controller) {
            if (alive.isAlive() && controller->hasProductsServiceDataBinder())
                refreshRowsVisibility();
        });
    // Asks the engine for an update without delay, so that the callback does not wait for some
    // other change to cause one.
    if (m_context != nullptr)
        m_context->RequestNextUpdate(0);
}

// Decides for each sub row whether it overlaps the visible part of the scrolling container, and
// takes the cells out of those that do not. Main rows are left alone. It relies on finished
// layout, so it is to be reached through postRmlRefreshRowsVisibility.
void StatusTable::refreshRowsVisibility()
{
    if (m_table == nullptr || !m_visibilityRefreshPending)
        return;
    m_visibilityRefreshPending = false;

    Rml::Element* container = m_container;
    const auto overflow = container != nullptr ? container->GetComputedValues().overflow_y() : Rml::Style::Overflow::Visible;
    // Without a container the overflow is Visible, so the test ends before the pointer is used. If
    // the content fits or the container does not scroll, every sub row is shown.
    const bool scrolls = (overflow == Rml::Style::Overflow::Auto || overflow == Rml::Style::Overflow::Scroll) &&
                         container->GetScrollHeight() > container->GetClientHeight();
    // The view and the rows are both measured in absolute offsets, which already include
    // scrolling. A container at 100 with a client height of 400 spans 100 to 500; a row at 520
    // with height 30 lies below it and one at 480 still overlaps.
    const float top = scrolls ? container->GetAbsoluteOffset(Rml::BoxArea::Border).y : 0.f;
    const float bottom = scrolls ? top + container->GetClientHeight() : 0.f;
    for (SubRows* list : {&m_serverFetchSubRows, &m_downloadSubRows, &m_scanSubRows, &m_removeSubRows}) {
        for (const auto& subRow : *list) {
            Rml::Element* row = subRow->element();
            subRow->setShown(!scrolls || overlapsView(row->GetAbsoluteOffset(Rml::BoxArea::Border).y,
                                                      row->GetBox().GetSize(Rml::BoxArea::Border).y, top, bottom));
        }
    }
    // Cells put back or taken out change the layout, which calls for another update to show it.
    if (m_context != nullptr)
        m_context->RequestNextUpdate(0);
}

} // namespace velk::util::rml
