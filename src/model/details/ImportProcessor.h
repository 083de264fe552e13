#pragma once

#include "model/Enumerations.h"
#include "model/Identities.h"
#include "model/details/ImportController.h"
#include "model/details/TransferRateMeter.h"

#include <gsl/pointers>

#include <cstdint>
#include <memory>
#include <vector>

namespace velk::model::details {

/** One product's run as the import controller hands it to a processor: where to report, the
    product, the run's cancel flag and the five import callbacks. */
struct ProcessImportData {
    gsl::not_null<ImportReporter*> reporter;
    ProductId productId;
    std::shared_ptr<ImportReporter::CancelFlag> shouldCancel;
    ImportController::Callbacks callbacks;
};

/** Runs the import controller's product runs one at a time, in the order handed over, on a
    job-queue thread of its own; how one product's packages are downloaded and installed depends
    on the processor (see makeImportProcessor). Every run ends through the reporter's
    eraseImportData, unless the product was dropped before the run started downloading.

    Threads: process, takePendingRuns and destruction are called from the controller's owning
    thread. Destruction drops the runs still queued and blocks until the running one, with all of
    its package jobs, has ended. */
class Processor {
public:
    virtual ~Processor() = default;

    /** Queues the product's run behind the runs already queued; returns at once. */
    virtual void process(ProcessImportData run) = 0;

    /** Removes and returns the runs queued and not yet started, oldest first, so that a processor
        being replaced can hand them to its successor. */
    [[nodiscard]] virtual std::vector<ProcessImportData> takePendingRuns() = 0;
};

/** Builds the processor of a flow: kSequential downloads and then installs the packages one after
    the other on the job-queue thread; kConcurrent downloads up to numConcurrentImports packages at
    once on a pool, then installs them on the job-queue thread in the order their downloads
    finished; kConcurrentDownloadAndInstall installs each package on its pool thread right after
    its download. Nothing for a value outside the three. The pool threads start here. Download rates
    are measured by the given clock. */
[[nodiscard]] std::unique_ptr<Processor> makeImportProcessor(ImportFlow flow, std::int64_t numConcurrentImports,
                                                             const TransferRateMeter::Now& now);

} // namespace velk::model::details
