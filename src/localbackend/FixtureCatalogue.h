#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velk::localbackend {

/** What the fixture catalogue is generated from. */
struct CatalogueOptions {
    /** Everything follows from the seed: the same seed and sizes give the same catalogue. */
    std::uint64_t seed = 1;
    /** Number of product variants, spread over the partners in turn (1 to 16,777,216). */
    std::uint32_t productCount = 12;
    /** Number of partners (1 to 8). The user has an account with every partner but the last
        (with a single partner, with that one); products of the last are never owned then. */
    std::uint32_t partnerCount = 3;
    /** Size range of one asset file in bytes (1 to 64 MiB, minimum not above maximum). */
    std::uint32_t minAssetSize = 64;
    std::uint32_t maxAssetSize = 16 * 1024;
    /** Most asset files one product has over all its versions (1 to 64). */
    std::uint32_t maxAssetsPerProduct = 12;
    /** Bytes of generated archives kept for later requests; older ones are dropped. */
    std::uint64_t archiveCacheBytes = 256ull * 1024 * 1024;
};

/** One partner of the catalogue. */
struct FixturePartner {
    std::int64_t id = 0;
    std::string displayName;
    std::string authAlias;
    bool hasWideThumbnail = false;
    bool separateProductsByBrand = true;
    bool hasRedirect = false;
    /** Whether the user has an account with the partner (listed in the user record). */
    bool isLinked = false;
};

/** One node of a partner's product-group tree. */
struct FixtureGroup {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> parentId;
    std::int64_t sortWeight = 0;
};

/** One entry of a product's version list. */
struct FixtureVersionSummary {
    std::int64_t id = 0;
    /** "major.minor.patch". */
    std::string version;
    bool hasAccess = false;
};

/** One product variant. */
struct FixtureProduct {
    std::uint32_t index = 0;
    std::int64_t variantId = 0;
    std::int64_t partnerId = 0;
    std::int64_t detailsId = 0;
    /** A leaf of the partner's group tree. */
    std::int64_t groupId = 0;
    std::string name;
    std::string brandName;
    std::optional<std::string> variantName;
    bool flat = false;
    /** Whether the user owns it (the purchase filter's "purchased"). */
    bool isOwned = false;
    bool hasThumbnail = true;
    /** Oldest first; versions only rise. */
    std::vector<FixtureVersionSummary> versions;
};

/** One file of a version. */
struct FixtureAsset {
    std::int64_t packageId = 0;
    /** Relative path with '/' between folders; unique within the version, also without
        regard to case. */
    std::string path;
    std::uint64_t size = 0;
    bool scannable = true;
};

/** One package of a version: a zip archive of some of its assets. */
struct FixturePackage {
    std::int64_t id = 0;
    /** Bytes of the archive. */
    std::uint64_t size = 0;
    /** Bytes of its files. */
    std::uint64_t extractedSize = 0;
    std::int64_t assetMaxPathLength = 0;
    std::int64_t assetDirectoryMaxPathLength = 0;
};

/** One version of a product with everything the backend lists about it. */
struct FixtureVersion {
    std::int64_t id = 0;
    std::int64_t variantId = 0;
    std::string version;
    /** "Managed" (read as type 0 by the client). */
    std::string type;
    bool featured = true;
    std::int64_t releaseDateUnix = 0;
    bool hasAccess = false;
    std::vector<FixturePackage> packages;
    /** Grouped by package in the order of `packages`; within a package in archive order. */
    std::vector<FixtureAsset> assets;
    std::uint64_t totalSize = 0;
    std::uint64_t totalExtractedSize = 0;
    std::int64_t assetMaxPathLength = 0;
    std::int64_t assetDirectoryMaxPathLength = 0;
};

/** A catalogue listing request. `sort`: 0 release date newest first, 1 oldest first, 2 size
    ascending, 3 descending, 4 name ascending, 5 descending, 6 variant name ascending, 7
    descending; equal keys in ascending variant id. */
struct ProductQuery {
    std::int64_t partnerId = 0;
    std::int64_t sort = 0;
    /** Purchase filter: both false or both true list everything. */
    bool purchased = false;
    bool notPurchased = false;
    /** A group or any group below it. */
    std::optional<std::int64_t> productGroupId;
    /** Found in the name, brand or variant name, ignoring ASCII case; empty matches all. */
    std::string textFilter;
};

/** A package's zip archive with its SHA-256 (lower-case hex). */
struct PackageArchive {
    std::string bytes;
    std::string sha256;
};

/** The backend's data, generated from a seed: partners, group trees, product variants with
    versions, packages and assets, and the zip archives of the packages.

    Nothing is stored per product: every record is computed from its id when asked for, so a
    catalogue of any size is made at once. Listings are sorted and filtered on demand and the
    last few kept; archives are built on demand and kept up to a byte budget.

    Ids: variant id = index + 1; version id = variant id × 16 + version number + 1; package id
    = version id × 8 + package number + 1.

    Thread: every method may be called from any thread at any time. */
class FixtureCatalogue {
public:
    explicit FixtureCatalogue(CatalogueOptions options);

    /** The options with every value clamped into its range. */
    [[nodiscard]] const CatalogueOptions& options() const noexcept { return m_options; }
    [[nodiscard]] const std::vector<FixturePartner>& partners() const noexcept { return m_partners; }
    /** The partner's group tree, parents before children; empty for an unknown partner. */
    [[nodiscard]] std::vector<FixtureGroup> groups(std::int64_t partnerId) const;
    /** The id the user record reports for the user. */
    [[nodiscard]] const std::string& userId() const noexcept { return m_userId; }

    [[nodiscard]] std::uint32_t productCount() const noexcept { return m_options.productCount; }
    /** The product at the index (below `productCount()`). */
    [[nodiscard]] FixtureProduct product(std::uint32_t index) const;
    [[nodiscard]] std::optional<FixtureProduct> findProduct(std::int64_t variantId) const;
    [[nodiscard]] std::optional<FixtureVersion> findVersion(std::int64_t versionId) const;
    /** The version a package belongs to, when the package exists. */
    [[nodiscard]] std::optional<FixtureVersion> findVersionOfPackage(std::int64_t packageId) const;

    /** The indexes of the products the query lists, in its order. */
    [[nodiscard]] std::shared_ptr<const std::vector<std::uint32_t>> query(const ProductQuery& query) const;

    /** The archive of the package; nothing for an unknown package. */
    [[nodiscard]] std::shared_ptr<const PackageArchive> archive(std::int64_t packageId) const;

private:
    struct AssetPlan;

    [[nodiscard]] std::vector<AssetPlan> assetPlans(std::uint32_t index, std::uint32_t versionCount) const;
    [[nodiscard]] FixtureVersion makeVersion(const FixtureProduct& product, std::uint32_t number) const;
    [[nodiscard]] std::uint64_t newestTotalSize(std::uint32_t index) const;
    [[nodiscard]] std::int64_t releaseDate(std::uint32_t index, std::uint32_t number) const;
    [[nodiscard]] std::string buildArchive(const FixtureVersion& version, std::int64_t packageId) const;

    CatalogueOptions m_options;
    std::vector<FixturePartner> m_partners;
    std::string m_userId;

    mutable std::mutex m_queryMutex;
    mutable std::list<std::pair<std::string, std::shared_ptr<const std::vector<std::uint32_t>>>>
        m_queryCache; // guarded by m_queryMutex; most recent first

    mutable std::mutex m_archiveMutex;
    mutable std::list<std::pair<std::int64_t, std::shared_ptr<const PackageArchive>>>
        m_archiveCache; // guarded by m_archiveMutex; most recent first
    mutable std::uint64_t m_archiveCacheBytes = 0; // guarded by m_archiveMutex
};

} // namespace velk::localbackend
