/*
 * Fixes the number formats of the identities and enumerations: how a ProductId packs partner and
 * variant into 64 bits, which hash the ids give, and which stored integers convert to an
 * enumerator. Literal expected values make a change of layout, hash or numbering show up here.
 */
#include "model/Enumerations.h"
#include "model/Identities.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace velk::model;

TEST(ProductIdTest, PacksAndSplitsPartnerAndVariant)
{
    const auto id = ProductId::make(PartnerId{3}, 17);
    EXPECT_EQ(id.partnerId(), PartnerId{3});
    EXPECT_EQ(id.variantId(), 17u);
    // The partner fills the upper 32 bits: 3 * 4294967296 + 17 = 12884901905.
    EXPECT_EQ(id.value, (std::uint64_t{3} << 32) | 17u);

    // Bit 31 of the variant stays in the low half.
    const auto high = ProductId::make(PartnerId{5}, 0x80000001u);
    // Widening the variant with its sign would fill the upper half with ones and lose partner 5.
    EXPECT_EQ(high.partnerId(), PartnerId{5});
    EXPECT_EQ(high.variantId(), 0x80000001u);

    // A legacy variant carries no partner and is given partner 1.
    const auto legacy = ProductId::fromLegacyVariant(42);
    EXPECT_EQ(legacy.partnerId(), PartnerId{1});
    EXPECT_EQ(legacy.variantId(), 42u);
}

TEST(ProductIdTest, HashIsFnv1aOfLittleEndianBytes)
{
    // FNV-1a 64 over the eight little-endian bytes of the value, worked out apart from the code.
    EXPECT_EQ(std::hash<ProductId>{}(ProductId{1}), 9929646806074584996ull);
    EXPECT_EQ(std::hash<ProductVersionId>{}(ProductVersionId{7}), 5465015992139406178ull);
    EXPECT_EQ(details::fnv1a64(0), 12161962213042174405ull);

    std::unordered_set<ProductId> ids{ProductId{1}, ProductId{2}, ProductId{1}};
    EXPECT_EQ(ids.size(), 2u);
}

TEST(EnumerationsTest, StoredIntegersRoundTripAndInvalidValuesAreRejected)
{
    EXPECT_EQ(productExistsFromInt(2), ProductExists::kComplete);
    // 2 is the last valid value here, so 3 and -1 give an empty optional instead of an unknown
    // enumerator.
    EXPECT_FALSE(productExistsFromInt(3).has_value());
    EXPECT_FALSE(productExistsFromInt(-1).has_value());
    EXPECT_EQ(importFlowFromInt(2), ImportFlow::kConcurrentDownloadAndInstall);
    EXPECT_FALSE(importFlowFromInt(3).has_value());
    EXPECT_EQ(exclusiveStatusFilterFromInt(5), ProductExclusiveStatusFilter::kRepairs);
    EXPECT_FALSE(exclusiveStatusFilterFromInt(6).has_value());
    EXPECT_EQ(toInt(ProductSortableParameter::kVariant), 3);
    EXPECT_EQ(toLabel(ImportFlow::kConcurrentDownloadAndInstall), "Concurrent download and install");
    EXPECT_EQ(toLabel(ProductSortableParameter::kSize), "File Size");
    EXPECT_FALSE(isLocalFilter(ProductExclusiveStatusFilter::kMyProducts));
    EXPECT_TRUE(isLocalFilter(ProductExclusiveStatusFilter::kAvailable));
    EXPECT_EQ(ProductOrderBy{}, (ProductOrderBy{ProductSortableParameter::kReleaseDate, false}));
}
