#pragma once

#include "model/Identities.h"

#include <cstdint>
#include <optional>

namespace velk::model {

/** The kind of a product's one task at a time. */
enum class ProductTaskType : std::int64_t {
    kDownloading = 0, ///< a download, update or repair import
    kScanning = 1,    ///< a scan of a folder for the product's files
    kRemoving = 2,    ///< a removal of the product's files
};

/** What a download task does. */
enum class ProductTaskSubType : std::int64_t {
    kDownload = 0,
    kRepair = 1,
    kUpdate = 2,
};

/** How a product's task stands, as the views read it. A plain value. */
struct ProductTaskInfo {
    ProductTaskType type = ProductTaskType::kDownloading;
    std::optional<ProductTaskSubType> subType;
    /** 0 waiting in its queue, 1 running. */
    std::int64_t phase = 0;
    bool isCanceling = false;
    /** False only for a scan the service started by itself at a recorded install location. */
    bool userRequested = true;
    /** The version a removal waits for the contents of. */
    std::optional<ProductVersionId> versionId;

    friend bool operator==(const ProductTaskInfo&, const ProductTaskInfo&) = default;
};

} // namespace velk::model
