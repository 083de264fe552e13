#pragma once

#include "localbackend/FixtureCatalogue.h"
#include "model/ProductData.h"
#include "support/FolderSnapshot.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// Products of the local backend's catalogue whose versions name the same files, for tests of
// folders that hold more than one product.
namespace tovlin::test {

/** A listed product with its target version as the backend serves it. */
struct FixtureCandidate {
    const velk::model::ProductData* product;
    velk::localbackend::FixtureVersion target;
};

/** The owned products of the list that are not installed, with at least `minAssets` assets, most
    assets first. */
inline std::vector<FixtureCandidate> ownedMissingCandidates(std::span<const velk::model::ProductData* const> listed,
                                                            const velk::localbackend::FixtureCatalogue& catalogue,
                                                            std::size_t minAssets = 1)
{
    std::vector<FixtureCandidate> found;
    for (const auto* product : listed) {
        const auto version = catalogue.findVersion(product->targetVersionId.value);
        if (product->isOwned && product->install.exists == velk::model::ProductExists::kMissing && version
            && version->assets.size() >= minAssets)
            found.push_back({product, *version});
    }
    std::ranges::stable_sort(found, std::greater{}, [](const FixtureCandidate& c) { return c.target.assets.size(); });
    return found;
}

/** Two candidates: `installed`, and `other`, whose version names files that the installed
    product's version names too, each of another size there. */
struct Namesakes {
    FixtureCandidate installed;
    FixtureCandidate other;
    /** The other's scannable files that the installed product's version names, and the rest. */
    std::vector<velk::localbackend::FixtureAsset> shared;
    std::vector<velk::localbackend::FixtureAsset> own;
};

/** The first of the other's own files that lies in a package holding a namesake: a copy of the
    other without it is repaired by unpacking that package. Nothing when there is none. */
inline std::optional<velk::localbackend::FixtureAsset> ownFileBesideANamesake(const Namesakes& pair)
{
    for (const auto& asset : pair.own) {
        if (std::ranges::find(pair.shared, asset.packageId, &velk::localbackend::FixtureAsset::packageId)
            != pair.shared.end())
            return asset;
    }
    return std::nullopt;
}

/** Whether the other of the pair, copied without its own file beside a namesake, makes a repair
    of several files: two own files at least, four files in all. */
inline bool suitsARepair(const Namesakes& pair)
{
    return pair.own.size() >= 2 && pair.own.size() + pair.shared.size() >= 4 && ownFileBesideANamesake(pair).has_value();
}

/** The first pair of namesakes among the candidates that the predicate takes. */
inline std::optional<Namesakes> findNamesakes(const std::vector<FixtureCandidate>& found,
                                              const std::function<bool(const Namesakes&)>& takes)
{
    for (const auto& installed : found) {
        std::unordered_map<std::string, std::uint64_t> sizes;
        for (const auto& asset : installed.target.assets)
            sizes.emplace(asset.path, asset.size);
        for (const auto& other : found) {
            if (other.product == installed.product)
                continue;
            Namesakes pair{installed, other, {}, {}};
            for (const auto& asset : other.target.assets) {
                if (asset.scannable)
                    (sizes.contains(asset.path) ? pair.shared : pair.own).push_back(asset);
            }
            // Files of the same names and sizes would be the same files.
            const bool sizesDiffer = std::ranges::none_of(pair.shared, [&](const velk::localbackend::FixtureAsset& asset) {
                return sizes.at(asset.path) == asset.size;
            });
            if (!pair.shared.empty() && sizesDiffer && takes(pair))
                return pair;
        }
    }
    return std::nullopt;
}

/** The entries of the folder that are the candidate's own install, as snapshotFolder gives them:
    the files its version lists and, with `withProtocol`, its install protocol record. */
inline std::map<std::string, EntryIdentity> snapshotOfInstall(const std::filesystem::path& folder,
                                                              const FixtureCandidate& candidate, bool withProtocol)
{
    auto entries = snapshotFolder(folder);
    const std::string protocol = ".product_install_protocols/" + std::to_string(candidate.product->id.variantId());
    std::erase_if(entries, [&](const auto& entry) {
        return !(withProtocol && entry.first == protocol)
               && std::ranges::find(candidate.target.assets, entry.first, &velk::localbackend::FixtureAsset::path)
                      == candidate.target.assets.end();
    });
    return entries;
}

} // namespace tovlin::test
