#pragma once

#include "model/DownloadProduct.h"
#include "model/DryRun.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velk::model {

/** What a search-wide operation does; kDownload, kRepair and kUpdate are the download kinds. */
enum class SearchAllTaskKind : std::int64_t {
    kDownload = 0,
    kCancel = 1,
    kRepair = 2,
    kUpdate = 3,
    kScan = 4,
    kRemove = 5,
};

/** Where a pending search-wide task stands. */
enum class SearchAllTaskState : std::int64_t {
    kFetching = 0,           ///< the whole result is being fetched on the operations track
    kWaitingForVersions = 1, ///< every page is in; target versions of some products are unknown
    kResumed = 2,            ///< the task has run
};

/** The action of searchDownloadAll. */
enum class AllSearchDownloadType : std::int64_t {
    kDownload = 0,
    kRepair = 1,
    kUpdate = 2,
};

/** A search-wide operation waiting for the whole search result, or one that has run. A plain
    value. */
struct SearchAllTaskRecord {
    SearchAllTaskKind kind = SearchAllTaskKind::kDownload;
    /** The run mode of a download kind; empty for the others. */
    std::optional<DryRun> dryRun;
    SearchAllTaskState state = SearchAllTaskState::kFetching;
    /** The custom install location of a download. */
    std::optional<DownloadCustomLocation> location;
    /** The merged result of a download kind, once resumed. */
    std::optional<DownloadProductResult> result;
    /** The folder of a scan. */
    std::optional<std::string> directory;
};

} // namespace velk::model
