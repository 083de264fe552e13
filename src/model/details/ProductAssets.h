#pragma once

#include "model/Identities.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

/** Walks the assets that the contents of a version made of the given packages keep, in the order of
    ProductAssets::allAssets, without copying a path: the packages from the last of the list to the
    first, each package's assets in list order, and of the paths that are equal with 'A'..'Z' read
    as 'a'..'z' (over the whole path) only the first. Refers to the asset lists it was started on:
    valid while they are unchanged. */
class KeptAssetWalk {
public:
    /** Nothing when a package has no asset list yet. */
    [[nodiscard]] static std::optional<KeptAssetWalk> start(std::span<const AssetPackageId> packageIds,
                                                            const PackageAssetLists& packageAssets);

    /** Moves to the next kept asset; false when there is none. */
    bool next();

    /** The current asset, once next() found one. */
    [[nodiscard]] const PackageAsset& asset() const noexcept { return *m_current; }
    /** The current asset's package, as a position in the package list. */
    [[nodiscard]] std::size_t packagePosition() const noexcept { return m_position; }
    /** The current asset's path case-folded; valid while the walk exists and is not moved. */
    [[nodiscard]] std::string_view foldedPath() const noexcept
    {
        return std::string_view(m_folded).substr(m_starts.back());
    }
    /** The number of assets in the packages, those left out included. */
    [[nodiscard]] std::size_t assetCount() const noexcept { return m_assetCount; }

private:
    KeptAssetWalk() = default;

    std::vector<const std::vector<PackageAsset>*> m_lists;
    std::size_t m_assetCount = 0;
    std::size_t m_position = 0; ///< the package walked; the list's size before the first
    std::size_t m_index = 0;    ///< the next asset in it
    const PackageAsset* m_current = nullptr;
    /** The kept paths case-folded, one after another; reserved whole, so it never moves. */
    std::string m_folded;
    /** Where each kept path starts in m_folded. */
    std::vector<std::size_t> m_starts;
    /** Open addressing over the kept paths, at most half full: a slot holds an index into m_starts
        plus one, 0 when free. */
    std::vector<std::uint32_t> m_slots;
};

} // namespace velk::model::details
