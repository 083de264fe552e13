#pragma once

#include "model/Identities.h"
#include "model/SemanticVersion.h"

#include <cstdint>
#include <optional>

namespace velk::model {

/** The full record of one product version, made from the backend's version record. A plain
    value. */
struct ProductVersion {
    ProductVersionId id;
    details::SemanticVersion version; ///< 0 ("0.0.0") when the backend's text did not parse
    std::int64_t type = 0;            ///< 0 for a type text beginning with 'M', otherwise 1
    bool featured = false;
    std::int64_t totalSize = 0;          ///< bytes of all packages
    std::int64_t totalExtractedSize = 0; ///< bytes after unpacking
    std::int64_t assetMaxPathLength = 0;          ///< characters; 0 when the backend gave none
    std::int64_t assetDirectoryMaxPathLength = 0; ///< characters; 0 when the backend gave none
    std::optional<std::int64_t> totalAssets;
    std::optional<std::int64_t> releaseDate; ///< 100-nanosecond units since 1970-01-01 UTC

    friend bool operator==(const ProductVersion&, const ProductVersion&) = default;
};

} // namespace velk::model
