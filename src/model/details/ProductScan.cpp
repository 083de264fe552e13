#include "model/details/ProductScan.h"

#include "debug/Log.h"
#include "model/details/AssetTree.h"
#include "model/details/FolderScan.h"
#include "model/details/InstallProtocolFile.h"
#include "model/details/ProductVersionFile.h"
#include "util/files/FileSystem.h"
#include "util/files/PathRules.h"
#include "util/files/RootedLocation.h"
#include "util/Expected.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace velk::model::details {

namespace files = util::files;

namespace {

/** One version's tree and the asset list it was built from. */
struct VersionTree {
    AssetTree tree;
    ProductAssets assets;
};

/** Folders whose marker names the product, by the marked version, in the order they were found. */
using MarkedFolders = std::unordered_map<ProductVersionId, std::vector<std::string>>;

/** One run of scanProduct: the input, the searched location and the version trees made so far. */
class ProductScanner {
public:
    ProductScanner(const ScanData& data, std::string location, std::uint32_t depthLimit)
        : m_data(data),
          m_location(std::move(location)),
          m_depthLimit(depthLimit),
          m_folderName(productFolderName(data.productName, data.variantName)),
          m_cache(data.scanCache.pathCache())
    {
    }

    [[nodiscard]] bool isCancelled() const
    {
        return m_data.cancel && m_data.cancel->isCancelled();
    }

    /** The version's tree, made on first use; nothing when its assets cannot be had or one has
        no path (not remembered, so a later call asks again). */
    const VersionTree* versionTree(ProductVersionId id)
    {
        if (const auto it = m_trees.find(id); it != m_trees.end())
            return &it->second;
        if (!m_data.getAssets)
            return nullptr;
        auto assets = m_data.getAssets(id);
        if (!assets)
            return nullptr;
        if (std::any_of(assets->allAssets.begin(), assets->allAssets.end(),
                        [](const ProductAsset& asset) { return asset.path.empty(); }))
            return nullptr;
        auto tree = buildAssetTree(*assets);
        auto [it, inserted] = m_trees.try_emplace(id, VersionTree{std::move(tree), std::move(*assets)});
        return &it->second;
    }

    /** Whether the version's paths outside the folder alone reject every folder: there are more
        of them than a folder may miss. */
    bool cannotGrade(const VersionTree& version) const
    {
        const auto& outside = version.tree.invalidAssetIndexes;
        return !outside.empty() && outside.size() > makeAcceptanceCriteria(version.tree, m_data.flat).maxMissing;
    }

    /** Logs, once a version, that its asset list names paths outside the folder and what the scan
        does about it. */
    void logPathsOutside(ProductVersionId id, const VersionTree& version, std::string_view outcome)
    {
        const auto& outside = version.tree.invalidAssetIndexes;
        if (outside.empty() || !m_loggedLists.insert(id).second)
            return;
        quarn::debug::logWarn("The asset list of version {} of {} names {} of its {} files outside the install folder "
                              "(the first: {}): {}",
                              id.value, m_folderName, outside.size(), version.tree.assetCount,
                              version.assets.allAssets[outside.front()].path, outcome);
    }

    /** The asset list stored with the version's tree, handed over. */
    std::optional<ProductAssets> takeAssets(ProductVersionId id)
    {
        const auto it = m_trees.find(id);
        if (it == m_trees.end())
            return std::nullopt;
        return std::move(it->second.assets);
    }

    /** Walks breadth-first from the location and collects the folders whose marker file names
        the product at one of its versions. */
    std::expected<MarkedFolders, ScanError> readVersionMarker()
    {
        MarkedFolders marked;
        SearchQueue queue;
        queue.push_back({m_location, 0});
        while (!queue.empty()) {
            // Stopping here keeps a cancelled scan from walking a large tree to its depth limit.
            if (isCancelled())
                return std::unexpected(ScanError::kCancelled);
            const auto entry = std::move(queue.front());
            queue.pop_front();
            if (const auto version = markedVersion(entry.path)) {
                m_markedFolders.insert(entry.path);
                const auto pair = std::find_if(m_data.versions.begin(), m_data.versions.end(),
                                               [&](const auto& candidate) { return candidate.second == *version; });
                if (pair != m_data.versions.end())
                    marked[pair->first].push_back(entry.path);
            }
            if (entry.depth < m_depthLimit)
                m_cache.enqueueSubdirectories(entry, queue, m_folderName);
        }
        return marked;
    }

    /** Searches the location breadth-first for the first folder the tree accepts (early stop on),
        grades it again in full and takes it unless its files are another product's install; the
        search ends at a folder the full walk rejects. The result has no version. */
    std::expected<ScanResult, ScanError> searchProductRoot(const VersionTree& version)
    {
        const auto& tree = version.tree;
        const auto criteria = makeAcceptanceCriteria(tree, m_data.flat);
        auto fullCriteria = criteria;
        fullCriteria.minMatchedForEarlyAccept = 0;
        SearchQueue queue;
        queue.push_back({m_location, 0});
        std::vector<FileMismatch> mismatches;
        ScanResult result;
        while (!queue.empty()) {
            if (isCancelled())
                return std::unexpected(ScanError::kCancelled);
            const auto entry = std::move(queue.front());
            queue.pop_front();
            if (gradeFolder(version, criteria, entry.path, mismatches) != ProductExists::kMissing) {
                const auto grade = gradeFolder(version, fullCriteria, entry.path, mismatches);
                if (grade == ProductExists::kMissing || !isAnotherProductsInstall(entry.path, version.assets, mismatches)) {
                    result.exists = grade;
                    result.foundOnDirectory = entry.path;
                    if (!mismatches.empty())
                        result.mismatchAssetIndexes = std::move(mismatches);
                    break;
                }
            }
            if (entry.depth < m_depthLimit)
                m_cache.enqueueSubdirectories(entry, queue, m_folderName);
        }
        if (isCancelled())
            return std::unexpected(ScanError::kCancelled);
        return result;
    }

    /** Marked folders first, then the content search, each over the versions in order. */
    std::expected<ScanResult, ScanError> scanProductVersion()
    {
        const auto marked = VELK_TRY(readVersionMarker());

        for (const auto& [id, version] : m_data.versions) {
            if (isCancelled())
                return std::unexpected(ScanError::kCancelled);
            const auto folders = marked.find(id);
            if (folders == marked.end())
                continue;
            const auto* entry = versionTree(id);
            if (entry == nullptr)
                return std::unexpected(ScanError::kAssetsUnavailable);
            // A list that cannot grade the folder leaves the marker's word: the install stays as
            // the marker names it, unchecked.
            const bool isMarkedOnly = cannotGrade(*entry);
            if (entry->tree.assetCount == 0 || isMarkedOnly) {
                if (isMarkedOnly) {
                    logPathsOutside(id, *entry, fmt::format("the install in {} that its marker names is kept unchecked",
                                                            files::removeLongPathPrefix(folders->second.front())));
                }
                ScanResult result;
                result.exists = ProductExists::kComplete;
                result.versionId = id;
                result.foundOnDirectory = folders->second.front();
                result.isMarkedOnly = isMarkedOnly;
                return result;
            }
            logPathsOutside(id, *entry, "those files count as missing");
            auto criteria = makeAcceptanceCriteria(entry->tree, m_data.flat);
            criteria.minMatchedForEarlyAccept = 0;
            std::vector<FileMismatch> mismatches;
            for (const auto& folder : folders->second) {
                const auto grade = gradeFolder(*entry, criteria, folder, mismatches);
                if (grade != ProductExists::kMissing) {
                    ScanResult result;
                    result.exists = grade;
                    result.versionId = id;
                    result.foundOnDirectory = folder;
                    result.mismatchAssetIndexes = std::move(mismatches);
                    return result;
                }
            }
        }

        ScanResult fallback;
        bool passedOver = false;
        for (const auto& [id, version] : m_data.versions) {
            if (isCancelled())
                return std::unexpected(ScanError::kCancelled);
            const auto* entry = versionTree(id);
            if (entry == nullptr)
                return std::unexpected(ScanError::kAssetsUnavailable);
            if (entry->tree.assetCount == 0)
                continue;
            // Its files could never be found whole: the version is not searched for.
            if (cannotGrade(*entry)) {
                logPathsOutside(id, *entry, "the version is not searched for by its files");
                passedOver = true;
                continue;
            }
            logPathsOutside(id, *entry, "those files count as missing");
            auto result = VELK_TRY(searchProductRoot(*entry));
            result.versionId = id;
            if (result.exists != ProductExists::kMissing)
                return result;
            if (!fallback.foundOnDirectory)
                fallback = std::move(result);
        }
        // Not found by the lists that could be used: a version whose list could not be may still
        // be there.
        if (passedOver)
            return std::unexpected(ScanError::kAssetListRefused);
        return fallback;
    }

private:
    /** scanDirectory's grade, but a folder where only the sizes of the files differ (files of its
        own that changed) stays the product's install when it holds the product's own install
        protocol, or a marker that names the product while the files found are not all recorded
        by other products' protocols there: only an install or a scan of the product writes those
        records, and an install whose records sit in the older protocol file of the folder (or
        whose recording failed) has its marker alone. */
    ProductExists gradeFolder(const VersionTree& version, const ScanAcceptanceCriteria& criteria,
                              const std::string& folder, std::vector<FileMismatch>& mismatches)
    {
        bool onlySizesDiffer = false;
        const auto grade = scanDirectory(m_cache, version.tree, criteria, folder, mismatches, &onlySizesDiffer);
        if (!onlySizesDiffer)
            return grade;
        if (holdsOwnProtocol(folder))
            return ProductExists::kIncomplete;
        if (m_markedFolders.contains(folder) && !areFoundFilesAnothers(folder, version.assets, mismatches))
            return ProductExists::kIncomplete;
        return grade;
    }

    /** Whether the folder holds the product's own install protocol record, read below the searched
        location without following links. */
    bool holdsOwnProtocol(const std::string& folder) const
    {
        const auto location = files::RootedLocation::open(m_location, folder);
        if (!location)
            return false;
        const auto record = location->root().status(location->child(kInstallProtocolDirectoryName)
                                                    / std::to_string(m_data.productId.variantId()));
        return record && record->kind == platform::RootedEntryKind::kFile;
    }

    /** Whether the product's files found in the folder are another product's install: the folder
        holds neither the product's own protocol nor a marker entry naming it, and its found files
        are all recorded by other products' protocols (areFoundFilesAnothers). */
    bool isAnotherProductsInstall(const std::string& folder, const ProductAssets& assets,
                                  const std::vector<FileMismatch>& mismatches) const
    {
        return !m_markedFolders.contains(folder) && areFoundFilesAnothers(folder, assets, mismatches);
    }

    /** Whether the product's files found in the folder (those the full walk's mismatches do not
        list as missing) are all recorded by other products' install protocols there, while the
        folder holds no protocol of the product's own: their names are the product's, the files
        another's. Protocols are read below the searched location without following links; a
        folder they cannot be read in is not another's. */
    bool areFoundFilesAnothers(const std::string& folder, const ProductAssets& assets,
                               const std::vector<FileMismatch>& mismatches) const
    {
        const auto location = files::RootedLocation::open(m_location, folder);
        if (!location)
            return false;
        const auto owners = readInstallProtocolOwners(*location, m_data.productId.variantId());
        if (owners.hasOwnProtocol || owners.otherProductsPaths.empty())
            return false;
        std::unordered_set<std::uint64_t> missing;
        for (const auto& mismatch : mismatches) {
            if (mismatch.kind == FileMismatchKind::kMissing)
                missing.insert(mismatch.index);
        }
        bool anyFound = false;
        for (const auto& package : assets.packages) {
            for (const auto index : package.assetIndexes) {
                if (index < 0 || static_cast<std::size_t>(index) >= assets.allAssets.size()
                    || missing.contains(static_cast<std::uint64_t>(index)))
                    continue;
                const auto& asset = assets.allAssets[static_cast<std::size_t>(index)];
                if (!asset.scannable)
                    continue;
                const auto key = installProtocolPathKey(asset.path);
                if (!key)
                    continue;
                if (!owners.otherProductsPaths.contains(*key))
                    return false;
                anyFound = true;
            }
        }
        return anyFound;
    }

    /** The version the folder's marker file records for the product, if any. */
    std::optional<SemanticVersion> markedVersion(const std::string& folder) const
    {
        return readMarkedVersion(m_data.root.empty() ? m_location : m_data.root, folder, m_data.productId);
    }

    const ScanData& m_data;
    const std::string m_location;
    const std::uint32_t m_depthLimit;
    const std::string m_folderName;
    PathCache& m_cache;
    std::unordered_map<ProductVersionId, VersionTree> m_trees;
    /** Folders whose marker names the product, at any version. */
    std::unordered_set<std::string> m_markedFolders;
    /** Versions whose paths outside the folder were logged. */
    std::unordered_set<ProductVersionId> m_loggedLists;
};

} // namespace

std::string productFolderName(std::string_view productName, std::string_view variantName)
{
    std::string name(productName);
    if (!variantName.empty()) {
        name.push_back(' ');
        name.append(variantName);
    }
    return name;
}

std::expected<ScanResult, ScanError> scanProduct(const ScanData& data, std::uint32_t depthLimit)
{
    auto location = files::toLongPath(std::string_view(data.location));
    if (data.location.empty() || location.empty() || !files::isDirectory(location))
        return std::unexpected(ScanError::kLocationNotFound);

    ProductScanner scanner(data, std::move(location), depthLimit);
    if (scanner.isCancelled())
        return std::unexpected(ScanError::kCancelled);

    auto result = VELK_TRY(scanner.scanProductVersion());
    if (result.versionId) {
        auto assets = scanner.takeAssets(*result.versionId);
        if (!assets)
            return std::unexpected(ScanError::kAssetsUnavailable);
        result.scannedAssets = std::move(*assets);
    }
    if (result.foundOnDirectory)
        result.foundOnDirectory = files::removeLongPathPrefix(*result.foundOnDirectory);
    return result;
}

} // namespace velk::model::details
