/*
 * Answers questions about versions by joining several tables: m_versions gives the index of a
 * record in m_records, while m_versionPackages leads from a version to package ids, which in turn
 * lead into m_packages and m_packageAssets. The tables fill independently, so a lookup reports an
 * unknown key as null or nullopt, distinct from a known but empty list. The first value stored for
 * a key wins. reset() rebuilds the version table and tells the kept products where their records
 * went.
 */
#include "model/details/VersionStore.h"

#include "model/details/BackendConversions.h"
#include "model/details/Product.h"

#include <algorithm>
#include <utility>

namespace velk::model::details {

VersionStore VersionStore::reset(std::span<const std::unique_ptr<Product>> keptProducts)
{
    // Keeps the old records alive while the products still refer to them, until each is told its
    // new place below.
    auto previous = std::exchange(*this, VersionStore{});
    // Rebuilt from the kept products alone, so no entry names a product that is gone.
    for (const auto& product : keptProducts) {
        for (const auto& description : product->versionDescriptions())
            addUser(description.id, *product);
    }
    // The records of the kept products' versions stay; the products follow them to their new place.
    for (auto& [id, entry] : m_versions) {
        const auto* kept = previous.m_versions.find(id);
        if (kept != nullptr && kept->record != Entry::kNoRecord) {
            // Taken before the append, so it is the new record's index: the first kept record gets
            // 0, the next 1.
            entry.record = static_cast<std::uint32_t>(m_records.size());
            const auto& from = previous.m_records[kept->record];
            const auto& to = m_records.emplace_back(from);
            auto follow = [&](Product& user) { user.moveVersionRecord(from, to); };
            visitUsers(id, entry, follow);
        }
    }
    return previous;
}

void VersionStore::addUser(ProductVersionId version, Product& product)
{
    auto& entry = m_versions[version];
    if (entry.firstUser == nullptr) {
        entry.firstUser = &product;
    } else if (entry.firstUser != &product) {
        // visitUsers looks into m_moreUsers only when this is set. Adding products A, B, A, B
        // leaves A as firstUser and a list holding just B.
        entry.hasMoreUsers = true;
        auto& more = m_moreUsers[version];
        if (std::ranges::find(more, &product) == more.end())
            more.push_back(&product);
    }
}

std::vector<ProductId> VersionStore::userIds(ProductVersionId version) const
{
    std::vector<ProductId> ids;
    forEachUser(version, [&](const Product& product) { ids.push_back(product.id()); });
    return ids;
}

const ProductVersion* VersionStore::findRecord(ProductVersionId version) const noexcept
{
    const auto* entry = m_versions.find(version);
    if (entry == nullptr || entry->record == Entry::kNoRecord)
        return nullptr;
    return &m_records[entry->record];
}

bool VersionStore::setVersionPackages(ProductVersionId version, const std::vector<AssetPackage>& packages)
{
    bool stored = false;
    if (!m_versionPackages.contains(version)) {
        std::vector<AssetPackageId> ids;
        ids.reserve(packages.size());
        for (const auto& package : packages)
            ids.push_back(package.id);
        // An empty package list is stored too, which marks the version's list as known.
        m_versionPackages.tryEmplace(version, std::move(ids));
        stored = true;
    }
    // Runs even when the version's list was known, as a package may still be new. tryEmplace
    // stands left of || so that an earlier success cannot skip it.
    for (const auto& package : packages)
        stored = m_packages.tryEmplace(package.id, package).second || stored;
    return stored;
}

bool VersionStore::setPackageAssets(AssetPackageId package, std::vector<PackageAsset> assets)
{
    return m_packageAssets.try_emplace(package, std::move(assets)).second;
}

const AssetPackage* VersionStore::findPackage(AssetPackageId id) const noexcept
{
    return m_packages.find(id);
}

const std::vector<PackageAsset>* VersionStore::findPackageAssets(AssetPackageId id) const noexcept
{
    const auto found = m_packageAssets.find(id);
    return found == m_packageAssets.end() ? nullptr : &found->second;
}

std::optional<std::span<const AssetPackageId>> VersionStore::versionPackageIds(ProductVersionId id) const
{
    const auto* found = m_versionPackages.find(id);
    if (found == nullptr)
        return std::nullopt;
    return std::span<const AssetPackageId>(*found);
}

std::optional<bool> VersionStore::hasVersionContents(ProductVersionId id) const
{
    const auto* found = m_versionPackages.find(id);
    if (found == nullptr)
        return std::nullopt;
    // True for a known but empty list, since no package lacks its assets; with two packages and
    // one asset list stored it is false.
    return std::ranges::all_of(*found, [&](AssetPackageId package) { return m_packageAssets.contains(package); });
}

std::optional<ProductAssets> VersionStore::versionContents(ProductVersionId id) const
{
    const auto* found = m_versionPackages.find(id);
    if (found == nullptr)
        return std::nullopt;
    return fromBackendProductContents(*found, m_packageAssets);
}

std::optional<KeptAssetWalk> VersionStore::walkVersionContents(ProductVersionId id) const
{
    const auto* found = m_versionPackages.find(id);
    if (found == nullptr)
        return std::nullopt;
    return KeptAssetWalk::start(*found, m_packageAssets);
}

} // namespace velk::model::details
