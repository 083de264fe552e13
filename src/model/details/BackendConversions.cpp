/*
 * Converts the backend's records into the model's own types: versions, products, partners, groups,
 * packages and assets, and maps the model's sort and status filter back to backend values. Product
 * pages pass through fromBackendProducts, which converts each item, sorts its versions and picks a
 * target version. Asset lists are first grouped by package, then merged into one list with
 * per-package indexes, from which a later version's paths can be subtracted. Records whose ids do
 * not fit are logged and left out, so a result can be shorter than its input.
 */
#include "model/details/BackendConversions.h"

#include "debug/Log.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace velk::model::details {

namespace {

/** Whether an id fits the 32-bit half it takes in a ProductId. */
constexpr bool fitsProductIdHalf(std::int64_t id) noexcept
{
    // 4294967295 still fits; 4294967296 and negative ids do not.
    return id >= 0 && id <= std::int64_t{0xFFFFFFFF};
}

} // namespace

model::ProductVersion fromBackend(const backend::ProductVersion& version)
{
    const auto semanticVersion = parseSemanticVersion(version.version);
    QUARN_CHECK(semanticVersion.has_value());

    model::ProductVersion result;
    result.id = ProductVersionId{version.id};
    // Past the check, a version text that cannot be parsed becomes 0.0.0, which orders below every
    // other version. The list conversion below drops such an entry instead.
    result.version = semanticVersion.value_or(SemanticVersion{});
    // Folds every non-zero type into 1, so the model sees just two values.
    result.type = version.type == 0 ? 0 : 1;
    result.featured = version.featured;
    result.totalSize = version.totalSize;
    // Without an extracted size the packed size stands in, so the field does not fall to 0 merely
    // because the backend left it out.
    result.totalExtractedSize = version.totalExtractedSize.value_or(version.totalSize);
    result.assetMaxPathLength = version.assetMaxPathLength.value_or(0);
    result.assetDirectoryMaxPathLength = version.assetDirectoryMaxPathLength.value_or(0);
    result.totalAssets = version.totalAssets;
    result.releaseDate = version.releaseDate;
    return result;
}

std::vector<ProductVersionDescription> fromBackend(std::vector<backend::ProductVersionDescription> versions)
{
    QUARN_CHECK(!versions.empty());

    std::vector<ProductVersionDescription> result;
    result.reserve(versions.size());
    for (const auto& description : versions) {
        const auto version = parseSemanticVersion(description.version);
        QUARN_CHECK(version.has_value());
        if (version)
            result.push_back({ProductVersionId{description.id}, *version, description.hasAccess});
    }
    // Newest first, an order computeTargetVersion depends on. Versions compare as numbers, so
    // 1.10.0 comes before 1.2.0; the stable sort keeps equal versions in the backend's order.
    std::stable_sort(result.begin(), result.end(),
                     [](const ProductVersionDescription& a, const ProductVersionDescription& b) {
                         return a.version > b.version;
                     });
    return result;
}

// Expects the list sorted newest first, so the first accessible entry is the newest one the user
// can have. With 3.0.0 locked and 2.1.0 and 2.0.0 accessible, 2.1.0 is chosen; if none is
// accessible, 3.0.0 is. An empty list gives a default id.
ProductVersionId computeTargetVersion(const std::vector<ProductVersionDescription>& versions)
{
    QUARN_CHECK(!versions.empty());
    if (versions.empty())
        return ProductVersionId{};
    const auto accessible = std::find_if(versions.begin(), versions.end(),
                                         [](const ProductVersionDescription& version) { return version.hasAccess; });
    return accessible != versions.end() ? accessible->id : versions.front().id;
}

std::optional<ProductManager::Init> fromBackendProduct(PartnerId partnerId, bool separateProductsByBrand,
                                                       backend::Product backendProduct)
{
    // Has to come before ProductId::make: the cast to 32 bits below would turn 4294967296 into 0
    // and give the product another one's id.
    if (!fitsProductIdHalf(partnerId.value) || !fitsProductIdHalf(backendProduct.id)) {
        quarn::debug::logWarn("Product {} of partner {} left out: its id does not fit a product id",
                              backendProduct.id, partnerId.value);
        return std::nullopt;
    }

    QUARN_CHECK(!backendProduct.versions.empty());
    auto versions = fromBackend(std::move(backendProduct.versions));
    QUARN_CHECK(!versions.empty());

    ProductManager::Init init;
    // Must be computed before the versions are moved into init at the end.
    init.targetVersionId = computeTargetVersion(versions);
    init.id = ProductId::make(partnerId, static_cast<std::uint32_t>(backendProduct.id));
    init.name = std::move(backendProduct.name);
    init.brandName = std::move(backendProduct.brandName);
    init.separateProductsByBrand = separateProductsByBrand;
    init.thumbnailUrl = std::move(backendProduct.thumbnailUrl);
    init.purchaseUrl = std::move(backendProduct.purchaseUrl);
    init.variantName = std::move(backendProduct.variantName);
    init.flat = backendProduct.flat;
    init.versions = std::move(versions);
    return init;
}

ProductInitPage fromBackendProducts(backend::ProductCollection collection, const std::vector<Partner>& partners)
{
    const PartnerId partnerId{collection.partnerId};
    const auto partner = std::find_if(partners.begin(), partners.end(),
                                      [partnerId](const Partner& candidate) { return candidate.id == partnerId; });
    // A partner missing from the list counts as one that does not separate its products by brand.
    const bool separateProductsByBrand = partner != partners.end() && partner->separateProductsByBrand;

    ProductInitPage page;
    page.items.reserve(collection.items.size());
    for (auto& product : collection.items) {
        if (auto init = fromBackendProduct(partnerId, separateProductsByBrand, std::move(product)))
            page.items.push_back(std::move(*init));
    }
    page.pageIndex = collection.pageIndex;
    // The count the backend sent, not the number of items kept: if 50 were sent and one was left
    // out, the page holds 49 items but its size stays 50, so paging still follows the backend.
    page.pageSize = collection.sentItemCount;
    page.totalPages = collection.totalPages;
    page.totalCount = collection.totalCount;
    return page;
}

std::vector<Partner> fromBackendPartners(std::vector<backend::Partner> partners)
{
    std::vector<Partner> result;
    result.reserve(partners.size());
    for (auto& partner : partners) {
        // The same limit as for products: a partner that passed here can always form the upper
        // check in fromBackendProduct.
        if (!fitsProductIdHalf(partner.id)) {
            quarn::debug::logWarn("Partner {} left out: its id does not fit a product id", partner.id);
            continue;
        }
        result.push_back({PartnerId{partner.id}, std::move(partner.displayName), std::move(partner.authAlias),
                          std::move(partner.iconThumbnailUrl), std::move(partner.horizontalThumbnailUrl),
                          partner.separateProductsByBrand, std::move(partner.redirectUrl), std::nullopt});
    }
    return result;
}

std::vector<ProductGroupData> fromBackendProductGroups(const std::vector<backend::ProductGroup>& groups)
{
    std::vector<ProductGroupData> result;
    result.reserve(groups.size());
    for (const auto& group : groups) {
        // Stays empty for a group without a parent. Parents are not looked up, so a parent id may
        // name a group that is not in the list.
        std::optional<ProductGroupId> parentId;
        if (group.parentId)
            parentId = ProductGroupId{*group.parentId};
        result.push_back({ProductGroupId{group.id}, group.name, parentId, group.sortWeight});
    }
    return result;
}

std::vector<AssetPackage> fromBackendPackages(const std::vector<backend::PackageInfo>& packages)
{
    std::vector<AssetPackage> result;
    result.reserve(packages.size());
    for (const auto& package : packages) {
        result.push_back({AssetPackageId{package.id}, package.size, package.extractedSize.value_or(package.size),
                          package.assetMaxPathLength.value_or(0), package.assetDirectoryMaxPathLength.value_or(0)});
    }
    return result;
}

PackageAssetLists fromBackendAssets(std::vector<backend::AssetInfo> assets)
{
    PackageAssetLists result;
    // The first asset of a package creates its list, and assets keep their order within it. A
    // package without assets gets no entry at all.
    for (auto& asset : assets)
        result[AssetPackageId{asset.packageId}].push_back({std::move(asset.path), asset.size, asset.scannable});
    return result;
}

std::optional<ProductAssets> fromBackendProductContents(const std::vector<AssetPackageId>& packageIds,
                                                        const PackageAssetLists& packageAssets)
{
    // If the walk cannot start, the caller gets nothing rather than a partial list.
    auto walk = KeptAssetWalk::start(packageIds, packageAssets);
    if (!walk)
        return std::nullopt;

    ProductAssets result;
    result.packages.reserve(packageIds.size());
    // Each package gets an entry even if no asset of it is kept, in reverse order: ids {A, B, C}
    // give packages C, B, A. The package at position p therefore sits at size - 1 - p, so A, at 0,
    // is found at 2.
    for (std::size_t position = packageIds.size(); position-- > 0;)
        result.packages.push_back({packageIds[position], {}});
    result.allAssets.reserve(walk->assetCount());
    while (walk->next()) {
        // The asset's index is the size of allAssets before it is appended, so the index must be
        // recorded first and the asset added after.
        const auto position = walk->packagePosition();
        const auto& asset = walk->asset();
        // The last package of the list comes first.
        result.packages[packageIds.size() - 1 - position].assetIndexes.push_back(
            static_cast<std::int64_t>(result.allAssets.size()));
        result.allAssets.push_back({packageIds[position], asset.path, asset.size, asset.scannable});
    }
    return result;
}

// Leaves the assets of the previous version whose paths the next one no longer has. Only the path
// text counts, compared exactly: a file that changed its size but kept its path is not in the
// result.
ProductAssets subtractContents(ProductAssets previous, const ProductAssets& next)
{
    // Holds views into the strings of next, which stays unchanged throughout; moving assets within
    // previous cannot disturb them.
    std::unordered_set<std::string_view> nextPaths;
    nextPaths.reserve(next.allAssets.size());
    for (const auto& asset : next.allAssets)
        nextPaths.insert(asset.path);

    // Old index to new index, -1 for a removed asset, so each package's indexes stay true.
    std::vector<std::int64_t> newIndexes(previous.allAssets.size(), -1);
    std::size_t kept = 0;
    for (std::size_t index = 0; index < previous.allAssets.size(); ++index) {
        if (nextPaths.contains(previous.allAssets[index].path))
            continue;
        newIndexes[index] = static_cast<std::int64_t>(kept);
        // Closes the gaps in place. From a, b, c with b in next, newIndexes becomes {0, -1, 1} and
        // c moves from slot 2 to slot 1. The test avoids moving an asset onto itself while nothing
        // has been removed yet.
        if (kept != index)
            previous.allAssets[kept] = std::move(previous.allAssets[index]);
        ++kept;
    }
    previous.allAssets.resize(kept);

    // Rewrites each package's indexes through the table: {0, 1, 2} becomes {0, 1} in the example
    // above. Indexes out of range are dropped, and a package left without assets stays in the
    // list.
    for (auto& package : previous.packages) {
        std::vector<std::int64_t> indexes;
        indexes.reserve(package.assetIndexes.size());
        for (const auto index : package.assetIndexes) {
            if (index >= 0 && static_cast<std::size_t>(index) < newIndexes.size() &&
                newIndexes[static_cast<std::size_t>(index)] >= 0)
                indexes.push_back(newIndexes[static_cast<std::size_t>(index)]);
        }
        package.assetIndexes = std::move(indexes);
    }
    return previous;
}

std::int64_t toBackendSort(ProductOrderBy order) noexcept
{
    // Release date runs the other way round from the rest: its descending order has the lower
    // number, while for size, name and variant the ascending one does. The pairs cannot be
    // computed by one formula.
    switch (order.parameter) {
    case ProductSortableParameter::kReleaseDate: return order.descending ? 0 : 1;
    case ProductSortableParameter::kSize: return order.descending ? 3 : 2;
    case ProductSortableParameter::kName: return order.descending ? 5 : 4;
    case ProductSortableParameter::kVariant: return order.descending ? 7 : 6;
    }
    return 0;
}

backend::PurchaseFilters toBackendPurchaseFilters(std::optional<ProductExclusiveStatusFilter> filter) noexcept
{
    if (!filter)
        return {};
    // The backend is asked only about ownership, so five of the filters give the same value;
    // telling installed products from updates or repairs cannot come from this result.
    switch (*filter) {
    case ProductExclusiveStatusFilter::kShop: return backend::PurchaseFilter::kNotPurchased;
    case ProductExclusiveStatusFilter::kMyProducts:
    case ProductExclusiveStatusFilter::kAvailable:
    case ProductExclusiveStatusFilter::kInstalled:
    case ProductExclusiveStatusFilter::kUpdates:
    case ProductExclusiveStatusFilter::kRepairs: return backend::PurchaseFilter::kPurchased;
    }
    return {};
}

} // namespace velk::model::details
