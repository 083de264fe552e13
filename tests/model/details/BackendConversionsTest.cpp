/*
 * Feeds backend records through the conversions to model types and compares the whole results.
 * Versions are parsed and sorted first, the target version is chosen from that list, and products
 * and pages are built on top of both; package contents and query values are converted separately.
 * Input that cannot be represented is dropped or replaced by a fallback and leaves a log message,
 * so many tests create a TestLogger before converting and count messages as well as results.
 */
#include "model/details/BackendConversions.h"

#include "debug/Log.h"
#include "support/TestLogger.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace velk::model;
using namespace velk::model::details;
namespace backend = velk::backend;
using tovlin::test::TestLogger;

namespace {

/** How many failed checks of exactly this expression were logged. */
std::size_t failedChecks(const TestLogger& logger, const std::string& expression)
{
    // The text has to match the checked expression character for character, so renaming a variable
    // inside a check changes these counts. The quotes keep "!versions.empty()" from also counting
    // "!backendProduct.versions.empty()".
    return logger.count(quarn::debug::kCritical, fmt::format("Assertion \"{}\" failed", expression));
}

SemanticVersion version(std::uint16_t major, std::uint16_t minor, std::uint16_t patch)
{
    return SemanticVersion::make(major, minor, patch);
}

backend::Product backendProduct(std::int64_t id, std::vector<backend::ProductVersionDescription> versions)
{
    return {id, "Forest Pack", true, "Korvelando", "Deluxe", "https://img", "https://shop", std::move(versions)};
}

} // namespace

TEST(BackendConversionsTest, VersionListsKeepParsableTextsHighestFirst)
{
    TestLogger logger;
    // Ids 2, 3, 5, 6 and 7 have texts that give no version. They are marked accessible so that one
    // kept by mistake would also win the choice of the target.
    const auto versions = fromBackend(std::vector<backend::ProductVersionDescription>{
        {1, "1.2.3", false},
        {2, "1.2", true},
        {3, "1.2.x", true},
        {4, "1.2.3-rc1", false},
        {5, "1..3", true},
        {6, "1.70000.0", true},
        {7, "1.-1.0", true},
        {8, "9.9.9", false},
        {9, "10.0.1", false},
    });

    // Ids 1 and 4 both parse to 1.2.3 and stay in the order in which they were sent.
    EXPECT_EQ(versions, (std::vector<ProductVersionDescription>{
                            {ProductVersionId{9}, version(10, 0, 1), false},
                            {ProductVersionId{8}, version(9, 9, 9), false},
                            {ProductVersionId{1}, version(1, 2, 3), false},
                            {ProductVersionId{4}, version(1, 2, 3), false},
                        }));
    // Major, minor and patch sit in 16-bit steps: 1 * 4294967296 + 2 * 65536 + 3 = 4295098371.
    EXPECT_EQ(versions[2].version.value, 4'295'098'371u);
    EXPECT_EQ(formatVersion(versions[2].version), "1.2.3");
    EXPECT_EQ(failedChecks(logger, "version.has_value()"), 5u);
    // None of the rejected texts (some with access) can become the target.
    EXPECT_EQ(computeTargetVersion(versions), ProductVersionId{9});
}

TEST(BackendConversionsTest, TheTargetIsTheHighestAccessibleVersionElseTheHighest)
{
    TestLogger logger;
    auto versions = fromBackend({{10, "1.0.0", false}, {20, "2.0.0", true}, {30, "3.0.0", false}});
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0].id, ProductVersionId{30});
    EXPECT_EQ(versions[2].id, ProductVersionId{10});
    // Version 3.0.0 is higher, but only 2.0.0 is accessible.
    EXPECT_EQ(computeTargetVersion(versions), ProductVersionId{20});

    // Index 1 is id 20 after sorting; without it no version is accessible and the highest one is
    // taken.
    versions[1].hasAccess = false;
    EXPECT_EQ(computeTargetVersion(versions), ProductVersionId{30});

    // Empty input is reported but survives: the list conversion and the target choice each log one
    // failed check and return an empty list and a default id.
    EXPECT_TRUE(fromBackend(std::vector<backend::ProductVersionDescription>{}).empty());
    EXPECT_EQ(computeTargetVersion({}), ProductVersionId{});
    EXPECT_EQ(failedChecks(logger, "!versions.empty()"), 2u);
    EXPECT_EQ(logger.lines().size(), 2u);
}

TEST(BackendConversionsTest, VersionRecordsFallBackWhereTheBackendGaveNothing)
{
    TestLogger logger;
    // The two records order their fields differently, so each number is distinct to expose a
    // mix-up: 500 and 900 swap their order, and 40 moves behind 120 and 90.
    backend::ProductVersion full{7, "2.1.0", 0, false, 40, 900, 500, 17'000'000'000'000'000, 120, 90};
    EXPECT_EQ(fromBackend(full), (ProductVersion{ProductVersionId{7}, version(2, 1, 0), 0, false, 500, 900, 120, 90, 40,
                                                 17'000'000'000'000'000}));

    backend::ProductVersion bare;
    bare.id = 8;
    bare.version = "2.1";
    bare.type = 5;
    bare.totalSize = 500;
    // The unparsable "2.1" becomes 0.0.0 with one failed check, and the unknown type 5 becomes 1.
    // The only size given, 500, serves for both size fields, while the last two fields stay empty
    // rather than turning into 0.
    EXPECT_EQ(fromBackend(bare), (ProductVersion{ProductVersionId{8}, SemanticVersion{}, 1, true, 500, 500, 0, 0,
                                                 std::nullopt, std::nullopt}));
    EXPECT_EQ(failedChecks(logger, "semanticVersion.has_value()"), 1u);
    EXPECT_EQ(logger.lines().size(), 1u);
}

TEST(BackendConversionsTest, ProductsPackTheirPartnerAndVariantIds)
{
    TestLogger logger;
    const auto init = fromBackendProduct(PartnerId{7}, true,
                                         backendProduct(42, {{1, "1.0.0", false}, {2, "2.0.0", true}, {3, "x", true}}));
    ASSERT_TRUE(init.has_value());
    // The id is 7 * 4294967296 + 42 = 30064771114. The text "x" drops version 3, so the target is
    // 2, the accessible one of the two left.
    EXPECT_EQ(*init, (ProductManager::Init{ProductId{30'064'771'114}, "Forest Pack", "Korvelando", true, "https://img",
                                           "https://shop", "Deluxe", true, ProductVersionId{2},
                                           {{ProductVersionId{2}, version(2, 0, 0), true},
                                            {ProductVersionId{1}, version(1, 0, 0), false}}}));
    EXPECT_EQ(init->id.partnerId(), PartnerId{7});
    EXPECT_EQ(init->id.variantId(), 42u);
    EXPECT_EQ(failedChecks(logger, "version.has_value()"), 1u);

    // Every version text fails: still an entry, with no versions and target 0.
    logger.clear();
    const auto unversioned = fromBackendProduct(PartnerId{7}, false, backendProduct(43, {{1, "x", true}}));
    ASSERT_TRUE(unversioned.has_value());
    EXPECT_TRUE(unversioned->versions.empty());
    EXPECT_EQ(unversioned->targetVersionId, ProductVersionId{});
    EXPECT_EQ(failedChecks(logger, "version.has_value()"), 1u);
    EXPECT_EQ(failedChecks(logger, "!versions.empty()"), 2u); // the converted list and the target
    // This check looks at the list as the backend sent it. Product 43 came with one version, if an
    // unusable one, so it stays quiet; product 44 below came with none and triggers it, yet still
    // gives an entry.
    EXPECT_EQ(failedChecks(logger, "!backendProduct.versions.empty()"), 0u);

    logger.clear();
    EXPECT_TRUE(fromBackendProduct(PartnerId{7}, false, backendProduct(44, {})).has_value());
    EXPECT_EQ(failedChecks(logger, "!backendProduct.versions.empty()"), 1u);
}

TEST(BackendConversionsTest, IdsThatDoNotFitAProductIdAreLeftOut)
{
    struct Case {
        std::int64_t partner, product;
        bool kept;
    };
    // Partner and product each get 32 unsigned bits of the ProductId, so 0xFFFFFFFF is the last
    // value that fits. Cut down to 32 bits, 0x100000000 would turn into 0 and name another
    // product, which is why such a record is left out whole.
    for (const auto& [partner, product, kept] : std::initializer_list<Case>{
             {7, 0xFFFFFFFF, true},
             {0xFFFFFFFF, 1, true},
             {7, 0x1'0000'0000, false},
             {7, -1, false},
             {-1, 42, false},
             {0x1'0000'0000, 42, false},
         }) {
        SCOPED_TRACE(fmt::format("partner {} product {}", partner, product));
        // A logger per case starts each count of warnings at zero.
        TestLogger logger;
        const auto init = fromBackendProduct(PartnerId{partner}, false, backendProduct(product, {{1, "1.0.0", true}}));
        EXPECT_EQ(init.has_value(), kept);
        EXPECT_EQ(logger.count(quarn::debug::kWarn, "left out"), kept ? 0u : 1u);
        if (init) {
            EXPECT_EQ(init->id.partnerId(), PartnerId{partner});
            EXPECT_EQ(init->id.variantId(), static_cast<std::uint32_t>(product));
        }
    }
}

TEST(BackendConversionsTest, APageThatLostProductsStillDescribesThePageTheBackendSent)
{
    // Three items sent: one the reader leaves out (empty brand), one the conversion leaves out (id
    // beyond 32 bits), one kept.
    const auto json = nlohmann::json::parse(R"({"items":[
        {"id":1,"productDetails":{"id":5,"name":"Kept","brandName":"K"},"versions":[{"id":11,"version":"1.0.0"}]},
        {"id":2,"productDetails":{"id":5,"name":"No brand","brandName":""},"versions":[{"id":12,"version":"1.0.0"}]},
        {"id":4294967296,"productDetails":{"id":5,"name":"Wide","brandName":"K"},"versions":[{"id":13,"version":"1.0.0"}]}
        ],"pageIndex":1,"totalPages":4,"totalCount":10,"hasPreviousPage":true,"hasNextPage":true})",
                                            nullptr, false);
    backend::ProductCollection collection;
    from_json(json, collection);
    // The page's JSON does not name its partner. The id set here goes into the upper half of each
    // ProductId and selects the entry of the partner list whose brand setting applies.
    collection.partnerId = 3;

    // Created after the reader has run, so the single warning expected below comes from the
    // conversion, for id 4294967296.
    TestLogger logger;
    std::vector<Partner> partners(2);
    partners[0].id = PartnerId{2};
    // The matching partner is second in the list, so a lookup by position instead of id would miss
    // its setting.
    partners[1].id = PartnerId{3};
    partners[1].separateProductsByBrand = true;
    const auto page = fromBackendProducts(collection, partners);

    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].id, ProductId::make(PartnerId{3}, 1));
    EXPECT_TRUE(page.items[0].separateProductsByBrand);
    EXPECT_EQ(page.pageIndex, 1);
    EXPECT_EQ(page.pageSize, 3); // a full page of 3, as sent
    EXPECT_EQ(page.totalPages, 4);
    EXPECT_EQ(page.totalCount, 10);
    EXPECT_EQ(logger.count(quarn::debug::kWarn, "left out"), 1u);

    // A partner missing from the list separates nothing.
    collection.partnerId = 9;
    const auto unknownPartner = fromBackendProducts(collection, partners);
    ASSERT_EQ(unknownPartner.items.size(), 1u);
    EXPECT_FALSE(unknownPartner.items[0].separateProductsByBrand);
}

TEST(BackendConversionsTest, PartnersGroupsAndPackagesAreCopiedFieldByField)
{
    TestLogger logger;
    // Partner ids must fit the upper 32 bits of a ProductId; -4 and 0x100000000 do not, and each
    // costs one warning. The others keep their order.
    const auto partners = fromBackendPartners({
        {1, "One", "one", "i1", "h1", false, "r1"},
        {-4, "Negative", "n", "i", std::nullopt, true, std::nullopt},
        {0x1'0000'0000, "Wide", "w", "i", std::nullopt, true, std::nullopt},
        {2, "Two", "two", "i2", std::nullopt, true, std::nullopt},
    });
    // The last Partner field has no counterpart in the backend record and stays empty.
    EXPECT_EQ(partners, (std::vector<Partner>{
                            {PartnerId{1}, "One", "one", "i1", "h1", false, "r1", std::nullopt},
                            {PartnerId{2}, "Two", "two", "i2", std::nullopt, true, std::nullopt, std::nullopt},
                        }));
    EXPECT_EQ(logger.count(quarn::debug::kWarn, "left out"), 2u);

    // Groups are not filtered: the missing parent stays missing, and the negative last value
    // passes unchanged.
    EXPECT_EQ(fromBackendProductGroups({{1, "Root", std::nullopt, 3}, {2, "Child", 1, -1}}),
              (std::vector<ProductGroupData>{{ProductGroupId{1}, "Root", std::nullopt, 3},
                                             {ProductGroupId{2}, "Child", ProductGroupId{1}, -1}}));

    // A package read without "extractedSize" has 0 there, not its size; only a missing value falls back.
    const auto json = nlohmann::json::parse(R"([{"id":5,"size":100}])");
    std::vector<backend::PackageInfo> read;
    from_json(json, read);
    // Here the third field really is missing, so it takes the size, 200; the missing fourth one
    // becomes 0.
    read.push_back({6, 200, std::nullopt, std::nullopt, 30});
    EXPECT_EQ(fromBackendPackages(read), (std::vector<AssetPackage>{{AssetPackageId{5}, 100, 0, 0, 0},
                                                                   {AssetPackageId{6}, 200, 200, 0, 30}}));
}

TEST(BackendConversionsTest, ContentsAreJoinedByPackageWithTheLastPackageWinningAPath)
{
    const AssetPackageId a{1};
    const AssetPackageId b{2};
    const auto assets = fromBackendAssets({
        {1, "Data/File.txt", 10, true},
        {2, "Data/File.txt", 11, true},
        {1, "a-only.txt", 12, false},
        {2, "data/file.TXT", 13, true},
        {2, "b-only.txt", 14, true},
    });
    // Grouping by package keeps the order of the files inside each package.
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets.at(a), (std::vector<PackageAsset>{{"Data/File.txt", 10, true}, {"a-only.txt", 12, false}}));

    // Packages are walked from last to first, and the first file to claim a path, ignoring case,
    // keeps it. So b's "Data/File.txt" (11) beats both its own later "data/file.TXT" (13) and a's
    // copy (10). The result lists b's files at indexes 0 and 1, then a's remaining file at 2.
    const auto contents = fromBackendProductContents({a, b}, assets);
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->allAssets, (std::vector<ProductAsset>{
                                       {b, "Data/File.txt", 11, true},
                                       {b, "b-only.txt", 14, true},
                                       {a, "a-only.txt", 12, false},
                                   }));
    EXPECT_EQ(contents->packages, (std::vector<PackageAssetIndexes>{{b, {0, 1}}, {a, {2}}}));

    // A package listed twice adds nothing the second time; an unknown package gives no contents.
    const auto twice = fromBackendProductContents({a, b, a}, assets);
    ASSERT_TRUE(twice.has_value());
    // From the back, the last a claims both its files, b loses "Data/File.txt" and keeps index 2,
    // and the first a finds all its paths taken but still has an entry.
    EXPECT_EQ(twice->packages, (std::vector<PackageAssetIndexes>{{a, {0, 1}}, {b, {2}}, {a, {}}}));
    EXPECT_FALSE(fromBackendProductContents({a, AssetPackageId{3}}, assets).has_value());
    // No packages is a valid request with empty contents, unlike the empty optional for an unknown
    // package.
    EXPECT_EQ(fromBackendProductContents({}, assets), ProductAssets{});
}

TEST(BackendConversionsTest, ContentsOfLargePackagesKeepEachFoldedPathOnce)
{
    // Enough paths that the duplicate check's table probes past taken slots: "f0".."f599" in the
    // first package, "F300".."F899" and then "f300".."f599" again in the last.
    const AssetPackageId first{1};
    const AssetPackageId last{2};
    PackageAssetLists assets;
    for (int i = 0; i < 600; ++i)
        assets[first].push_back({fmt::format("f{}", i), i, true});
    for (int i = 300; i < 900; ++i)
        assets[last].push_back({fmt::format("F{}", i), i, true});
    // These repeat F300 to F599 in lower case within one package. The negative ids would show if a
    // repeat replaced the earlier file.
    for (int i = 300; i < 600; ++i)
        assets[last].push_back({fmt::format("f{}", i), -i, true});

    const auto contents = fromBackendProductContents({first, last}, assets);
    ASSERT_TRUE(contents.has_value());
    std::vector<ProductAsset> expected;
    std::vector<std::int64_t> lastIndexes;
    std::vector<std::int64_t> firstIndexes;
    // The last package comes first with its 600 "F" paths at indexes 0 to 599. The first package
    // keeps only f0 to f299, at 600 to 899, since its f300 to f599 are already taken.
    for (int i = 300; i < 900; ++i) {
        lastIndexes.push_back(static_cast<std::int64_t>(expected.size()));
        expected.push_back({last, fmt::format("F{}", i), i, true});
    }
    for (int i = 0; i < 300; ++i) {
        firstIndexes.push_back(static_cast<std::int64_t>(expected.size()));
        expected.push_back({first, fmt::format("f{}", i), i, true});
    }
    EXPECT_EQ(contents->allAssets, expected);
    EXPECT_EQ(contents->packages, (std::vector<PackageAssetIndexes>{{last, lastIndexes}, {first, firstIndexes}}));
}

TEST(BackendConversionsTest, SubtractingContentsComparesPathsExactly)
{
    const AssetPackageId p{1};
    const AssetPackageId q{2};
    ProductAssets previous{{{p, {0, 1}}, {q, {2}}},
                           {{p, "A.txt", 1, true}, {p, "b.txt", 2, true}, {q, "c.txt", 3, true}}};
    const ProductAssets next{{{p, {0, 1}}}, {{p, "a.txt", 1, true}, {p, "b.txt", 2, true}}};

    // Unlike the join above, this comparison respects case, so "A.txt" counts as removed although
    // "a.txt" exists in the next version. "b.txt" is in both and drops out, and the indexes are
    // renumbered for the shorter list: q's file moves from 2 to 1.
    const auto removed = subtractContents(previous, next);
    EXPECT_EQ(removed.allAssets, (std::vector<ProductAsset>{{p, "A.txt", 1, true}, {q, "c.txt", 3, true}}));
    EXPECT_EQ(removed.packages, (std::vector<PackageAssetIndexes>{{p, {0}}, {q, {1}}}));
    EXPECT_TRUE(subtractContents(previous, previous).allAssets.empty());
}

TEST(BackendConversionsTest, SortOrdersAndStatusFiltersBecomeQueryValues)
{
    using P = ProductSortableParameter;
    struct SortCase {
        ProductOrderBy order;
        std::int64_t code;
    };
    // The codes follow no common rule for the flag: true gives the lower code for the release date
    // and the higher one for the other three. An unknown parameter falls back to 0, the code of
    // the release date with true.
    for (const auto& [order, code] : std::initializer_list<SortCase>{
             {{P::kReleaseDate, false}, 1},
             {{P::kReleaseDate, true}, 0},
             {{P::kSize, false}, 2},
             {{P::kSize, true}, 3},
             {{P::kName, false}, 4},
             {{P::kName, true}, 5},
             {{P::kVariant, false}, 6},
             {{P::kVariant, true}, 7},
             {{static_cast<P>(9), false}, 0},
         }) {
        SCOPED_TRACE(code);
        EXPECT_EQ(toBackendSort(order), code);
    }

    using F = ProductExclusiveStatusFilter;
    using backend::PurchaseFilter;
    struct FilterCase {
        std::optional<F> filter;
        backend::PurchaseFilters expected;
    };
    // The backend only learns whether products are purchased. Five filters therefore share
    // kPurchased and cannot be told apart in the query, while no filter and the unknown value 6
    // both send no restriction.
    for (const auto& [filter, expected] : std::initializer_list<FilterCase>{
             {std::nullopt, {}},
             {F::kShop, PurchaseFilter::kNotPurchased},
             {F::kMyProducts, PurchaseFilter::kPurchased},
             {F::kAvailable, PurchaseFilter::kPurchased},
             {F::kInstalled, PurchaseFilter::kPurchased},
             {F::kUpdates, PurchaseFilter::kPurchased},
             {F::kRepairs, PurchaseFilter::kPurchased},
             {static_cast<F>(6), {}},
         }) {
        SCOPED_TRACE(filter ? toInt(*filter) : -1);
        EXPECT_EQ(toBackendPurchaseFilters(filter), expected);
    }
}
