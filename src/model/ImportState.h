#pragma once

#include "model/Identities.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velk::model {

/** One product's import as the import controller reports it. A plain value, copied whole into
    every callback and query. */
struct ImportState {
    /** Where the import stands. */
    enum class Phase : std::int64_t {
        kWaiting = 0,                   ///< registered, its job not yet started downloading
        kPaused = 1,                    ///< paused; stays until resumed or cancelled
        kDownloading = 2,               ///< downloading (sequential and concurrent flows)
        kInstalling = 3,                ///< installing the downloaded archives
        kDownloadingAndInstalling = 4,  ///< both at once (concurrent download-and-install flow)
    };

    Phase phase = Phase::kWaiting;
    /** Fraction 0..1 of the current phase. */
    double progress = 0.0;
    /** A lower bound download progress must pass before it is shown; cleared once passed. */
    std::optional<double> progressFloor;
    /** The measured transfer rate; nothing before it is known (the download has just begun) and
        once the import is no longer downloading. */
    std::optional<BytesPerSecond> bytesPerSecond;
    bool isCancelled = false;
    /** A pause was asked for and the running work has not stopped yet. */
    bool isPaused = false;
    /** Set only in the final state of an import that did not complete. */
    bool didFail = false;
    ProductVersionId versionId;
    Bytes downloadSize;
    Bytes installSize;
    std::optional<std::string> installLocation;
};

} // namespace velk::model
