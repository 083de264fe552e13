#include "model/details/ImportProcessor.h"

#include "concurrency/TaskQueueThread.h"
#include "concurrency/TaskThreadPool.h"
#include "model/details/TransferRateMeter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velk::model::details {

namespace {

using PackageDetail = ImportController::PackageDetail;

/** The share of each package in the whole: its size over the total (over its own size when
    larger), and 0 for a package of size 0. */
std::vector<double> computeWeights(const std::vector<PackageDetail>& packages)
{
    std::int64_t total = 0;
    for (const auto& package : packages)
        total += package.size;
    std::vector<double> weights;
    weights.reserve(packages.size());
    for (const auto& package : packages) {
        const auto divisor = std::max(total, package.size);
        weights.push_back(static_cast<double>(package.size) / static_cast<double>(divisor <= 1 ? 1 : divisor));
    }
    return weights;
}

/** The runs handed to a processor and the thread that takes them one at a time. The runs wait in
    a list of their own rather than inside the thread's queue, so that a processor being replaced
    can hand the ones not yet started to its successor. */
class ProductJobQueue {
public:
    using Runner = std::function<void(ProcessImportData)>;

    explicit ProductJobQueue(Runner runner) : m_runner(std::move(runner)) {}

    void push(ProcessImportData run)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(run));
        }
        m_thread.post([this] { runNext(); });
    }

    std::vector<ProcessImportData> takePending()
    {
        const std::lock_guard lock(m_mutex);
        std::vector<ProcessImportData> taken(std::make_move_iterator(m_pending.begin()),
                                             std::make_move_iterator(m_pending.end()));
        m_pending.clear();
        return taken;
    }

private:
    // One post per pushed run; a post whose run was taken away finds the list empty.
    void runNext()
    {
        std::optional<ProcessImportData> run;
        {
            const std::lock_guard lock(m_mutex);
            if (m_pending.empty())
                return;
            run.emplace(std::move(m_pending.front()));
            m_pending.pop_front();
        }
        m_runner(std::move(*run));
    }

    Runner m_runner;
    std::mutex m_mutex;
    std::deque<ProcessImportData> m_pending; // guarded by m_mutex; oldest first
    concurrency::TaskQueueThread m_thread;   // declared last: joined before the list goes
};

/** One product run's package progress in the concurrent flows: the package jobs report into it
    from the pool, and the product job turns each burst of changes into one combined report. */
class PackageProgressAggregator {
public:
    struct PackageProgress {
        AssetPackageId id;
        double weight = 0.0;
        double progress = 0.0;
        TransferRateMeter rateMeter;
    };

    using Callback = std::function<void(double progress, std::optional<BytesPerSecond> rate)>;

    PackageProgressAggregator(Callback callback, const std::vector<PackageDetail>& packages,
                              const TransferRateMeter::Now& now)
        : m_callback(std::move(callback))
    {
        const auto weights = computeWeights(packages);
        m_packages.reserve(packages.size());
        for (std::size_t i = 0; i < packages.size(); ++i)
            m_packages.push_back(
                {.id = packages[i].id, .weight = weights[i], .progress = 0.0, .rateMeter = TransferRateMeter(now)});
    }

    PackageProgressAggregator(const PackageProgressAggregator&) = delete;
    PackageProgressAggregator& operator=(const PackageProgressAggregator&) = delete;

    [[nodiscard]] std::size_t size() const noexcept { return m_packages.size(); }

    /** The entry of the package at the index; its weight never changes once built. */
    [[nodiscard]] PackageProgress& entry(std::size_t index) noexcept { return m_packages[index]; }

    /** Sets a package's progress and samples its received bytes; without bytes the package has
        no transfer running and no rate. Any thread. */
    void updatePackage(PackageProgress& package, double progress, std::optional<Bytes> bytes)
    {
        const std::lock_guard lock(m_mutex);
        package.progress = progress;
        if (bytes)
            package.rateMeter.addSample(*bytes);
        else
            package.rateMeter.clear();
        ++m_changeCount;
        m_condition.notify_all();
    }

    /** Ends a package job; the last thing the job may do with the aggregator. The notification is
        sent under the lock: once the lock is released the product job may return and destroy the
        aggregator. Any thread. */
    void finishPackage(PackageProgress& package, bool failed)
    {
        const std::lock_guard lock(m_mutex);
        package.rateMeter.clear();
        ++m_numFinished;
        ++m_changeCount;
        m_didFail = m_didFail || failed;
        m_condition.notify_all();
    }

    /** Reports the combined progress once per burst of changes, and once more after the last
        package finished; returns when every package has finished. The product job only. */
    void waitAndReport()
    {
        std::unique_lock lock(m_mutex);
        if (allFinished())
            return;
        std::uint64_t seenChangeCount = 0;
        for (;;) {
            m_condition.wait(lock, [&] { return m_changeCount != seenChangeCount || allFinished(); });
            double progress = 0.0;
            // The packages' measured rates; nothing while none is measured.
            std::optional<BytesPerSecond> rate;
            for (auto& package : m_packages) {
                progress += package.progress * package.weight;
                if (const auto packageRate = package.rateMeter.getRate())
                    rate = BytesPerSecond{rate.value_or(BytesPerSecond{0}).value + packageRate->value};
            }
            seenChangeCount = m_changeCount;
            const bool isDone = allFinished();
            lock.unlock();
            m_callback(progress, rate);
            if (isDone)
                return;
            lock.lock();
        }
    }

    [[nodiscard]] bool anyFailed() const
    {
        const std::lock_guard lock(m_mutex);
        return m_didFail;
    }

private:
    bool allFinished() const { return m_numFinished == m_packages.size(); } // m_mutex held

    Callback m_callback;
    std::vector<PackageProgress> m_packages; // guarded by m_mutex; package order
    std::uint64_t m_numFinished = 0;         // guarded by m_mutex
    bool m_didFail = false;                  // guarded by m_mutex
    std::uint64_t m_changeCount = 0;         // guarded by m_mutex
    mutable std::mutex m_mutex;
    std::condition_variable m_condition; // notified (all) after every change
};

/** A downloaded archive waiting to be installed, with its package's share of the progress. */
struct ArchiveRecord {
    std::string path;
    double weight = 0.0;
};

/** The steps every product run shares. A run ends in one of three ways: fail and succeed end it
    through the reporter; a run whose product was dropped before it started downloading just
    returns. */
class ProductRun {
public:
    explicit ProductRun(ProcessImportData& data) : m_data(data) {}

    [[nodiscard]] bool isCancelled() const { return m_data.shouldCancel->isCancelled(); }
    [[nodiscard]] gsl::not_null<const ImportReporter::CancelFlag*> flag() const { return m_data.shouldCancel.get(); }
    [[nodiscard]] ImportReporter& reporter() const { return *m_data.reporter; }
    [[nodiscard]] ProductId productId() const { return m_data.productId; }

    void fail() { reporter().eraseImportData(productId(), m_data.shouldCancel, true); }
    void succeed() { reporter().eraseImportData(productId(), m_data.shouldCancel, false); }

    /** Checks the flag, asks for the package list and runs the pre-clean-up. Nothing (after
        failing the run) when any step fails or the flag is set. */
    std::optional<std::vector<PackageDetail>> prepare()
    {
        if (isCancelled())
            return failed();
        auto packages = m_data.callbacks.packageDetails();
        if (packages.empty() || isCancelled())
            return failed();
        if (!m_data.callbacks.preCleanup(productId(), flag()) || isCancelled())
            return failed();
        return packages;
    }

    /** Installs the archives one after the other on this thread, each reporting its share of the
        install phase. False (the run not yet ended) when an install fails or the flag is set. */
    bool installAll(const std::vector<ArchiveRecord>& archives)
    {
        reporter().startInstalling(productId());
        double installedWeight = 0.0;
        for (const auto& archive : archives) {
            const ImportController::InstallProgress progress = [&](double fraction) {
                reporter().setProgress(productId(), fraction * archive.weight + installedWeight);
                return !isCancelled();
            };
            if (!m_data.callbacks.install(productId(), archive.path, progress) || isCancelled())
                return false;
            installedWeight += archive.weight;
        }
        return true;
    }

    /** Hands every archive to the clean-up in order, is-last on the final one, then ends the run:
        failed when the flag is seen set after a call. */
    void cleanUpAndFinish(const std::vector<std::string>& archivePaths)
    {
        for (std::size_t i = 0; i < archivePaths.size(); ++i) {
            m_data.callbacks.cleanup(productId(), archivePaths[i], i + 1 == archivePaths.size(), flag());
            if (isCancelled())
                return fail();
        }
        succeed();
    }

private:
    std::nullopt_t failed()
    {
        fail();
        return std::nullopt;
    }

    ProcessImportData& m_data;
};

std::vector<std::string> pathsOf(const std::vector<ArchiveRecord>& archives)
{
    std::vector<std::string> paths;
    paths.reserve(archives.size());
    for (const auto& archive : archives)
        paths.push_back(archive.path);
    return paths;
}

std::size_t poolSize(std::int64_t numConcurrentImports)
{
    return static_cast<std::size_t>(std::clamp<std::int64_t>(numConcurrentImports, 1, std::numeric_limits<int>::max()));
}

/** Downloads every package one after the other on the job-queue thread, then installs them in
    package order. */
class SequentialDownloadFirstThenInstallProcessor final : public Processor {
public:
    explicit SequentialDownloadFirstThenInstallProcessor(TransferRateMeter::Now now) : m_now(std::move(now)) {}

    void process(ProcessImportData run) override { m_jobQueue.push(std::move(run)); }
    std::vector<ProcessImportData> takePendingRuns() override { return m_jobQueue.takePending(); }

private:
    void runProduct(ProcessImportData data) const
    {
        ProductRun run(data);
        const auto packages = run.prepare();
        if (!packages)
            return;
        const auto weights = computeWeights(*packages);
        if (!run.reporter().startDownloading(run.productId()))
            return;

        TransferRateMeter rateMeter(m_now); // one for the whole run: one download reports at a time
        double downloadedWeight = 0.0;
        std::vector<ArchiveRecord> archives;
        for (std::size_t i = 0; i < packages->size(); ++i) {
            const double weight = weights[i];
            const ImportController::DownloadProgress progress = [&](double fraction, std::optional<Bytes> bytes) {
                // No transfer runs between attempts: the next one is measured afresh.
                if (bytes)
                    rateMeter.addSample(*bytes);
                else
                    rateMeter.clear();
                run.reporter().setDownloadProgress(run.productId(), fraction * weight + downloadedWeight,
                                                     rateMeter.getRate());
                return !run.isCancelled();
            };
            auto path = data.callbacks.download(run.productId(), (*packages)[i].id, progress);
            if (!path || run.isCancelled())
                return run.fail();
            archives.push_back({std::move(*path), weight});
            downloadedWeight += weight;
        }

        if (!run.installAll(archives))
            return run.fail();
        run.cleanUpAndFinish(pathsOf(archives));
    }

    TransferRateMeter::Now m_now;
    // Declared last: its thread ends before the clock goes.
    ProductJobQueue m_jobQueue{[this](ProcessImportData data) { runProduct(std::move(data)); }};
};

/** Runs one product at a time on its job queue and that product's packages on a pool of n
    threads. The product job is one of the two concurrent run functions below. The job queue is
    declared last, so destruction first waits for the running product job (which itself waits for
    its package jobs) and only then stops the pool. */
class ConcurrentProcessor final : public Processor {
public:
    using PackageJob = std::function<void(PackageProgressAggregator::PackageProgress&)>;
    using RunProduct = void (*)(ProcessImportData, ConcurrentProcessor&);

    ConcurrentProcessor(std::int64_t numConcurrentImports, RunProduct runProduct, TransferRateMeter::Now now)
        : m_now(std::move(now))
        , m_threadPool(poolSize(numConcurrentImports))
        , m_jobQueue([this, runProduct](ProcessImportData data) { runProduct(std::move(data), *this); })
    {
    }

    void process(ProcessImportData run) override { m_jobQueue.push(std::move(run)); }
    std::vector<ProcessImportData> takePendingRuns() override { return m_jobQueue.takePending(); }

    /** The clock the packages' rate meters read. */
    [[nodiscard]] const TransferRateMeter::Now& now() const noexcept { return m_now; }

    /** Adds one pool job per package and waits, reporting, until every one has finished. Each
        pool job holds its own copy of the package job, so nothing of the product job is touched
        once its package is finished. */
    void runPackages(PackageProgressAggregator& aggregator, const PackageJob& packageJob)
    {
        for (std::size_t i = 0; i < aggregator.size(); ++i)
            m_threadPool.post([packageJob, &package = aggregator.entry(i)] { packageJob(package); });
        aggregator.waitAndReport();
    }

private:
    TransferRateMeter::Now m_now;
    concurrency::TaskThreadPool m_threadPool;
    ProductJobQueue m_jobQueue;
};

/** Downloads up to n packages at once on the pool, then installs the archives on the job-queue
    thread in the order their downloads finished. */
void runConcurrentDownloadFirstThenInstall(ProcessImportData data, ConcurrentProcessor& processor)
{
    ProductRun run(data);
    const auto packages = run.prepare();
    if (!packages)
        return;
    PackageProgressAggregator aggregator(
        [&run](double progress, std::optional<BytesPerSecond> rate) {
            run.reporter().setDownloadProgress(run.productId(), progress, rate);
        },
        *packages, processor.now());
    std::mutex archivesMutex;
    std::vector<ArchiveRecord> archives; // guarded by archivesMutex; in the order downloads finished
    if (!run.reporter().startDownloading(run.productId()))
        return;

    processor.runPackages(aggregator, [&](PackageProgressAggregator::PackageProgress& package) {
        if (run.isCancelled())
            return aggregator.finishPackage(package, true);
        const ImportController::DownloadProgress progress = [&](double fraction, std::optional<Bytes> bytes) {
            aggregator.updatePackage(package, fraction, bytes);
            return !run.isCancelled();
        };
        auto path = data.callbacks.download(run.productId(), package.id, progress);
        if (!path || run.isCancelled())
            return aggregator.finishPackage(package, true);
        {
            const std::lock_guard lock(archivesMutex);
            archives.push_back({std::move(*path), package.weight});
        }
        aggregator.finishPackage(package, false);
    });

    if (aggregator.anyFailed() || !run.installAll(archives))
        return run.fail();
    run.cleanUpAndFinish(pathsOf(archives));
}

/** Downloads up to n packages at once on the pool and installs each on its pool thread right after
    its download: the download fills the first half of the package's share, the install the
    second. */
void runConcurrentDownloadAndInstall(ProcessImportData data, ConcurrentProcessor& processor)
{
    ProductRun run(data);
    const auto packages = run.prepare();
    if (!packages)
        return;
    PackageProgressAggregator aggregator(
        [&run](double progress, std::optional<BytesPerSecond> rate) {
            run.reporter().setProgressAndRate(run.productId(), progress, rate);
        },
        *packages, processor.now());
    std::mutex archivesMutex;
    std::vector<std::string> archivePaths; // guarded by archivesMutex; in the order installs ended
    if (!run.reporter().startDownloadingAndInstalling(run.productId()))
        return;

    processor.runPackages(aggregator, [&](PackageProgressAggregator::PackageProgress& package) {
        const ImportController::DownloadProgress downloadProgress = [&](double fraction, std::optional<Bytes> bytes) {
            aggregator.updatePackage(package, fraction * 0.5, bytes);
            return !run.isCancelled();
        };
        auto path = data.callbacks.download(run.productId(), package.id, downloadProgress);
        if (!path || run.isCancelled())
            return aggregator.finishPackage(package, true);

        const ImportController::InstallProgress installProgress = [&](double fraction) {
            aggregator.updatePackage(package, (fraction + 1.0) * 0.5, std::nullopt);
            return !run.isCancelled();
        };
        const bool didInstall = data.callbacks.install(run.productId(), *path, installProgress);
        {
            // Listed even when the install failed: the archive is there either way.
            const std::lock_guard lock(archivesMutex);
            archivePaths.push_back(std::move(*path));
        }
        aggregator.finishPackage(package, !didInstall || run.isCancelled());
    });

    if (aggregator.anyFailed())
        return run.fail();
    run.cleanUpAndFinish(archivePaths);
}

} // namespace

std::unique_ptr<Processor> makeImportProcessor(ImportFlow flow, std::int64_t numConcurrentImports,
                                               const TransferRateMeter::Now& now)
{
    switch (flow) {
    case ImportFlow::kSequential:
        return std::make_unique<SequentialDownloadFirstThenInstallProcessor>(now);
    case ImportFlow::kConcurrent:
        return std::make_unique<ConcurrentProcessor>(numConcurrentImports, &runConcurrentDownloadFirstThenInstall, now);
    case ImportFlow::kConcurrentDownloadAndInstall:
        return std::make_unique<ConcurrentProcessor>(numConcurrentImports, &runConcurrentDownloadAndInstall, now);
    }
    return nullptr;
}

} // namespace velk::model::details
