#pragma once

#include "model/Identities.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace velk::model::details {

/** One asset (file) inside a package. A plain value. */
struct PackageAsset {
    std::string path; ///< as the backend sent it, '/' between folders
    std::int64_t size = 0;
    bool scannable = true; ///< the folder scan looks only for scannable assets

    friend bool operator==(const PackageAsset&, const PackageAsset&) = default;
};

/** The asset lists of packages, by package. */
using PackageAssetLists = std::unordered_map<AssetPackageId, std::vector<PackageAsset>>;

/** One package of a version's contents and the indexes of its assets in ProductAssets::allAssets. */
struct PackageAssetIndexes {
    AssetPackageId id;
    std::vector<std::int64_t> assetIndexes;

    friend bool operator==(const PackageAssetIndexes&, const PackageAssetIndexes&) = default;
};

/** One asset of a version's contents, tagged with its package. */
struct ProductAsset {
    AssetPackageId packageId;
    std::string path;
    std::int64_t size = 0;
    bool scannable = true;

    friend bool operator==(const ProductAsset&, const ProductAsset&) = default;
};

/** The assets of one product version joined by package. Every path occurs once in allAssets when
    letters are compared upper-cased. A plain value. */
struct ProductAssets {
    std::vector<PackageAssetIndexes> packages;
    std::vector<ProductAsset> allAssets;

    friend bool operator==(const ProductAssets&, const ProductAssets&) = default;
};

} // namespace velk::model::details
