#pragma once

#include "model/Identities.h"
#include "model/ProductVersion.h"
#include "model/details/AssetPackage.h"
#include "model/details/ProductAssets.h"
#include "util/FlatHashMap.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <deque>
#include <vector>

namespace velk::model::details {

class Product;

/** What the product manager knows of versions: the version records, the products that list each
    version, the package lists of versions and the asset lists of packages. Every record is stored
    once and never replaced, and stays in its place until reset() (products refer to the records of
    their target versions). A part of the product manager: message thread only. The products are
    the manager's; the store only points at them, and forgets them in reset(). */
class VersionStore {
public:
    /** Forgets every user, request, package and asset list; keeps the records of the versions the
        given products list, and notes those products as their users (who follow their records to
        their new place: see Product::moveVersionRecord). Returns the store as it was
        (its records of the kept versions moved out), for the caller to destroy where it likes: a
        whole catalogue's records take milliseconds to free. */
    [[nodiscard]] VersionStore reset(std::span<const std::unique_ptr<Product>> keptProducts);

    /** Notes that the product lists the version (once; the first user is kept apart). */
    void addUser(ProductVersionId version, Product& product);

    /** Calls the function with every product listing the version, in the order they were added. */
    template<typename Function>
    void forEachUser(ProductVersionId version, Function function) const
    {
        if (const auto* entry = m_versions.find(version))
            visitUsers(version, *entry, function);
    }

    /** The ids of the products listing the version, in the order they were added. */
    [[nodiscard]] std::vector<ProductId> userIds(ProductVersionId version) const;

    /** Notes that the version's record was asked for: addRecord says so when it stores it. */
    void markRequested(ProductVersionId version) { m_versions[version].requested = true; }

    /** What addRecord did. */
    struct Added {
        const ProductVersion* record = nullptr; ///< null when a record was known (the new one is dropped)
        bool wasRequested = false;              ///< markRequested named the version before it came
    };
    /** Stores the record when its version has none yet, then calls the function with every
        product listing the version and the stored record (in the order of forEachUser); nothing
        is called when a record was known. One lookup of the version serves both. */
    template<typename Function>
    Added addRecord(ProductVersion record, Function function)
    {
        const auto version = record.id;
        auto& entry = m_versions[version];
        if (entry.record != Entry::kNoRecord)
            return {};
        entry.record = static_cast<std::uint32_t>(m_records.size());
        const auto& stored = m_records.emplace_back(std::move(record));
        auto withRecord = [&](Product& user) { function(user, stored); };
        visitUsers(version, entry, withRecord);
        return {&stored, std::exchange(entry.requested, false)};
    }
    /** addRecord without visiting the users. */
    Added addRecord(ProductVersion record)
    {
        return addRecord(std::move(record), [](Product&, const ProductVersion&) {});
    }
    /** The stored record, or null. */
    [[nodiscard]] const ProductVersion* findRecord(ProductVersionId version) const noexcept;

    /** Stores the version's package ids (in the given order) when it has none yet, and every
        package record not known yet. Whether anything was stored. */
    bool setVersionPackages(ProductVersionId version, const std::vector<AssetPackage>& packages);
    /** Stores a package's asset list when it has none yet. Whether it was stored. */
    bool setPackageAssets(AssetPackageId package, std::vector<PackageAsset> assets);
    [[nodiscard]] const AssetPackage* findPackage(AssetPackageId id) const noexcept;
    [[nodiscard]] const std::vector<PackageAsset>* findPackageAssets(AssetPackageId id) const noexcept;
    /** The version's package ids; nothing when its package list is not known. */
    [[nodiscard]] std::optional<std::span<const AssetPackageId>> versionPackageIds(ProductVersionId id) const;
    /** Nothing without the version's package list; else whether every package has its assets. */
    [[nodiscard]] std::optional<bool> hasVersionContents(ProductVersionId id) const;
    /** The version's assets joined by package (see fromBackendProductContents); nothing while the
        package list or a package's assets are missing. */
    [[nodiscard]] std::optional<ProductAssets> versionContents(ProductVersionId id) const;
    /** A walk over the assets of the version's contents (see KeptAssetWalk), valid while the store
        is unchanged; nothing while the package list or a package's assets are missing. */
    [[nodiscard]] std::optional<KeptAssetWalk> walkVersionContents(ProductVersionId id) const;

private:
    /** One version: its record once it arrived, and the first product listing it (nearly every
        version is listed by one product; the others are kept apart). */
    struct Entry {
        static constexpr std::uint32_t kNoRecord = 0xffffffffu;
        std::uint32_t record = kNoRecord; ///< index into m_records
        bool hasMoreUsers = false;        ///< m_moreUsers lists further products
        bool requested = false;           ///< asked for and not stored yet (see markRequested)
        Product* firstUser = nullptr;
    };

    template<typename Function>
    void visitUsers(ProductVersionId version, const Entry& entry, Function& function) const
    {
        if (entry.firstUser != nullptr)
            function(*entry.firstUser);
        if (entry.hasMoreUsers) {
            for (auto* user : *m_moreUsers.find(version))
                function(*user);
        }
    }

    util::FlatHashMap<ProductVersionId, Entry> m_versions;
    util::FlatHashMap<ProductVersionId, std::vector<Product*>> m_moreUsers;
    /** In arrival order. Chunked: a growing store never moves (nor touches again) the records it
        holds, so no single batch pays for copying all of them. */
    std::deque<ProductVersion> m_records;
    util::FlatHashMap<ProductVersionId, std::vector<AssetPackageId>> m_versionPackages;
    util::FlatHashMap<AssetPackageId, AssetPackage> m_packages;
    PackageAssetLists m_packageAssets;
};

} // namespace velk::model::details
