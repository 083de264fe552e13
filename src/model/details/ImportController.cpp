#include "model/details/ImportController.h"

#include "debug/Log.h"
#include "model/details/ImportProcessor.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace velk::model::details {

namespace {

constexpr std::int64_t kMinConcurrentImports = 1;
constexpr std::int64_t kMaxConcurrentImports = 128;
constexpr auto kIdleWaitSlice = std::chrono::seconds(2);

std::int64_t initialConcurrentImports(const std::optional<std::int64_t>& requested)
{
    const auto count = requested.value_or(static_cast<std::int64_t>(std::thread::hardware_concurrency()));
    return std::clamp(count, kMinConcurrentImports, kMaxConcurrentImports);
}

} // namespace

/** Marks one round of state callbacks as running, so that waitUntilIdle (and with it the callback
    setters and destruction) waits for it. Constructed with m_mutex held, in the same critical
    section as the state change it reports; destroyed after the callbacks returned. */
class ImportController::NotificationScope {
public:
    explicit NotificationScope(ImportController& controller) : m_controller(controller)
    {
        ++m_controller.m_notificationsInFlight;
    }

    ~NotificationScope()
    {
        const std::lock_guard lock(m_controller.m_mutex);
        --m_controller.m_notificationsInFlight;
        m_controller.m_condition.notify_all();
    }

    NotificationScope(const NotificationScope&) = delete;
    NotificationScope& operator=(const NotificationScope&) = delete;

private:
    ImportController& m_controller;
};

/** The flow and the processor that runs it. Used from the controller's owning thread only. */
struct ImportController::PImpl {
    std::int64_t numConcurrentImports = 0;
    ImportFlow flow = ImportFlow::kSequential;
    std::unique_ptr<Processor> processor;

    void setFlow(ImportFlow newFlow, std::int64_t numConcurrentImports)
    {
        QUARN_CHECK(numConcurrentImports > 0);
        // A sequential processor does not depend on the count.
        const bool isUnchanged = newFlow == flow
            && (newFlow == ImportFlow::kSequential || numConcurrentImports == this->numConcurrentImports);
        if (processor && isUnchanged)
            return;

        auto next = makeImportProcessor(newFlow, numConcurrentImports);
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
        previous.reset();
        for (auto& run : pending)
            processor->process(std::move(run));
    }
};

ImportController::ImportController(const std::optional<std::int64_t>& numConcurrentImports)
    : m_numConcurrentImports(initialConcurrentImports(numConcurrentImports))
    , m_onImportStart([](ProductId, ImportState) {})
    , m_onImportProgress([](ProductId, ImportState) {})
    , m_onImportEnd([](ProductId, ImportState) {})
    , m_pimpl(std::make_unique<PImpl>())
{
    m_pimpl->setFlow(ImportFlow::kSequential, m_numConcurrentImports);
}

ImportController::~ImportController()
{
    cancelAll();
    waitUntilIdle();
    m_pimpl.reset();
}

bool ImportController::import(ProductId productId,
                              const DownloadDetails& details,
                              PackageDetailsCallback packageDetailsCallback,
                              PreCleanupCallback preCleanupCallback,
                              DownloadCallback downloadCallback,
                              InstallCallback installCallback,
                              CleanupCallback cleanupCallback,
                              std::string installLocation,
                              const std::optional<double>& initialProgress)
{
    QUARN_CHECK(packageDetailsCallback != nullptr);
    QUARN_CHECK(preCleanupCallback != nullptr);
    QUARN_CHECK(downloadCallback != nullptr);
    QUARN_CHECK(installCallback != nullptr);
    QUARN_CHECK(cleanupCallback != nullptr);
    QUARN_CHECK(!installLocation.empty());

    auto shouldCancel = std::make_shared<CancelFlag>(false);
    {
        const std::lock_guard lock(m_mutex);
        if (m_imports.contains(productId))
            return false;
        const double progress = initialProgress.value_or(0.0);
        ImportState state;
        state.phase = ImportState::Phase::kWaiting;
        state.progress = progress;
        state.progressFloor = progress;
        state.versionId = details.versionId;
        state.downloadSize = details.downloadSize;
        state.installSize = details.installSize;
        state.installLocation = std::move(installLocation);
        m_imports.emplace(productId, ImportData{std::move(state), shouldCancel});
    }

    m_pimpl->processor->process(ProcessImportData{
        .controller = this,
        .productId = productId,
        .shouldCancel = std::move(shouldCancel),
        .packageDetailsCallback = std::move(packageDetailsCallback),
        .preCleanupCallback = std::move(preCleanupCallback),
        .downloadCallback = std::move(downloadCallback),
        .installCallback = std::move(installCallback),
        .cleanupCallback = std::move(cleanupCallback),
    });
    return true;
}

void ImportController::resume(ProductId productId,
                              const DownloadDetails& details,
                              PackageDetailsCallback packageDetailsCallback,
                              PreCleanupCallback preCleanupCallback,
                              DownloadCallback downloadCallback,
                              InstallCallback installCallback,
                              CleanupCallback cleanupCallback,
                              std::string installLocation)
{
    double progress = 0.0;
    {
        const std::lock_guard lock(m_mutex);
        const auto entry = m_imports.find(productId);
        if (entry == m_imports.end() || entry->second.state.phase != ImportState::Phase::kPaused)
            return;
        progress = entry->second.state.progress;
        m_imports.erase(entry);
        m_condition.notify_all();
    }
    import(productId, details, std::move(packageDetailsCallback), std::move(preCleanupCallback),
           std::move(downloadCallback), std::move(installCallback), std::move(cleanupCallback),
           std::move(installLocation), progress);
}

void ImportController::pause(ProductId productId)
{
    ImportState copy;
    std::optional<NotificationScope> scope;
    {
        const std::lock_guard lock(m_mutex);
        const auto entry = m_imports.find(productId);
        if (entry == m_imports.end() || entry->second.state.phase == ImportState::Phase::kPaused)
            return;
        auto& data = entry->second;
        data.state.isPaused = true;
        data.shouldCancel->exchange(true);
        if (data.state.phase == ImportState::Phase::kWaiting)
            data.state.phase = ImportState::Phase::kPaused;
        copy = data.state;
        scope.emplace(*this);
    }
    m_onImportProgress(productId, copy);
}

void ImportController::cancel(ProductId productId)
{
    ImportState copy;
    std::optional<NotificationScope> scope;
    {
        const std::lock_guard lock(m_mutex);
        const auto entry = m_imports.find(productId);
        if (entry == m_imports.end())
            return;
        auto& data = entry->second;
        data.state.isCancelled = true;
        data.shouldCancel->exchange(true);
        copy = data.state;
        // Nothing runs for a waiting or paused import: it leaves at once, and its queued run (if
        // any) finds its flag set and ends quietly.
        if (copy.phase == ImportState::Phase::kWaiting || copy.phase == ImportState::Phase::kPaused) {
            m_imports.erase(entry);
            m_condition.notify_all();
        }
        scope.emplace(*this);
    }
    m_onImportProgress(productId, copy);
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
            data.shouldCancel->exchange(true);
            cancelled.emplace_back(productId, data.state);
        }
        const auto removed = std::erase_if(m_imports, [](const auto& item) {
            const auto phase = item.second.state.phase;
            return phase == ImportState::Phase::kWaiting || phase == ImportState::Phase::kPaused;
        });
        if (removed > 0)
            m_condition.notify_all();
        scope.emplace(*this);
    }
    for (const auto& [productId, state] : cancelled)
        m_onImportProgress(productId, state);
}

bool ImportController::isIdle() const
{
    return m_imports.empty() && m_notificationsInFlight == 0;
}

void ImportController::waitUntilIdle(std::unique_lock<std::mutex>& lock)
{
    while (!isIdle())
        m_condition.wait_until(lock, std::chrono::steady_clock::now() + kIdleWaitSlice);
}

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
    ImportState stateCopy;
    std::optional<NotificationScope> scope;
    {
        const std::lock_guard lock(m_mutex);
        const auto entry = m_imports.find(productId);
        if (entry == m_imports.end() || entry->second.shouldCancel != shouldCancel)
            return;
        auto& state = entry->second.state;
        if (state.isPaused && !state.isCancelled) {
            if (state.phase == ImportState::Phase::kInstalling)
                state.progress = 1.0;
            state.phase = ImportState::Phase::kPaused;
            state.isPaused = false;
            stateCopy = state;
        } else {
            stateCopy = state;
            m_imports.erase(entry);
        }
        m_condition.notify_all();
        scope.emplace(*this);
    }
    stateCopy.didFail = didFail;
    stateCopy.bytesPerSecond = BytesPerSecond{0};
    QUARN_CHECK(stateCopy.didFail || (stateCopy.installLocation.has_value() && !stateCopy.installLocation->empty()));
    m_onImportProgress(productId, stateCopy);
    m_onImportEnd(productId, stateCopy);
}

bool ImportController::start(ProductId productId, ImportState::Phase phase)
{
    ImportState copy;
    std::optional<NotificationScope> scope;
    {
        const std::lock_guard lock(m_mutex);
        const auto entry = m_imports.find(productId);
        if (entry == m_imports.end())
            return false;
        entry->second.state.phase = phase;
        copy = entry->second.state;
        scope.emplace(*this);
    }
    m_onImportStart(productId, copy);
    m_onImportProgress(productId, copy);
    return true;
}

bool ImportController::startDownloading(ProductId productId)
{
    return start(productId, ImportState::Phase::kDownloading);
}

bool ImportController::startDownloadingAndInstalling(ProductId productId)
{
    return start(productId, ImportState::Phase::kDownloadingAndInstalling);
}

template<typename Change>
void ImportController::update(ProductId productId, Change&& change)
{
    ImportState copy;
    std::optional<NotificationScope> scope;
    {
        const std::lock_guard lock(m_mutex);
        const auto entry = m_imports.find(productId);
        if (entry == m_imports.end())
            return;
        change(entry->second.state);
        copy = entry->second.state;
        scope.emplace(*this);
    }
    m_onImportProgress(productId, copy);
}

void ImportController::startInstalling(ProductId productId)
{
    update(productId, [](ImportState& state) {
        state.phase = ImportState::Phase::kInstalling;
        state.progress = 0.0;
    });
}

void ImportController::setDownloadProgress(ProductId productId, double progress, BytesPerSecond rate)
{
    update(productId, [progress, rate](ImportState& state) {
        state.bytesPerSecond = rate;
        // A resumed import keeps showing its old progress until the new one passes it, unless
        // data is flowing.
        const double floor = state.progressFloor.value_or(0.0);
        if (rate > BytesPerSecond{0} || progress > floor) {
            state.progress = progress;
            state.progressFloor.reset();
        }
    });
}

void ImportController::setProgress(ProductId productId, double progress)
{
    update(productId, [progress](ImportState& state) { state.progress = progress; });
}

void ImportController::setProgressAndRate(ProductId productId, double progress, BytesPerSecond rate)
{
    update(productId, [progress, rate](ImportState& state) {
        state.progress = progress;
        state.bytesPerSecond = rate;
    });
}

} // namespace velk::model::details
