#pragma once

#include "concurrency/CancelFlag.h"
#include "model/Identities.h"

#include <memory>
#include <optional>

namespace velk::model::details {

/** What a product run reports to the import controller: the only part of the controller the
    processors see. Every operation may be called from any thread, fires the state callbacks after
    releasing the controller's lock, and does nothing for a product no longer registered. */
class ImportReporter {
public:
    /** A run's cancel flag: set when the import is paused or cancelled; waits on it wake then. */
    using CancelFlag = concurrency::CancelFlag;

    /** Ends a run: a paused (not cancelled) import stays as kPaused, any other is removed; then
        fires progress and end with didFail set and no rate. Ignored when the flag is not the
        registered run's (a stale run of a product cancelled and imported again). */
    virtual void eraseImportData(ProductId productId, const std::shared_ptr<CancelFlag>& shouldCancel,
                                 bool didFail) = 0;

    /** Enter kDownloading or kDownloadingAndInstalling and fire start, then progress. False, with
        nothing fired, when the product is no longer registered: the run must stop without ending
        through eraseImportData. */
    virtual bool startDownloading(ProductId productId) = 0;
    virtual bool startDownloadingAndInstalling(ProductId productId) = 0;

    /** Enter kInstalling with progress 0. */
    virtual void startInstalling(ProductId productId) = 0;

    /** Download progress with its rate (nothing while it is not measured yet): shown at once while
        data flows (a rate above 0), otherwise only once it passes the progress floor, which is
        then cleared. */
    virtual void setDownloadProgress(ProductId productId, double progress, std::optional<BytesPerSecond> rate) = 0;
    virtual void setProgress(ProductId productId, double progress) = 0;
    virtual void setProgressAndRate(ProductId productId, double progress, std::optional<BytesPerSecond> rate) = 0;

protected:
    ~ImportReporter() = default;
};

} // namespace velk::model::details
