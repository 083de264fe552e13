#pragma once

#include "model/details/Product.h"

#include <gtest/gtest.h>

#include <memory>

// Products of one test catalogue entry: partner 3, variant 17, three versions 3.0.0 (id 30,
// no access), 2.0.0 (id 20, the target) and 1.0.0 (id 10), with packages 201 and 202 for 2.0.0.
namespace tovlin::test::product {

using namespace velk::model;
using namespace velk::model::details;

inline const ProductId kId = ProductId::make(PartnerId{3}, 17);
inline constexpr ProductVersionId kNewest{30};
inline constexpr ProductVersionId kTarget{20};
inline constexpr ProductVersionId kOldest{10};
inline constexpr AssetPackageId kPackages[] = {AssetPackageId{201}, AssetPackageId{202}};

inline ProductManager::Init record()
{
    return {kId,
            "Forest Pack",
            "Korvelando",
            true,
            "https://img/forest.png",
            "https://shop/forest",
            "Deluxe",
            false,
            kTarget,
            {{kNewest, SemanticVersion::make(3, 0, 0), false},
             {kTarget, SemanticVersion::make(2, 0, 0), true},
             {kOldest, SemanticVersion::make(1, 0, 0), true}}};
}

inline std::unique_ptr<Product> makeProduct(const ProductManager::Init& from = record(), bool ignoreFileSizeMismatch = false)
{
    auto product = Product::create(from, ignoreFileSizeMismatch);
    EXPECT_NE(product, nullptr);
    return product;
}

inline ProductVersion versionRecord(ProductVersionId id, std::int64_t totalSize)
{
    ProductVersion version;
    version.id = id;
    version.totalSize = totalSize;
    version.totalExtractedSize = totalSize * 2;
    version.totalAssets = 12;
    version.releaseDate = 1'000;
    return version;
}

/** Located in the target with one missing file (asset 4, package 201) and two files of the wrong
    size (assets 1 and 7, package 202). */
inline bool setIncomplete(Product& product, const std::string& location = "C:\\Content\\Forest")
{
    return product.setAsIncomplete(location, kTarget, std::nullopt, {kPackages[0]}, {kPackages[1]},
                                   {{7, FileMismatchKind::kFileSizeMismatch},
                                    {4, FileMismatchKind::kMissing},
                                    {1, FileMismatchKind::kFileSizeMismatch}},
                                   kPackages);
}

} // namespace tovlin::test::product
