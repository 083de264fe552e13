#pragma once

#include "model/Identities.h"

#include <cstdint>

namespace velk::model::details {

/** One downloadable package (archive) of a product version. A plain value. */
struct AssetPackage {
    AssetPackageId id;
    std::int64_t size = 0;          ///< bytes of the archive
    std::int64_t extractedSize = 0; ///< bytes after unpacking
    std::int64_t assetMaxPathLength = 0;          ///< characters
    std::int64_t assetDirectoryMaxPathLength = 0; ///< characters

    friend bool operator==(const AssetPackage&, const AssetPackage&) = default;
};

} // namespace velk::model::details
