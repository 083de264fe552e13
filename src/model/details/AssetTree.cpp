#include "model/details/AssetTree.h"

#include <algorithm>
#include <string_view>

namespace velk::model::details {

namespace {

/** Whether a piece of an asset path, read with "\" as a separator too, names the folder itself
    or its parent. */
bool hasRelativeComponent(std::string_view piece)
{
    while (true) {
        const auto separator = std::min(piece.find('\\'), piece.size());
        const auto component = piece.substr(0, separator);
        if (component == "." || component == "..")
            return true;
        if (separator == piece.size())
            return false;
        piece.remove_prefix(separator + 1);
    }
}

/** The non-empty pieces of the path between "/" separators. */
void splitAssetPath(std::string_view path, std::vector<std::string_view>& pieces)
{
    pieces.clear();
    while (!path.empty()) {
        const auto slash = std::min(path.find('/'), path.size());
        if (slash > 0)
            pieces.push_back(path.substr(0, slash));
        path.remove_prefix(std::min(slash + 1, path.size()));
    }
}

} // namespace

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
            splitAssetPath(asset.path, pieces);
            if (pieces.empty())
                continue;
            const auto assetIndex = static_cast<std::uint64_t>(index);
            if (std::any_of(pieces.begin(), pieces.end(), hasRelativeComponent)) {
                tree.invalidAssetIndexes.push_back(assetIndex);
                ++tree.assetCount;
                continue;
            }

            AssetTreeNode* node = &tree.root;
            ++node->assetCount;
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
