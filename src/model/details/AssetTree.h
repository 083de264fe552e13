#pragma once

#include "model/details/NameHash.h"
#include "model/details/ProductAssets.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk::model::details {

/** One expected file of a version: its name hash, its size and where it is in the asset list. */
struct AssetFileEntry {
    std::uint32_t nameHash = 0;
    std::int64_t size = 0;       ///< bytes, from the asset record
    std::uint64_t assetIndex = 0; ///< index into ProductAssets::allAssets
};

/** One expected folder of a version, with the files and folders expected in it. */
struct AssetTreeNode {
    /** The hash of the folder's own name (0 for the version's top folder). */
    std::uint32_t nameHash = 0;
    /** Summed size of this folder's own files. */
    std::int64_t totalSize = 0;
    /** Files in this folder and in every folder below it. */
    std::uint64_t assetCount = 0;
    /** This folder's own files, in the order the assets were placed. */
    std::vector<AssetFileEntry> files;
    /** Child folders by name, exactly as in the asset paths. */
    std::map<std::string, std::unique_ptr<AssetTreeNode>> children;
    /** Extensions of this folder's own files. */
    ExtensionCounts extensionCounts;
};

/** The expected files of one product version as a folder tree, for grading folders on disk.
    Immutable once built; read by one scan at a time. Movable, not copyable. */
struct AssetTree {
    /** The version's top folder. */
    AssetTreeNode root;
    /** Expected files: those placed in the tree plus the invalid ones, which can never be found. */
    std::uint64_t assetCount = 0;
    /** Summed size of the placed files. */
    std::int64_t totalSize = 0;
    /** Extensions of every placed file. */
    ExtensionCounts extensionCounts;
    /** Asset indexes of scannable assets whose path would leave the folder (absolute, a drive,
        a ".." component; util::files::splitRelativePath): they always count as missing, and no
        path is ever built from them. */
    std::vector<std::uint64_t> invalidAssetIndexes;
};

/** Limits by which a folder is graded against one version. */
struct ScanAcceptanceCriteria {
    /** Once this many files matched, the walk stops and grades the folder; 0 walks everything. */
    std::uint64_t minMatchedForEarlyAccept = 0;
    /** More missing files than this rejects the folder. */
    std::uint64_t maxMissing = 0;
    /** More files of the wrong size than this rejects the folder. */
    std::uint64_t maxSizeMismatches = 0;
    /** More unexpected files of the version's dominant extension than this rejects the folder; 0
        switches the test off. */
    std::uint64_t maxExtraDominantExtensionFiles = 0;

    friend constexpr bool operator==(const ScanAcceptanceCriteria&, const ScanAcceptanceCriteria&) = default;
};

/** Places every scannable asset of the version (packages in list order, each package's indexes in
    order) at its path, split at "/" and "\" with empty and "." pieces dropped; an asset listed by
    two packages is placed twice, an asset with nothing left of its path is skipped. An asset whose
    path would leave the folder (absolute, a drive, a ".." piece) is not placed but recorded as
    invalid. Any thread. */
[[nodiscard]] AssetTree buildAssetTree(const ProductAssets& assets);

/** The limits for the tree, with n its asset count: early accept after min(n / 2, 128) matches,
    at most 3n / 10 missing, at most n of the wrong size, and, unless the product is flat, at
    most 3m / 10 unexpected files of the dominant extension (m: the tree's count of it). Any
    thread. */
[[nodiscard]] ScanAcceptanceCriteria makeAcceptanceCriteria(const AssetTree& tree, bool flat);

} // namespace velk::model::details
