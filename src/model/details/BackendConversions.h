#pragma once

#include "backend/AccountRecords.h"
#include "backend/CatalogueRecords.h"
#include "backend/PackageRecords.h"
#include "backend/PurchaseFilter.h"
#include "model/Enumerations.h"
#include "model/Partner.h"
#include "model/ProductVersion.h"
#include "model/ProductVersionDescription.h"
#include "model/details/AssetPackage.h"
#include "model/details/ProductAssets.h"
#include "model/details/ProductGroupData.h"
#include "model/details/ProductInitPage.h"
#include "model/details/ProductManager.h"

#include <cstdint>
#include <optional>
#include <vector>

// Conversions between the backend's records and the model's. Free functions without state: they
// run on their caller's thread (the message thread, the service's task thread or an import worker)
// and never throw. Inputs taken by value are handed over: their texts and lists are moved out.
// Unexpected input is reported as a failed check (level 5) or a warning, and the conversion goes on.

namespace velk::model::details {

/** The model record of one backend version record. A version text that does not parse is reported
    ("semanticVersion.has_value()") and becomes 0. totalExtractedSize falls back to totalSize, the
    two path lengths to 0. */
[[nodiscard]] model::ProductVersion fromBackend(const backend::ProductVersion& version);

/** A product's version list, highest version first (equal versions keep their order). An empty
    list is reported ("!versions.empty()"); an entry whose text does not parse is reported
    ("version.has_value()") and left out. */
[[nodiscard]] std::vector<ProductVersionDescription>
fromBackend(std::vector<backend::ProductVersionDescription> versions);

/** The version offered for download: the first (highest) version the user has access to, else the
    first version; 0 for an empty list, which is reported ("!versions.empty()"). */
[[nodiscard]] ProductVersionId computeTargetVersion(const std::vector<ProductVersionDescription>& versions);

/** The manager's record of one catalogue product of a partner. Nothing, with a warning, when the
    partner id or the product's id lies outside 0..2^32-1: such ids cannot be packed into a
    ProductId without colliding with another partner's products. A product without versions is
    reported ("!backendProduct.versions.empty()", "!versions.empty()") and still converted. */
[[nodiscard]] std::optional<ProductManager::Init> fromBackendProduct(PartnerId partnerId, bool separateProductsByBrand,
                                                                     backend::Product backendProduct);

/** One catalogue page. Each product takes separateProductsByBrand from the first partner of the
    list with the page's partner id (false when there is none); products fromBackendProduct leaves
    out are dropped. pageSize is the number of entries the backend sent, so a page that lost
    products to reading or conversion still describes the page the backend sent. */
[[nodiscard]] ProductInitPage fromBackendProducts(backend::ProductCollection collection,
                                                  const std::vector<Partner>& partners);

/** The model partners, in order, with an empty account. A partner whose id lies outside
    0..2^32-1 is left out with a warning. */
[[nodiscard]] std::vector<Partner> fromBackendPartners(std::vector<backend::Partner> partners);

/** The model product groups, in order. */
[[nodiscard]] std::vector<ProductGroupData> fromBackendProductGroups(const std::vector<backend::ProductGroup>& groups);

/** The model packages, in order: extractedSize falls back to size, the path lengths to 0. */
[[nodiscard]] std::vector<AssetPackage> fromBackendPackages(const std::vector<backend::PackageInfo>& packages);

/** The assets grouped by package, each package's assets in their order. */
[[nodiscard]] PackageAssetLists fromBackendAssets(std::vector<backend::AssetInfo> assets);

/** The contents of a version made of the given packages: packages in the reverse order of the
    list, and allAssets grouped by package in that order. A path that occurs in several packages
    (letters compared without case) stays once, in the package that comes last in the list; the
    same holds within one package (the first occurrence stays). Nothing when a package has no asset
    list yet. */
[[nodiscard]] std::optional<ProductAssets> fromBackendProductContents(const std::vector<AssetPackageId>& packageIds,
                                                                      const PackageAssetLists& packageAssets);

/** The assets of the previous contents whose paths (compared exactly) the next contents do not
    have, in their order; each package's indexes follow the shortened list. */
[[nodiscard]] ProductAssets subtractContents(ProductAssets previous, const ProductAssets& next);

/** The backend's code of a product order: release date 1 ascending and 0 descending; size 2 and 3,
    name 4 and 5, variant 6 and 7 (ascending, descending); 0 for anything else. */
[[nodiscard]] std::int64_t toBackendSort(ProductOrderBy order) noexcept;

/** The purchase filters of a status filter: none for no filter or an unknown value, kNotPurchased
    for the shop, kPurchased for every owned-products filter. */
[[nodiscard]] backend::PurchaseFilters
toBackendPurchaseFilters(std::optional<ProductExclusiveStatusFilter> filter) noexcept;

} // namespace velk::model::details
