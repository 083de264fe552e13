/*
 * Turns the flat asset list of a version into a folder tree with counts, sizes and extension
 * tallies, then derives limits for grading a folder on disk. The tree is filled in one pass, each
 * path walked from the root down. The limits rest on the tree's totals, so they need the finished
 * tree.
 */
#include "model/details/AssetTree.h"

#include "util/files/PathRules.h"

#include <algorithm>
#include <string_view>

namespace velk::model::details {

AssetTree buildAssetTree(const ProductAssets& assets)
{
    AssetTree tree;
    std::vector<std::string_view> pieces;
    for (const auto& package : assets.packages) {
        for (const auto index : package.assetIndexes) {
            if (index < 0 || static_cast<std::size_t>(index) >= assets.allAssets.size())
                continue;
            const auto& asset = assets.allAssets[static_cast<std::size_t>(index)];
            if (!asset.scannable)
                continue;
            const auto assetIndex = static_cast<std::uint64_t>(index);
            // A path that would leave the folder names nothing in it: never on disk.
            if (!util::files::splitRelativePath(asset.path, pieces)) {
                // Counted in the tree's total but not in the root node's, so the two can differ.
                tree.invalidAssetIndexes.push_back(assetIndex);
                ++tree.assetCount;
                continue;
            }
            if (pieces.empty())
                continue;

            AssetTreeNode* node = &tree.root;
            ++node->assetCount;
            // Stops before the last piece, the file name. For "data/maps/a.bin" the root, "data"
            // and "maps" each count one more file, and the entry lands in "maps".
            for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
                auto [it, inserted] = node->children.try_emplace(std::string(pieces[i]));
                if (inserted) {
                    it->second = std::make_unique<AssetTreeNode>();
                    it->second->nameHash = nameHash(pieces[i]);
                }
                node = it->second.get();
                ++node->assetCount;
            }

            const auto fileName = pieces.back();
            node->files.push_back({nameHash(fileName), asset.size, assetIndex});
            node->totalSize += asset.size;
            ++tree.assetCount;
            tree.totalSize += asset.size;
            if (const auto extension = extensionHash(fileName)) {
                node->extensionCounts.add(*extension);
                tree.extensionCounts.add(*extension);
            }
        }
    }
    return tree;
}

ScanAcceptanceCriteria makeAcceptanceCriteria(const AssetTree& tree, bool flat)
{
    // Integer division rounds down: n = 25 gives early accept at 12 and at most 7 missing; m = 9
    // allows 2 extra files, while m up to 3 gives 0.
    const auto n = tree.assetCount;
    const auto dominant = tree.extensionCounts.dominant();
    const std::uint64_t m = dominant == 0 ? 0 : tree.extensionCounts.count(dominant);
    return {
        .minMatchedForEarlyAccept = std::min<std::uint64_t>(n / 2, 128),
        .maxMissing = 3 * n / 10,
        .maxSizeMismatches = n,
        .maxExtraDominantExtensionFiles = flat ? 0 : 3 * m / 10,
    };
}

} // namespace velk::model::details
