/*
 * Checks how JSON from the backend becomes catalogue records: product groups, versions, products
 * and pages of products. The tests pair a JSON text with the record expected from it, read it
 * through the list or single-entry helper and compare whole values. The same split runs through
 * the record types: a bad required key drops the record, while a bad optional key leaves a default
 * in place. Products build on versions, and pages build on products, so the later tests reuse the
 * fragments and the expected product defined between them.
 */
#include "backend/CatalogueRecords.h"

#include "backend/ReadJson.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace velk::backend;
using tovlin::test::readJson;
using tovlin::test::readListEntry;

TEST(CatalogueRecordsTest, ProductGroupsWithoutIdOrNameAreLeftOut)
{
    // Eight entries give three groups. An id that is 0, missing or a text drops the entry, as does
    // a missing or numeric name. A parent that is null counts as absent, and the sort weight
    // "heavy" falls back to 0 without costing the group.
    const auto groups = readJson<std::vector<ProductGroup>>(R"([
        {"id":1,"name":"Root","sortWeight":3},
        {"id":2,"name":"Child","parentId":1,"sortWeight":-1},
        {"id":3,"name":"Null parent","parentId":null,"sortWeight":"heavy"},
        {"id":0,"name":"Zero"},
        {"name":"No id"},
        {"id":4},
        {"id":"5","name":"Text id"},
        {"id":6,"name":7}])");
    EXPECT_EQ(groups, (std::vector<ProductGroup>{
                          {1, "Root", std::nullopt, 3},
                          {2, "Child", 1, -1},
                          {3, "Null parent", std::nullopt, 0},
                      }));
    // A single group that is not wrapped in an array gives an empty list, although the object
    // would be valid as an entry.
    EXPECT_TRUE(readJson<std::vector<ProductGroup>>(R"({"id":1,"name":"Root"})").empty());
}

TEST(CatalogueRecordsTest, VersionRecordsFollowTheirKeyRules)
{
    // Holds the three required keys without the enclosing braces, so that cases can append further
    // keys. In the format strings a doubled brace stands for a literal one: "{{{}}}" becomes these
    // keys inside one pair of braces.
    constexpr auto kHead = R"("id":12,"version":"1.2.3","totalSize":100)";
    ProductVersion defaults;
    defaults.id = 12;
    defaults.version = "1.2.3";
    defaults.totalSize = 100;
    // Applies a change to a copy of the defaults, so a case names only the fields that differ and
    // cannot affect the others.
    const auto with = [&defaults](auto change) {
        auto version = defaults;
        change(version);
        return version;
    };

    struct Case {
        std::string json;
        std::optional<ProductVersion> expected; // none: left out of the list
    };
    // Release dates turn from seconds into 100-nanosecond units, a factor of 10,000,000: -2 gives
    // -20,000,000, and 1.9 is cut to 1 first. The largest whole second that fits is 922337203685,
    // giving 9,223,372,036,850,000,000 against a 64-bit limit of 9,223,372,036,854,775,807; one
    // second more would pass it. The date tolerates a fraction, but the id does not: 12.0 drops
    // the record. A type of "Major", "m" or "minor" gives 0, while "Patch", an empty text, a
    // number or null keeps the default.
    const std::vector<Case> cases{
        {fmt::format("{{{}}}", kHead), defaults},
        {fmt::format(R"({{{},"type":"Major"}})", kHead), with([](auto& v) { v.type = 0; })},
        {fmt::format(R"({{{},"type":"m"}})", kHead), with([](auto& v) { v.type = 0; })},
        {fmt::format(R"({{{},"type":"minor"}})", kHead), with([](auto& v) { v.type = 0; })},
        {fmt::format(R"({{{},"type":"Patch"}})", kHead), defaults},
        {fmt::format(R"({{{},"type":""}})", kHead), defaults},
        {fmt::format(R"({{{},"type":0}})", kHead), defaults},
        {fmt::format(R"({{{},"type":null}})", kHead), defaults},
        {fmt::format(R"({{{},"featured":false}})", kHead), with([](auto& v) { v.featured = false; })},
        {fmt::format(R"({{{},"featured":"no"}})", kHead), defaults},
        {fmt::format(R"({{{},"releaseDateUnix":1}})", kHead), with([](auto& v) { v.releaseDate = 10'000'000; })},
        {fmt::format(R"({{{},"releaseDateUnix":-2}})", kHead), with([](auto& v) { v.releaseDate = -20'000'000; })},
        {fmt::format(R"({{{},"releaseDateUnix":1.9}})", kHead), with([](auto& v) { v.releaseDate = 10'000'000; })},
        {fmt::format(R"({{{},"releaseDateUnix":922337203685}})", kHead),
         with([](auto& v) { v.releaseDate = 9'223'372'036'850'000'000; })},
        // Seconds whose 100-nanosecond count overflows 64 bits count as absent.
        {fmt::format(R"({{{},"releaseDateUnix":922337203686}})", kHead), defaults},
        {fmt::format(R"({{{},"releaseDateUnix":-922337203686}})", kHead), defaults},
        {fmt::format(R"({{{},"releaseDateUnix":"1700000000"}})", kHead), defaults},
        {fmt::format(R"({{{},"totalAssets":5,"totalExtractedSize":250,"assetMaxPathLength":80,
                        "assetDirectoryMaxPathLength":60}})",
                     kHead),
         with([](auto& v) {
             v.totalAssets = 5;
             v.totalExtractedSize = 250;
             v.assetMaxPathLength = 80;
             v.assetDirectoryMaxPathLength = 60;
         })},
        {fmt::format(R"({{{},"totalAssets":null,"totalExtractedSize":"250"}})", kHead), defaults},
        {R"({"id":12.0,"version":"1.2.3","totalSize":100})", std::nullopt},
        {R"({"id":"12","version":"1.2.3","totalSize":100})", std::nullopt},
        {R"({"version":"1.2.3","totalSize":100})", std::nullopt},
        {R"({"id":12,"totalSize":100})", std::nullopt},
        {R"({"id":12,"version":123,"totalSize":100})", std::nullopt},
        {R"({"id":12,"version":"1.2.3"})", std::nullopt},
        {R"({"id":12,"version":"1.2.3","totalSize":"100"})", std::nullopt},
        {R"({"id":12,"version":"1.2.3","totalSize":1e30})", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        // The entry reader returns an empty optional for a record that a list would leave out, so
        // dropped and defaulted records stay distinguishable.
        EXPECT_EQ(readListEntry<ProductVersion>(json), expected);
    }
}

namespace {

// These fragments are passed to fmt as arguments, not as format strings, so their braces are
// copied unchanged and need no doubling.
constexpr auto kDetails = R"("productDetails":{"id":5,"name":"Forest Pack","flat":true,"brandName":"Korvelando"})";
constexpr auto kVersions = R"("versions":[{"id":21,"version":"1.0.0","hasAccess":true},{"id":22,"version":"2.0.0"}])";

// The product expected from the two fragments above. Its id is the outer one passed in; the
// details' own id, 5, is required for reading but appears nowhere in the result. Version 22 has no
// hasAccess key and so expects false.
Product forestPack(std::int64_t id)
{
    return {id, "Forest Pack", true, "Korvelando", std::nullopt, std::nullopt, std::nullopt,
            {{21, "1.0.0", true}, {22, "2.0.0", false}}};
}

} // namespace

TEST(CatalogueRecordsTest, ProductsAreAssembledFromTheirDetailsAndVersions)
{
    auto named = forestPack(1);
    named.variantName = "Deluxe";
    named.purchaseUrl = "https://shop/1";
    named.thumbnailUrl = "https://img/1";
    // A missing "flat" key reads as false and does not make the details incomplete.
    auto notFlat = forestPack(1);
    notFlat.flat = false;
    // Invalid versions are dropped one by one: of three entries, one lacks an id and one lacks a
    // version text, so only 22 remains and still carries the product.
    auto oneVersion = forestPack(1);
    oneVersion.versions = {{22, "2.0.0", false}};

    struct Case {
        std::string json;
        std::optional<Product> expected;
    };
    // A product needs its own integer id, complete details and at least one valid version; names
    // and links outside the details are optional. The id 18446744073709551615 is 2^64 - 1, which
    // becomes -1 as a signed 64-bit value, and the product is kept. The details must have an
    // integer id other than 0 and a non-empty brand name, and good versions do not make up for a
    // fault there.
    const std::vector<Case> cases{
        {fmt::format(R"({{"id":1,{},{}}})", kDetails, kVersions), forestPack(1)},
        {fmt::format(R"({{"id":1,"name":"Deluxe","purchaseUrl":"https://shop/1","thumbnailUrl":"https://img/1",{},{}}})",
                     kDetails, kVersions),
         named},
        {fmt::format(R"({{"id":1,"name":null,"purchaseUrl":7,{},{}}})", kDetails, kVersions), forestPack(1)},
        {fmt::format(R"({{"id":1,"productDetails":{{"id":5,"name":"Forest Pack","brandName":"Korvelando"}},{}}})",
                     kVersions),
         notFlat},
        {fmt::format(R"({{"id":1,{},"versions":[{{"version":"1.0.0"}},{{"id":22,"version":"2.0.0"}},{{"id":23}}]}})",
                     kDetails),
         oneVersion},
        {fmt::format(R"({{"id":18446744073709551615,{},{}}})", kDetails, kVersions), forestPack(-1)},
        // Left out: the product's id is missing, fractional or a text (strict integer 0).
        {fmt::format(R"({{{},{}}})", kDetails, kVersions), std::nullopt},
        {fmt::format(R"({{"id":1.0,{},{}}})", kDetails, kVersions), std::nullopt},
        {fmt::format(R"({{"id":"1",{},{}}})", kDetails, kVersions), std::nullopt},
        // Left out: incomplete details, even with valid versions.
        {fmt::format(R"({{"id":1,"productDetails":{{"id":5,"name":"Forest Pack","brandName":""}},{}}})", kVersions),
         std::nullopt},
        {fmt::format(R"({{"id":1,"productDetails":{{"id":0,"name":"Forest Pack","brandName":"K"}},{}}})", kVersions),
         std::nullopt},
        {fmt::format(R"({{"id":1,"productDetails":{{"id":5,"brandName":"K"}},{}}})", kVersions), std::nullopt},
        {fmt::format(R"({{"id":1,"productDetails":{{"id":5.5,"name":"F","brandName":"K"}},{}}})", kVersions),
         std::nullopt},
        {fmt::format(R"({{"id":1,"productDetails":"Forest Pack",{}}})", kVersions), std::nullopt},
        {fmt::format(R"({{"id":1,{}}})", kVersions), std::nullopt},
        // Left out: no valid version.
        {fmt::format(R"({{"id":1,{},"versions":[{{"version":"1.0.0"}},{{"version":"2.0.0"}}]}})", kDetails),
         std::nullopt},
        {fmt::format(R"({{"id":1,{},"versions":{{"id":21,"version":"1.0.0"}}}})", kDetails), std::nullopt},
        {fmt::format(R"({{"id":1,{}}})", kDetails), std::nullopt},
        {"17", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(readListEntry<Product>(json), expected);
    }
}

TEST(CatalogueRecordsTest, ProductPagesCountTheItemsTheBackendSent)
{
    const auto valid = fmt::format(R"({{"id":1,{},{}}})", kDetails, kVersions);
    const auto valid2 = fmt::format(R"({{"id":2,{},{}}})", kDetails, kVersions);
    // The empty brand name makes the details incomplete, so this item is never kept but still
    // counts as sent.
    const auto invalid = fmt::format(R"({{"id":3,"productDetails":{{"id":5,"name":"F","brandName":""}},{}}})", kVersions);
    constexpr auto kEnvelope = R"("pageIndex":2,"totalPages":3,"totalCount":45,"hasPreviousPage":true,"hasNextPage":false)";

    // Fills in the values of the envelope below, so the cases state only which products survive
    // and how many items were sent.
    const auto page = [](std::vector<Product> items, std::int64_t sent) {
        return ProductCollection{0, std::move(items), 2, 3, 45, true, false, sent};
    };
    struct Case {
        std::string json;
        ProductCollection expected;
    };
    // The last field counts items before invalid ones are dropped: three sent with one invalid
    // gives two products and a count of 3. An object under "items" is read through its member
    // values, here two sent and one kept. With "items" missing, the whole page stays at its
    // defaults even though the envelope is complete. With a text as pageIndex, the items and their
    // count survive because they are read before it.
    const std::vector<Case> cases{
        {fmt::format(R"({{"items":[{},{},{}],{}}})", valid, invalid, valid2, kEnvelope),
         page({forestPack(1), forestPack(2)}, 3)},
        {fmt::format(R"({{"items":{{"a":{},"b":{}}},{}}})", valid, invalid, kEnvelope), page({forestPack(1)}, 2)},
        {fmt::format(R"({{"items":[],{}}})", kEnvelope), page({}, 0)},
        {fmt::format(R"({{"items":"none",{}}})", kEnvelope), page({}, 0)},
        {fmt::format(R"({{"items":[{}],"pageIndex":2,"totalPages":3,"totalCount":45,"hasPreviousPage":true}})", valid),
         ProductCollection{0, {forestPack(1)}, 2, 3, 45, true, false, 1}},
        // A missing or wrong-typed envelope key stops the reading: the fields after it keep 0 or false.
        {fmt::format(R"({{"items":[{}],"pageIndex":"2","totalPages":3,"totalCount":45,"hasNextPage":true}})", valid),
         ProductCollection{0, {forestPack(1)}, 0, 0, 0, false, false, 1}},
        {R"({"pageIndex":2,"totalPages":3,"totalCount":45,"hasPreviousPage":true,"hasNextPage":true})",
         ProductCollection{}},
        {"[]", ProductCollection{}},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        // The comparison covers the envelope fields as well as the items, so a value read after
        // the point where reading should stop fails the case.
        EXPECT_EQ(readJson<ProductCollection>(json), expected);
    }
}
