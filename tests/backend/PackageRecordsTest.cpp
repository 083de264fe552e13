/*
 * Checks how JSON answers become asset, package, page and download endpoint records, mostly as
 * tables of JSON text beside the expected record. List elements go through readListEntry, which
 * wraps one element in an array, so an empty optional means the list reader skipped it. Pages are
 * read whole with readJson, and endpoints are read straight into an optional. The tables fix which
 * keys are required, which fall back to a default, and which wrong types are tolerated.
 */
#include "backend/PackageRecords.h"

#include "backend/ReadJson.h"

#include <gtest/gtest.h>

using namespace velk::backend;
using tovlin::test::readJson;
using tovlin::test::readListEntry;

// The temporary mark counts only at the start of the last path part: "textures/~$wood.png" and
// "~$a" are left out, while "textures/a~$.png" and a lone "~" stay. An empty path is left out as
// well.
TEST(PackageRecordsTest, AssetsWithoutAKeyOrWithATemporaryFileNameAreLeftOut)
{
    struct Case {
        const char* json;
        std::optional<AssetInfo> expected;
    };
    // An absent or non-boolean "scannable" reads as true, so only a real false turns it off.
    // Numbers may carry a fraction, which is cut: 3.5 gives 3 and 10.9 gives 10. A number given as
    // text leaves the element out.
    for (const auto& [json, expected] : std::initializer_list<Case>{
             {R"({"packageId":3,"path":"textures/wood.png","size":10})", AssetInfo{3, "textures/wood.png", 10, true}},
             {R"({"packageId":3,"path":"textures/a~$.png","size":10,"scannable":false})",
              AssetInfo{3, "textures/a~$.png", 10, false}},
             {R"({"packageId":3,"path":"~","size":10,"scannable":"no"})", AssetInfo{3, "~", 10, true}},
             {R"({"packageId":3.5,"path":"a","size":10.9})", AssetInfo{3, "a", 10, true}},
             {R"({"packageId":3,"path":"textures/~$wood.png","size":10})", std::nullopt},
             {R"({"packageId":3,"path":"~$a","size":10})", std::nullopt},
             {R"({"packageId":3,"path":"","size":10})", std::nullopt},
             {R"({"path":"a","size":10})", std::nullopt},
             {R"({"packageId":3,"size":10})", std::nullopt},
             {R"({"packageId":3,"path":"a"})", std::nullopt},
             {R"({"packageId":"3","path":"a","size":10})", std::nullopt},
             {R"({"packageId":3,"path":5,"size":10})", std::nullopt},
             {R"({"packageId":3,"path":"a","size":null})", std::nullopt},
             {R"(["a"])", std::nullopt},
         }) {
        SCOPED_TRACE(json);
        EXPECT_EQ(readListEntry<AssetInfo>(json), expected);
    }
}

// Required and optional integers treat bad input differently. A bad "id" or "size" drops the whole
// package, while a null, textual or absent optional length becomes 0.
TEST(PackageRecordsTest, PackagesReadLenientIntegersAndAbsentOptionalsAsZero)
{
    struct Case {
        const char* json;
        std::optional<PackageInfo> expected;
    };
    // An id of 12.7 is cut to 12, but 0, true and the unrepresentable 1e300 each drop the package.
    for (const auto& [json, expected] : std::initializer_list<Case>{
             {R"({"id":12,"size":100,"extractedSize":300,"assetMaxPathLength":80,"assetDirectoryMaxPathLength":60})",
              PackageInfo{12, 100, 300, 80, 60}},
             {R"({"id":12.7,"size":100})", PackageInfo{12, 100, 0, 0, 0}},
             {R"({"id":12,"size":100,"extractedSize":null,"assetMaxPathLength":"80"})", PackageInfo{12, 100, 0, 0, 0}},
             {R"({"id":0,"size":100})", std::nullopt},
             {R"({"id":12})", std::nullopt},
             {R"({"id":12,"size":"100"})", std::nullopt},
             {R"({"id":true,"size":100})", std::nullopt},
             {R"({"id":1e300,"size":100})", std::nullopt},
         }) {
        SCOPED_TRACE(json);
        EXPECT_EQ(readListEntry<PackageInfo>(json), expected);
    }
}

// Keys are read in the order items, pageIndex, totalPages, totalCount, hasPreviousPage,
// hasNextPage. Those after the first absent one keep their defaults even when the JSON holds them.
TEST(PackageRecordsTest, PageEnvelopesStopAtTheFirstMissingKey)
{
    // Two raw elements of which one survives, so the number of kept items (1) differs from the
    // number received (2), the last field of the expected page.
    constexpr auto kItems = R"([{"packageId":1,"path":"a","size":1},{"packageId":1,"path":"~$b","size":1}])";
    const std::vector<AssetInfo> kept{{1, "a", 1, true}};
    struct Case {
        std::string json;
        Page<AssetInfo> expected;
    };
    // In the second case totalPages is absent, so totalCount stays 0 despite the 7 in the text. A
    // key of the wrong type does not stop the reading: items given as an object yields no items,
    // yet the later keys are still taken. Without items, even pageIndex stays at its default.
    const std::vector<Case> cases{
        {std::string(R"({"items":)") + kItems +
             R"(,"pageIndex":1,"totalPages":4,"totalCount":7,"hasPreviousPage":true,"hasNextPage":true})",
         {kept, 1, 4, 7, true, true, 2}},
        {std::string(R"({"items":)") + kItems + R"(,"pageIndex":1,"totalCount":7,"hasNextPage":true})",
         {kept, 1, 0, 0, false, false, 2}},
        {R"({"items":{"a":1},"pageIndex":1,"totalPages":4,"totalCount":7,"hasPreviousPage":true,"hasNextPage":false})",
         {{}, 1, 4, 7, true, false, 0}},
        {R"({"pageIndex":1,"totalPages":4,"totalCount":7,"hasPreviousPage":true,"hasNextPage":true})", {}},
        {R"({"items":[],"pageIndex":0,"totalPages":1,"totalCount":0,"hasPreviousPage":false,"hasNextPage":"false"})",
         {{}, 0, 1, 0, false, false, 0}},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(readJson<Page<AssetInfo>>(json), expected);
    }
    // The second element has no id and is dropped, but still counts among the two received.
    const auto packages = readJson<Page<PackageInfo>>(
        R"({"items":[{"id":5,"size":9},{"size":9}],"pageIndex":0,"totalPages":1,"totalCount":2,
            "hasPreviousPage":false,"hasNextPage":false})");
    EXPECT_EQ(packages, (Page<PackageInfo>{{{5, 9, 0, 0, 0}}, 0, 1, 2, false, false, 2}));
}

// An endpoint needs url, size and checksum with the right types, and a url with a host. The
// checksum may be empty, and so may the path after the host.
TEST(PackageRecordsTest, DownloadEndpointsAreUnquotedAndSplit)
{
    struct Case {
        const char* json;
        std::optional<PackageDownloadEndpoint> expected;
    };
    // One pair of quotes inside the url text is removed before the split, so "\"x\"" gives the
    // host "x" and an empty path. The size is cut like the other integers: 1.5 gives 1.
    for (const auto& [json, expected] : std::initializer_list<Case>{
             {R"({"url":"https://cdn.example.org/packs/a.zip?sig=1","size":1024,"checksum":"abc"})",
              PackageDownloadEndpoint{"https://cdn.example.org", "/packs/a.zip?sig=1", 1024, "abc"}},
             {R"({"url":"\"https://cdn.example.org/packs/a.zip\"","size":1024,"checksum":"abc"})",
              PackageDownloadEndpoint{"https://cdn.example.org", "/packs/a.zip", 1024, "abc"}},
             {R"({"url":"https://cdn.example.org","size":1.5,"checksum":""})",
              PackageDownloadEndpoint{"https://cdn.example.org", "", 1, ""}},
             {R"({"url":"cdn/a.zip","size":1,"checksum":"c"})", PackageDownloadEndpoint{"cdn", "/a.zip", 1, "c"}},
             {R"({"url":"\"x\"","size":1,"checksum":"c"})", PackageDownloadEndpoint{"x", "", 1, "c"}},
             {R"({"url":"\"\"","size":1,"checksum":"c"})", std::nullopt},
             // No host to connect to.
             {R"({"url":"/packs/a.zip","size":1,"checksum":"c"})", std::nullopt},
             {R"({"url":"\"/a\"","size":1,"checksum":"c"})", std::nullopt},
             {R"({"url":"https:///a.zip","size":1,"checksum":"c"})", std::nullopt},
             {R"({"url":"https://","size":1,"checksum":"c"})", std::nullopt},
             {R"({"url":"ab","size":1,"checksum":"c"})", std::nullopt},
             {R"({"size":1,"checksum":"c"})", std::nullopt},
             {R"({"url":"https://cdn/a.zip","checksum":"c"})", std::nullopt},
             {R"({"url":"https://cdn/a.zip","size":1})", std::nullopt},
             {R"({"url":"https://cdn/a.zip","size":"1","checksum":"c"})", std::nullopt},
             {R"({"url":["https://cdn/a.zip"],"size":1,"checksum":"c"})", std::nullopt},
             {R"({"url":"https://cdn/a.zip","size":1,"checksum":12})", std::nullopt},
         }) {
        SCOPED_TRACE(json);
        // Starts out filled, so a rejected answer must clear the old endpoint and an accepted one
        // must replace each of its fields.
        std::optional<PackageDownloadEndpoint> endpoint = PackageDownloadEndpoint{"old", "/old", 1, "old"};
        from_json(nlohmann::json::parse(json), endpoint);
        EXPECT_EQ(endpoint, expected);
    }
}
