#pragma once

#include "model/Enumerations.h"
#include "model/Identities.h"
#include "model/ImportState.h"
#include "model/details/ImportReporter.h"
#include "model/details/TransferRateMeter.h"

#include <gsl/pointers>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::model::details {

/** Runs the imports of products, one product at a time, in the order they were imported: for
    each it fetches the package list, downloads every package archive, installs every archive and
    cleans up, and it reports every change of an import as an ImportState. The work itself is done
    by the five callbacks each import brings; the controller decides when and on which thread they
    run, adds up their progress, and interrupts them on pause and cancel. How one product's packages
    are scheduled depends on the ImportFlow (sequential; concurrent downloads, then installs;
    concurrent downloads each followed by its install).

    Threads: import, resume, pause, cancel, cancelAll, the setters and destruction are called on
    one thread (the message thread). getImportState and the job operations may be called from any
    thread. The import callbacks run on the controller's job-queue thread and, in the concurrent
    flows, on its pool threads; the state callbacks also on the thread that pauses or cancels, and
    on whatever thread a download or install reports progress from. No lock is held while any
    callback runs.

    Ownership: the controller owns its job-queue thread, its pool and every queued import's
    callbacks; a callback is destroyed on the thread that drops its import.

    The runs report through the ImportReporter the controller is; those operations are private
    here, so a holder of the controller does not see them. */
class ImportController final : public ImportReporter {
public:
    /** What an import installs: carried into its ImportState, never interpreted. */
    struct DownloadDetails {
        ProductVersionId versionId;
        Bytes downloadSize;
        Bytes installSize;
    };

    /** One package of an import, as the package-details callback lists it. */
    struct PackageDetail {
        AssetPackageId id;
        /** Bytes of the package archive; weights the package's share of the progress. */
        std::int64_t size = 0;
        /** Bytes of the extracted files; carried, not used by the controller. */
        std::int64_t extractedSize = 0;
    };

    using CancelFlag = ImportReporter::CancelFlag;

    /** Returns the packages to fetch, in the order to handle them; an empty list means they are
        not available and fails the import. Called once per run, on the job-queue thread. */
    using PackageDetailsCallback = std::function<std::vector<PackageDetail>()>;

    /** Prepares the product before its first download; false (what it needed cannot be had)
        fails the import before anything is downloaded. Called once per run, on the job-queue
        thread. */
    using PreCleanupCallback = std::function<bool(ProductId, gsl::not_null<const CancelFlag*>)>;

    /** Takes the fraction of the archive done and the bytes received since the previous call,
        nothing while no transfer runs (the address asked for, a retry waited for: no rate is
        shown then); returns false when the download must stop. Any thread. */
    using DownloadProgress = std::function<bool(double fraction, std::optional<Bytes> bytes)>;

    /** Downloads one package archive on the calling thread (the job-queue thread, or a pool thread
        in the concurrent flows), reporting through the progress function as data arrives and
        stopping when it returns false. Returns the archive's path, or nothing when the download
        failed or was stopped. */
    using DownloadCallback =
        std::function<std::optional<std::string>(ProductId, AssetPackageId, const DownloadProgress&)>;

    /** Takes the fraction of the install done; returns false when the install must stop. */
    using InstallProgress = std::function<bool(double fraction)>;

    /** Installs one archive, reporting through the progress function; true on success. Called on
        the job-queue thread, or on a pool thread in the concurrent download-and-install flow, where
        several installs of one product may run at once. */
    using InstallCallback = std::function<bool(ProductId, const std::string& archivePath, const InstallProgress&)>;

    /** Called once per downloaded archive after every download and install of the run succeeded,
        in the order the archives were recorded, with isLast true on the final call. Job-queue
        thread. */
    using CleanupCallback =
        std::function<void(ProductId, std::string_view archivePath, bool isLast, gsl::not_null<const CancelFlag*>)>;

    /** Told of an import's start, of every change of its state, or of its end. */
    using StateCallback = std::function<void(ProductId, ImportState)>;

    /** The five callbacks an import brings: the work of one run. */
    struct Callbacks {
        PackageDetailsCallback packageDetails;
        PreCleanupCallback preCleanup;
        DownloadCallback download;
        InstallCallback install;
        CleanupCallback cleanup;
    };

    /** Starts the sequential flow. The count of parallel package jobs of the concurrent flows is
        the given value, or the number of logical processors when none is given, held within
        1..128. Download rates are measured by the given clock. Starts the job-queue thread. */
    explicit ImportController(const std::optional<std::int64_t>& numConcurrentImports = std::nullopt,
                              TransferRateMeter::Now now = &TransferRateMeter::steadyNow);

    /** Cancels every import, waits until none is left, then stops the threads. Blocks while a
        running import reaches its next cancellation check. */
    ~ImportController();

    ImportController(const ImportController&) = delete;
    ImportController& operator=(const ImportController&) = delete;
    ImportController(ImportController&&) = delete;
    ImportController& operator=(ImportController&&) = delete;

    /** Registers the product in kWaiting, with the initial progress (0 when none is given) as its
        progress and progress floor, and queues its run behind the runs already queued. Returns
        false, dropping the callbacks uncalled, when the product is already registered. Empty
        callbacks or an empty location are reported as failed checks. */
    bool import(ProductId productId, const DownloadDetails& details, Callbacks callbacks, std::string installLocation,
                const std::optional<double>& initialProgress = std::nullopt);

    /** Restarts a paused import (phase kPaused) as a new run with the given callbacks; its old
        progress becomes the new run's progress and floor. Anything but a paused import is left
        alone and the callbacks are dropped. */
    void resume(ProductId productId, const DownloadDetails& details, Callbacks callbacks, std::string installLocation);

    /** Asks the import to pause: a waiting import goes to kPaused at once, a running one comes to
        rest as kPaused when its run ends. Fires the progress callback on this thread. Nothing for
        an unknown or already paused product. */
    void pause(ProductId productId);

    /** Cancels the import: a waiting or paused import is dropped at once (no end callback), a
        running one ends through its run. Fires the progress callback on this thread. Nothing for an
        unknown product. */
    void cancel(ProductId productId);

    /** cancel for every registered product. */
    void cancelAll();

    /** Blocks until no product is registered and no state callback is running; woken by the
        change that brings it there. A paused import stays registered: call after cancelAll, or
        when nothing is paused. Must not be called from a callback. */
    void waitUntilIdle();

    /** Keeps `callback` and calls it once, as soon as no product is registered and no state
        callback is running, on the thread whose run or state callback ends last, with no lock held
        (it must return without waiting: post on); returns true. When that holds already, returns
        false and drops the callback uncalled: the caller goes on at once. The same rule as
        waitUntilIdle for paused imports. Any thread; on the owning thread, once idle the
        controller stays so until the next import. */
    [[nodiscard]] bool callWhenIdle(std::function<void()> callback);

    /** cancelAll, then waitUntilIdle. */
    void cancelAllAndWait();

    /** A copy of the product's state, or nothing when it is not registered. Any thread. */
    [[nodiscard]] std::optional<ImportState> getImportState(ProductId productId) const;

    /** Replace a state callback once the controller is idle (see waitUntilIdle): callbacks are
        never exchanged while one can run. An empty callback is reported as a failed check. The
        callbacks are called from several threads at once and must return without waiting for the
        thread that calls waitUntilIdle (post, do not block). */
    void setOnImportStart(StateCallback callback);
    void setOnImportProgress(StateCallback callback);
    void setOnImportEnd(StateCallback callback);

    /** Switches the flow. A change (or a count change under a concurrent flow) builds a new
        processor, waits on this thread for the product whose run is going on in the old one, and
        hands the imports still queued there to the new one in their order. */
    void setFlow(ImportFlow flow);

    /** Stores the count of parallel package jobs (not clamped) and applies it to the flow. */
    void setNumConcurrentImports(std::int64_t count);

    /** The current flow and count. Owning thread. */
    [[nodiscard]] ImportFlow getFlow() const;
    [[nodiscard]] std::int64_t getNumConcurrentImports() const { return m_numConcurrentImports; }

private:
    struct ImportData {
        ImportState state;
        std::shared_ptr<CancelFlag> shouldCancel; // a new flag per run
    };

    /** Which state callbacks a change of an import fires, in this order. */
    enum class Report { kProgress, kStartAndProgress, kProgressAndEnd };

    /** What a change of an import's entry reports: the state the callbacks get, which ones fire,
        and whether the entry leaves the map. */
    struct Notification {
        ImportState state;
        Report report = Report::kProgress;
        bool eraseEntry = false;
    };

    class NotificationScope;
    struct PImpl;

    // ImportReporter: called by the runs only.
    void eraseImportData(ProductId productId, const std::shared_ptr<CancelFlag>& shouldCancel,
                         bool didFail) override;
    bool startDownloading(ProductId productId) override;
    bool startDownloadingAndInstalling(ProductId productId) override;
    void startInstalling(ProductId productId) override;
    void setDownloadProgress(ProductId productId, double progress, std::optional<BytesPerSecond> rate) override;
    void setProgress(ProductId productId, double progress) override;
    void setProgressAndRate(ProductId productId, double progress, std::optional<BytesPerSecond> rate) override;

    /** The one path of a change of one import: finds the entry under the lock and lets the change
        edit it and say what to report (nothing: no callback fires); then, the lock released and a
        NotificationScope held, fires the callbacks. False when the product is not registered. */
    template<typename Change>
    bool update(ProductId productId, Change&& change);
    void notify(ProductId productId, const Notification& notification);
    bool start(ProductId productId, ImportState::Phase phase);
    void setState(ProductId productId, const std::function<void(ImportState&)>& change);
    /** The entry a new run of the product starts with. */
    static ImportData makeEntry(const DownloadDetails& details, std::string installLocation, double progress,
                                std::shared_ptr<CancelFlag> shouldCancel);
    /** Hands the registered run to the processor. Owning thread. */
    void queueRun(ProductId productId, std::shared_ptr<CancelFlag> shouldCancel, Callbacks callbacks);
    bool isIdle() const; // m_mutex held
    void waitUntilIdle(std::unique_lock<std::mutex>& lock);
    void replaceCallback(StateCallback& target, StateCallback callback);

    std::int64_t m_numConcurrentImports;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition; // notified whenever entries leave or callbacks end
    std::unordered_map<ProductId, ImportData> m_imports; // guarded by m_mutex
    std::int64_t m_notificationsInFlight = 0;            // guarded by m_mutex
    std::vector<std::function<void()>> m_idleCallbacks;  // guarded by m_mutex; called once idle
    StateCallback m_onImportStart;    // replaced only while idle, under m_mutex
    StateCallback m_onImportProgress; // replaced only while idle, under m_mutex
    StateCallback m_onImportEnd;      // replaced only while idle, under m_mutex
    std::unique_ptr<PImpl> m_pimpl;
};

} // namespace velk::model::details
