/*
 * Decides how far a folder on disk holds a version's files. The walk takes pairs of folder path
 * and tree node from a queue, asks the cache for each folder's listing and compares it with the
 * node's files. Running totals of matches, missing files and wrong sizes are tested against the
 * criteria along the way, so a hopeless folder is rejected before the rest is read. A walk that
 * reaches its end is graded from the same totals.
 */
#include "model/details/FolderScan.h"

#include <deque>

namespace velk::model::details {

namespace {

/** Lists every file of the node and of all folders below it as missing: own files first, then
    the children in order. */
void appendAllMissing(const AssetTreeNode& node, std::vector<FileMismatch>& mismatches)
{
    for (const auto& file : node.files)
        mismatches.push_back({file.assetIndex, FileMismatchKind::kMissing});
    for (const auto& [name, child] : node.children)
        appendAllMissing(*child, mismatches);
}

struct WorkItem {
    std::string path;
    const AssetTreeNode* node = nullptr;
};

} // namespace

ProductExists scanDirectory(PathCache& cache, const AssetTree& tree, const ScanAcceptanceCriteria& criteria,
                            const std::string& folder, std::vector<FileMismatch>& mismatches, bool* onlySizesDiffer)
{
    mismatches.clear();
    if (onlySizesDiffer != nullptr)
        *onlySizesDiffer = false;
    std::uint64_t matched = 0;
    std::uint64_t missing = 0;
    std::uint64_t sizeMismatches = 0;
    std::uint64_t extraDominant = 0;
    const bool earlyAccept = criteria.minMatchedForEarlyAccept != 0;
    const auto dominant = tree.extensionCounts.dominant();

    // Assets whose path cannot be followed are never on disk.
    for (const auto index : tree.invalidAssetIndexes)
        mismatches.push_back({index, FileMismatchKind::kMissing});
    missing += tree.invalidAssetIndexes.size();
    if (missing > criteria.maxMissing)
        return ProductExists::kMissing;

    std::deque<WorkItem> work;
    work.push_back({folder, &tree.root});
    while (!work.empty()) {
        const auto item = std::move(work.front());
        work.pop_front();
        const auto& node = *item.node;
        // No other listing is requested while this reference is in use: subfolders are only queued
        // below and read in later rounds.
        const auto& listing = cache.getListing(item.path);

        if (criteria.maxExtraDominantExtensionFiles != 0) {
            const std::uint64_t onDisk = listing.extensionCounts.count(dominant);
            const std::uint64_t expected = node.extensionCounts.count(dominant);
            // Only a surplus counts, and only in folders where the version expects such files.
            // With 3 expected and 10 on disk, 7 are added to the total for the whole walk.
            if (expected != 0 && onDisk > expected) {
                extraDominant += onDisk - expected;
                if (extraDominant > criteria.maxExtraDominantExtensionFiles)
                    return ProductExists::kMissing;
            }
        }

        for (const auto& file : node.files) {
            const auto size = listing.fileSize(file.nameHash);
            if (!size || (*size == 0 && file.size != 0)) {
                // An empty file where content is expected is what an interrupted install leaves.
                mismatches.push_back({file.assetIndex, FileMismatchKind::kMissing});
                ++missing;
            } else if (file.size >= 0 && *size == static_cast<std::uint64_t>(file.size)) {
                // A negative expected size never matches; the sign test keeps the cast from
                // turning it into a huge number.
                ++matched;
            } else {
                mismatches.push_back({file.assetIndex, FileMismatchKind::kFileSizeMismatch});
                ++sizeMismatches;
            }
        }
        // Tested once per folder and before the two limits below, so a folder that reaches the
        // threshold is accepted even if its own mismatches exceed them.
        if (earlyAccept && matched >= criteria.minMatchedForEarlyAccept) {
            const bool complete = missing == 0 && sizeMismatches == 0 && matched == tree.assetCount;
            return complete ? ProductExists::kComplete : ProductExists::kIncomplete;
        }
        if (sizeMismatches > criteria.maxSizeMismatches)
            return ProductExists::kMissing;
        if (missing > criteria.maxMissing)
            return ProductExists::kMissing;

        for (const auto& [name, child] : node.children) {
            if (listing.hasSubdirectory(child->nameHash)) {
                work.push_back({joinFolderPath(item.path, name), child.get()});
                continue;
            }
            // The whole subtree counts as missing without being walked. With early accept on, its
            // files are counted but not listed.
            missing += child->assetCount;
            if (!earlyAccept)
                appendAllMissing(*child, mismatches);
            if (missing > criteria.maxMissing)
                return ProductExists::kMissing;
        }
    }

    if (missing == 0 && sizeMismatches == 0)
        return ProductExists::kComplete;
    // Files named like the version's of which not one has its size are another product's, not
    // a damaged install of this one.
    if (matched == 0) {
        // Tells wrong sizes from absence: of 10 assets, 4 missing and 6 of another size give true,
        // 10 missing give false.
        if (onlySizesDiffer != nullptr)
            *onlySizesDiffer = missing < tree.assetCount;
        return ProductExists::kMissing;
    }
    if (missing < tree.assetCount)
        return ProductExists::kIncomplete;
    return ProductExists::kMissing;
}

} // namespace velk::model::details
