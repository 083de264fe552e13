/*
 * Keeps one entry per product being imported, made of its state and a cancel flag, and hands the
 * work to a processor that reports back through this controller. import and resume register a
 * waiting entry and then queue a run; the run moves the entry through its phases and finally calls
 * eraseImportData, which removes it or leaves it paused. State changes are made under m_mutex,
 * while the callbacks get a copy of the state after it is released. Entries and callback rounds in
 * flight together decide whether the controller is idle, which destruction and callback
 * replacement wait for. The processor itself is guarded by no lock.
 */
#include "model/details/ImportController.h"

#include "debug/Log.h"
#include "model/details/ImportProcessor.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace velk::model::details {

namespace {

constexpr std::int64_t kMinConcurrentImports = 1;
constexpr std::int64_t kMaxConcurrentImports = 128;

std::int64_t initialConcurrentImports(const std::optional<std::int64_t>& requested)
{
    // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into 1. A
    // requested 500 becomes 128.
    const auto count = requested.value_or(static_cast<std::int64_t>(std::thread::hardware_concurrency()));
    return std::clamp(count, kMinConcurrentImports, kMaxConcurrentImports);
}

} // namespace

/** Marks one round of state callbacks as running, so that waitUntilIdle (and with it the callback
    setters and destruction) and callWhenIdle wait for it. Constructed with m_mutex held, in the same
    critical section as the state change it reports; destroyed after the callbacks returned, when
    it calls the callWhenIdle callbacks if the controller is idle then. Every change that removes an
    entry goes with one, so the last one to end sees the controller idle. */
class ImportController::NotificationScope {
public:
    explicit NotificationScope(ImportController& controller) : m_controller(controller)
    {
        // Counted before the caller releases m_mutex, so a waiter cannot see the table empty while
        // the callbacks for the last removal are still to come.
        ++m_controller.m_notificationsInFlight;
    }

    ~NotificationScope()
    {
        // The idle callbacks are moved to this local list so that they run without the mutex and
        // each runs once. After the lock is released nothing here touches the controller, because
        // a destructor waiting for idleness may already be going on.
        std::vector<std::function<void()>> idleCallbacks;
        {
            const std::lock_guard lock(m_controller.m_mutex);
            --m_controller.m_notificationsInFlight;
            // Notified with the mutex still held: a waiter cannot return, and so cannot destroy
            // the condition, before this call is done.
            m_controller.m_condition.notify_all();
            if (m_controller.isIdle())
                idleCallbacks.swap(m_controller.m_idleCallbacks);
        }
        for (auto& callback : idleCallbacks)
            callback();
    }

    NotificationScope(const NotificationScope&) = delete;
    NotificationScope& operator=(const NotificationScope&) = delete;

private:
    ImportController& m_controller;
};

/** The flow and the processor that runs it. Used from the controller's owning thread only. */
struct ImportController::PImpl {
    TransferRateMeter::Now now; // the clock of every processor's rate meters
    std::int64_t numConcurrentImports = 0;
    ImportFlow flow = ImportFlow::kSequential;
    std::unique_ptr<Processor> processor;

    // Switches the processor, or does nothing if the change makes no difference. In sequential
    // flow a count going from 4 to 8 returns early and leaves the 4 here; the controller keeps the
    // 8 and passes it with the next change of flow.
    void setFlow(ImportFlow newFlow, std::int64_t numConcurrentImports)
    {
        QUARN_CHECK(numConcurrentImports > 0);
        // A sequential processor does not depend on the count.
        const bool isUnchanged = newFlow == flow
            && (newFlow == ImportFlow::kSequential || numConcurrentImports == this->numConcurrentImports);
        if (processor && isUnchanged)
            return;

        // Built before the old processor is given up, so that a null result leaves the current
        // flow working.
        auto next = makeImportProcessor(newFlow, numConcurrentImports, now);
        if (!next) {
            QUARN_CHECK(false);
            return;
        }
        flow = newFlow;
        this->numConcurrentImports = numConcurrentImports;

        auto previous = std::exchange(processor, std::move(next));
        if (!previous)
            return;
        // The queued runs move over only once the running one has ended, so two products never
        // run at once.
        auto pending = previous->takePendingRuns();
        quarn::debug::logInfo("ImportController flow {}, {} parallel jobs: waiting for the running import, then {} "
                              "queued imports move over",
                              static_cast<int>(newFlow), numConcurrentImports, pending.size());
        // Blocks until the running import has ended. m_mutex must not be held here, as that import
        // needs it to report its progress and its end.
        previous.reset();
        for (auto& run : pending)
            processor->process(std::move(run));
    }
};

// Common path for changing one entry: change runs under m_mutex and must not call a method that
// locks it again. False means the product has no entry; true is also returned when change gave no
// notification and nothing is reported.
template<typename Change>
bool ImportController::update(ProductId productId, Change&& change)
{
    std::optional<Notification> notification;
    std::optional<NotificationScope> scope;
    {
        const std::lock_guard lock(m_mutex);
        const auto entry = m_imports.find(productId);
        if (entry == m_imports.end())
            return false;
        notification = change(entry->second);
        if (!notification)
            return true;
        if (notification->eraseEntry) {
            m_imports.erase(entry);
            m_condition.notify_all();
        }
        // Must happen in the same critical section as the erase above; otherwise the controller
        // could look idle between the two.
        scope.emplace(*this);
    }
    notify(productId, *notification);
    return true;
}

// Start comes before the first progress and end after the last. The callbacks are read without the
// mutex, which works because replaceCallback changes them only when no round is in flight. Rounds
// from different threads are not serialised and can overlap.
void ImportController::notify(ProductId productId, const Notification& notification)
{
    if (notification.report == Report::kStartAndProgress)
        m_onImportStart(productId, notification.state);
    m_onImportProgress(productId, notification.state);
    if (notification.report == Report::kProgressAndEnd)
        m_onImportEnd(productId, notification.state);
}

ImportController::ImportController(const std::optional<std::int64_t>& numConcurrentImports, TransferRateMeter::Now now)
    : m_numConcurrentImports(initialConcurrentImports(numConcurrentImports))
    , m_onImportStart([](ProductId, ImportState) {})
    , m_onImportProgress([](ProductId, ImportState) {})
    , m_onImportEnd([](ProductId, ImportState) {})
    , m_pimpl(std::make_unique<PImpl>())
{
    // The clock has to be in place before setFlow, which passes it to the first processor.
    m_pimpl->now = std::move(now);
    m_pimpl->setFlow(ImportFlow::kSequential, m_numConcurrentImports);
}

ImportController::~ImportController()
{
    // The order matters: cancelling removes waiting and paused entries and tells running ones to
    // stop, the wait lets those report their end, and only then does the processor go, while the
    // mutex and callbacks it reports through still exist.
    cancelAll();
    waitUntilIdle();
    m_pimpl.reset();
}

bool ImportController::import(ProductId productId, const DownloadDetails& details, Callbacks callbacks,
                              std::string installLocation, const std::optional<double>& initialProgress)
{
    QUARN_CHECK(callbacks.packageDetails != nullptr);
    QUARN_CHECK(callbacks.preCleanup != nullptr);
    QUARN_CHECK(callbacks.download != nullptr);
    QUARN_CHECK(callbacks.install != nullptr);
    QUARN_CHECK(callbacks.cleanup != nullptr);
    QUARN_CHECK(!installLocation.empty());

    // Entry and run share this flag. It carries the cancel request and also identifies the run
    // when eraseImportData is called.
    auto shouldCancel = std::make_shared<CancelFlag>();
    {
        const std::lock_guard lock(m_mutex);
        // A paused import still has its entry, so it is refused here too and has to go through
        // resume.
        if (m_imports.contains(productId))
            return false;
        m_imports.emplace(productId, makeEntry(details, std::move(installLocation), initialProgress.value_or(0.0),
                                               shouldCancel));
    }
    // Queued only after the entry exists, because the run's reports look it up; and outside the
    // lock, because they take the mutex.
    queueRun(productId, std::move(shouldCancel), std::move(callbacks));
    return true;
}

void ImportController::resume(ProductId productId, const DownloadDetails& details, Callbacks callbacks,
                              std::string installLocation)
{
    // A new flag is needed: the old one is set, and a run paused while waiting may still sit in
    // the queue with it.
    auto shouldCancel = std::make_shared<CancelFlag>();
    {
        const std::lock_guard lock(m_mutex);
        const auto entry = m_imports.find(productId);
        // A running import that was asked to pause keeps its phase until its run ends, so resuming
        // it before then has no effect.
        if (entry == m_imports.end() || entry->second.state.phase != ImportState::Phase::kPaused)
            return;
        // The entry is replaced in place: the product never looks unregistered in between, so
        // nobody waiting for the controller to be idle sees it idle meanwhile.
        QUARN_CHECK(!installLocation.empty());
        entry->second = makeEntry(details, std::move(installLocation), entry->second.state.progress, shouldCancel);
    }
    QUARN_CHECK(callbacks.packageDetails != nullptr);
    QUARN_CHECK(callbacks.preCleanup != nullptr);
    QUARN_CHECK(callbacks.download != nullptr);
    QUARN_CHECK(callbacks.install != nullptr);
    QUARN_CHECK(callbacks.cleanup != nullptr);
    queueRun(productId, std::move(shouldCancel), std::move(callbacks));
}

ImportController::ImportData ImportController::makeEntry(const DownloadDetails& details, std::string installLocation,
                                                         double progress, std::shared_ptr<CancelFlag> shouldCancel)
{
    ImportState state;
    state.phase = ImportState::Phase::kWaiting;
    state.progress = progress;
    // The starting progress is also the floor that setDownloadProgress holds the display at. An
    // import paused at 0.4 starts again showing 0.4.
    state.progressFloor = progress;
    state.versionId = details.versionId;
    state.downloadSize = details.downloadSize;
    state.installSize = details.installSize;
    state.installLocation = std::move(installLocation);
    return ImportData{std::move(state), std::move(shouldCancel)};
}

void ImportController::queueRun(ProductId productId, std::shared_ptr<CancelFlag> shouldCancel, Callbacks callbacks)
{
    m_pimpl->processor->process(ProcessImportData{
        .reporter = this,
        .productId = productId,
        .shouldCancel = std::move(shouldCancel),
        .callbacks = std::move(callbacks),
    });
}

// A waiting import becomes kPaused at once. A running one is only marked and its flag set;
// eraseImportData turns the mark into kPaused when the run ends.
void ImportController::pause(ProductId productId)
{
    update(productId, [](ImportData& data) -> std::optional<Notification> {
        if (data.state.phase == ImportState::Phase::kPaused)
            return std::nullopt;
        data.state.isPaused = true;
        data.shouldCancel->cancel();
        if (data.state.phase == ImportState::Phase::kWaiting)
            data.state.phase = ImportState::Phase::kPaused;
        return Notification{data.state};
    });
}

// An import that leaves at once gets a progress report with isCancelled set, but no end report. A
// running one stays registered until its run calls eraseImportData, which reports the end.
void ImportController::cancel(ProductId productId)
{
    update(productId, [](ImportData& data) -> std::optional<Notification> {
        data.state.isCancelled = true;
        data.shouldCancel->cancel();
        // Nothing runs for a waiting or paused import: it leaves at once, and its queued run (if
        // any) finds its flag set and ends quietly.
        const auto phase = data.state.phase;
        return Notification{data.state, Report::kProgress,
                            phase == ImportState::Phase::kWaiting || phase == ImportState::Phase::kPaused};
    });
}

void ImportController::cancelAll()
{
    std::vector<std::pair<ProductId, ImportState>> cancelled;
    std::optional<NotificationScope> scope;
    {
        const std::lock_guard lock(m_mutex);
        if (m_imports.empty())
            return;
        cancelled.reserve(m_imports.size());
        for (auto& [productId, data] : m_imports) {
            data.state.isCancelled = true;
            data.shouldCancel->cancel();
            // Copied before the erase below, so that removed imports can still be reported.
            cancelled.emplace_back(productId, data.state);
        }
        const auto removed = std::erase_if(m_imports, [](const auto& item) {
            const auto phase = item.second.state.phase;
            return phase == ImportState::Phase::kWaiting || phase == ImportState::Phase::kPaused;
        });
        if (removed > 0)
            m_condition.notify_all();
        // One scope covers the reports of all cancelled imports, so the controller is not idle
        // until the last has been delivered.
        scope.emplace(*this);
    }
    for (auto& [productId, state] : cancelled)
        notify(productId, Notification{std::move(state)});
}

// Needs m_mutex held. A paused import counts as an entry, so the controller is not idle while one
// rests, and waiters stay blocked until it is cancelled or resumed and finished.
bool ImportController::isIdle() const
{
    return m_imports.empty() && m_notificationsInFlight == 0;
}

// Returns with the lock held again, so the caller can act before anything new is registered.
void ImportController::waitUntilIdle(std::unique_lock<std::mutex>& lock)
{
    m_condition.wait(lock, [this] { return isIdle(); });
}

// Returns false when already idle, and the callback is then neither kept nor called. Testing and
// storing under one lock keeps the last scope from ending in between; a stored callback runs on
// the thread that ends that scope.
bool ImportController::callWhenIdle(std::function<void()> callback)
{
    const std::lock_guard lock(m_mutex);
    if (isIdle())
        return false;
    m_idleCallbacks.push_back(std::move(callback));
    return true;
}

// Calling this from a state callback would wait forever, since that callback's own round counts as
// in flight.
void ImportController::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    waitUntilIdle(lock);
}

void ImportController::cancelAllAndWait()
{
    cancelAll();
    waitUntilIdle();
}

std::optional<ImportState> ImportController::getImportState(ProductId productId) const
{
    const std::lock_guard lock(m_mutex);
    const auto entry = m_imports.find(productId);
    if (entry == m_imports.end())
        return std::nullopt;
    return entry->second.state;
}

// Waits for idleness first and swaps under the same lock, so no round sees a half-replaced
// callback. It must therefore not be called from a state callback, and a paused import holds it
// up.
void ImportController::replaceCallback(StateCallback& target, StateCallback callback)
{
    QUARN_CHECK(callback != nullptr);
    std::unique_lock lock(m_mutex);
    waitUntilIdle(lock);
    target = std::move(callback);
}

void ImportController::setOnImportStart(StateCallback callback)
{
    replaceCallback(m_onImportStart, std::move(callback));
}

void ImportController::setOnImportProgress(StateCallback callback)
{
    replaceCallback(m_onImportProgress, std::move(callback));
}

void ImportController::setOnImportEnd(StateCallback callback)
{
    replaceCallback(m_onImportEnd, std::move(callback));
}

// A real change blocks the calling thread until the running import has ended.
void ImportController::setFlow(ImportFlow flow)
{
    m_pimpl->setFlow(flow, m_numConcurrentImports);
}

void ImportController::setNumConcurrentImports(std::int64_t count)
{
    if (count == m_numConcurrentImports)
        return;
    m_numConcurrentImports = count;
    m_pimpl->setFlow(m_pimpl->flow, count);
}

ImportFlow ImportController::getFlow() const
{
    return m_pimpl->flow;
}

void ImportController::eraseImportData(ProductId productId, const std::shared_ptr<CancelFlag>& shouldCancel, bool didFail)
{
    update(productId, [&](ImportData& data) -> std::optional<Notification> {
        // A run that no longer owns the entry is ignored. If run 1 is paused while queued and the
        // product is resumed as run 2, the flags differ and run 1 cannot remove the entry of run
        // 2.
        if (data.shouldCancel != shouldCancel)
            return std::nullopt;
        auto& state = data.state;
        // A paused run rests as kPaused (an install had brought it to 1); any other leaves.
        const bool staysPaused = state.isPaused && !state.isCancelled;
        if (staysPaused) {
            // Paused at 0.3 of the installation, the entry rests at 1.0, because resume uses the
            // value as the floor of download progress.
            if (state.phase == ImportState::Phase::kInstalling)
                state.progress = 1.0;
            state.phase = ImportState::Phase::kPaused;
            state.isPaused = false;
        }
        // A copy of the state: the failure mark and the cleared rate below go into the report
        // only, not into an entry that stays paused.
        Notification notification{state, Report::kProgressAndEnd, !staysPaused};
        notification.state.didFail = didFail;
        notification.state.bytesPerSecond.reset();
        QUARN_CHECK(didFail || (state.installLocation.has_value() && !state.installLocation->empty()));
        return notification;
    });
}

// False tells the run that its product is no longer registered, for example because it was
// cancelled while waiting.
bool ImportController::start(ProductId productId, ImportState::Phase phase)
{
    return update(productId, [phase](ImportData& data) -> std::optional<Notification> {
        data.state.phase = phase;
        return Notification{data.state, Report::kStartAndProgress};
    });
}

bool ImportController::startDownloading(ProductId productId)
{
    return start(productId, ImportState::Phase::kDownloading);
}

bool ImportController::startDownloadingAndInstalling(ProductId productId)
{
    return start(productId, ImportState::Phase::kDownloadingAndInstalling);
}

// The change runs under m_mutex. Reports for a product that has already left are dropped silently.
void ImportController::setState(ProductId productId, const std::function<void(ImportState&)>& change)
{
    update(productId, [&change](ImportData& data) -> std::optional<Notification> {
        change(data.state);
        return Notification{data.state};
    });
}

// Installing counts from 0 again. The step is reported as progress, without a second start
// callback, since it belongs to the same run.
void ImportController::startInstalling(ProductId productId)
{
    setState(productId, [](ImportState& state) {
        state.phase = ImportState::Phase::kInstalling;
        state.progress = 0.0;
    });
}

void ImportController::setDownloadProgress(ProductId productId, double progress, std::optional<BytesPerSecond> rate)
{
    setState(productId, [progress, rate](ImportState& state) {
        state.bytesPerSecond = rate;
        // A resumed import keeps showing its old progress until the new one passes it, unless
        // data is flowing.
        const double floor = state.progressFloor.value_or(0.0);
        // With a floor of 0.4, a report of 0.1 without a rate leaves 0.4 showing; 0.1 with a
        // positive rate shows 0.1 and drops the floor. Afterwards the floor counts as 0, so only a
        // report of 0 or less without a rate is held back.
        if ((rate && *rate > BytesPerSecond{0}) || progress > floor) {
            state.progress = progress;
            state.progressFloor.reset();
        }
    });
}

void ImportController::setProgress(ProductId productId, double progress)
{
    setState(productId, [progress](ImportState& state) { state.progress = progress; });
}

// Ignores the floor, so the shown progress may fall below the value a resumed import started with.
void ImportController::setProgressAndRate(ProductId productId, double progress, std::optional<BytesPerSecond> rate)
{
    setState(productId, [progress, rate](ImportState& state) {
        state.progress = progress;
        state.bytesPerSecond = rate;
    });
}

} // namespace velk::model::details
