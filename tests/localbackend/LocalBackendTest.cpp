/*
 * Runs the local backend inside the test process and checks it from both sides: through an HTTPS
 * client, and through the backend's own objects for catalogue, identity, faults and recorded
 * requests. Most tests fetch something over the network and compare it with what the catalogue
 * says, so expected values are seldom written out by hand. Fault switches are set before the
 * request they should affect, and many are used up after a given number of matching requests.
 * Tests that hold a transfer or stop the server run the blocking call on a second thread and bound
 * the wait, so a hang shows as a failure.
 */
#include "localbackend/LocalBackend.h"
#include "localbackend/TestClient.h"
#include "support/Gate.h"
#include "support/TemporaryDirectory.h"
#include "support/TestLogger.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

using namespace velk::localbackend;
using namespace std::chrono_literals;
using nlohmann::json;
using tovlin::test::makeClient;
using tovlin::test::parseJson;
using tovlin::test::startBackend;

namespace {

// Gives each test a backend of its own with a small catalogue and a client that is already signed
// in. Switches, recorded requests and expired tokens therefore do not carry over from one test to
// the next.
class LocalBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LocalBackendOptions options;
        // The page and partner counts in the tests follow from this number: 40 products over 3
        // partners give the first one 14. Changing it means working those out again.
        options.catalogue.productCount = 40;
        backend = startBackend(options);
        ASSERT_NE(backend, nullptr);
        client = makeClient(*backend);
        // Takes the token straight from the identity service without the sign-in page, so no
        // request is made and the request log is not touched.
        accessToken = backend->identity().issueTokens().accessToken;
        client->set_bearer_token_auth(accessToken.c_str());
    }

    /** GET with the query; expects the status and returns the JSON body. */
    json getJson(const std::string& path, const httplib::Params& query, int status = 200)
    {
        const auto result = client->Get(path.c_str(), query, httplib::Headers{});
        EXPECT_TRUE(result) << httplib::to_string(result.error());
        // The expectation above does not end the function, so a failed connection has to leave
        // here before the result is used. The caller then gets a null JSON value.
        if (!result)
            return json();
        // A wrong status is reported together with the body, which tells the server's reason, and
        // the body is still parsed and returned.
        EXPECT_EQ(result->status, status) << path << ": " << result->body;
        return parseJson(result->body);
    }

    /** A package the signed-in user may download, with its version. */
    std::pair<FixtureVersion, FixturePackage> ownedPackage() const
    {
        // Goes through the products in index order and takes the first package of the first one
        // whose front version is accessible. The catalogue decides which it is, so tests must not
        // count on a particular id or size.
        const auto& catalogue = backend->catalogue();
        for (std::uint32_t index = 0; index < catalogue.productCount(); ++index) {
            const auto product = catalogue.product(index);
            if (product.versions.front().hasAccess) {
                auto version = *catalogue.findVersion(product.versions.front().id);
                // Copied before the version is moved into the result; reading it from the moved
                // version afterwards could find an empty list.
                auto package = version.packages.front();
                return {std::move(version), package};
            }
        }
        // Marks the test as failed but does not end it, so the caller goes on with an empty
        // version and package.
        ADD_FAILURE() << "no owned product";
        return {};
    }

    // Declared before the client, so it is destroyed after it: members go in reverse order.
    std::unique_ptr<LocalBackend> backend;
    std::unique_ptr<httplib::SSLClient> client;
    // Kept beside the client so that a test can compare the recorded Authorization header with it.
    std::string accessToken;
};

// The path under which an archive is fetched directly, for example "/archives/137.zip" for package
// 137. It needs no token, unlike the endpoint that hands out the download address.
std::string archivePath(std::int64_t packageId)
{
    return "/archives/" + std::to_string(packageId) + ".zip";
}

} // namespace

// Walks the same list with four page sizes and expects the same ids in the same order, so that
// paging neither skips nor repeats a product at a page boundary.
TEST_F(LocalBackendTest, PagesAgreeAcrossPageSizes)
{
    std::vector<std::int64_t> firstWalk;
    for (const int pageSize : {1, 3, 7, 50}) {
        SCOPED_TRACE("page size " + std::to_string(pageSize));
        std::vector<std::int64_t> ids;
        // -1 stands for "not known yet" and lets the loop fetch its first page. After that the
        // condition runs one page beyond the last: with 5 pages, indices 0 to 4 and then the empty
        // page 5.
        std::int64_t totalPages = -1;
        for (std::int64_t page = 0; page <= totalPages || totalPages < 0; ++page) {
            const json answer = getJson("/client/api/v3/productvariants",
                {{"partnerId", "1"}, {"pageIndex", std::to_string(page)}, {"pageSize", std::to_string(pageSize)},
                    {"sort", "4"}});
            const std::int64_t total = answer["totalCount"];
            totalPages = answer["totalPages"];
            // Division rounded up: 14 products at 3 a page give (14 + 2) / 3 = 5 pages. It is an
            // assertion because the loop's end depends on this number.
            ASSERT_EQ(totalPages, (total + pageSize - 1) / pageSize);
            EXPECT_EQ(answer["pageIndex"], page);
            EXPECT_EQ(answer["hasPreviousPage"], page > 0);
            EXPECT_EQ(answer["hasNextPage"], page + 1 < totalPages);
            // What is left from this page on, limited to one page. With 14 products at 3 a page,
            // page 4 has 14 - 12 = 2 items, and page 5 would have -1, which becomes 0.
            const std::int64_t expectedItems = std::clamp<std::int64_t>(total - page * pageSize, 0, pageSize);
            ASSERT_EQ(static_cast<std::int64_t>(answer["items"].size()), expectedItems);
            for (const auto& item : answer["items"])
                ids.push_back(item["id"]);
            if (page == totalPages) { // the page past the end is empty
                EXPECT_TRUE(answer["items"].empty());
            }
        }
        EXPECT_EQ(ids.size(), 14u); // 40 products over 3 partners: 14 for the first
        // The first walk, one product at a time, becomes the reference for the walks with larger
        // pages.
        if (firstWalk.empty())
            firstWalk = ids;
        EXPECT_EQ(ids, firstWalk);
    }
}

// Works out the expected products from the catalogue with a predicate for each case and compares
// them with the ids listed by the server. Both sides are sets, so the order of the listing plays
// no part here.
TEST_F(LocalBackendTest, ProductVariantQueryKeysSelectProducts)
{
    const auto& catalogue = backend->catalogue();
    struct Case {
        const char* name;
        httplib::Params extra;
        std::function<bool(const FixtureProduct&)> belongs;
    };
    // The filter value 0 selects owned products, 1 the others, and "0,1" both. The text is in
    // lower case while the brand name has a capital, so the search has to ignore case.
    const Case cases[] = {
        {"purchased", {{"filter", "0"}}, [](const FixtureProduct& p) { return p.isOwned; }},
        {"not purchased", {{"filter", "1"}}, [](const FixtureProduct& p) { return !p.isOwned; }},
        {"both", {{"filter", "0,1"}}, [](const FixtureProduct&) { return true; }},
        {"group", {{"productGroupId", "104"}}, [](const FixtureProduct& p) { return p.groupId == 104; }},
        {"text", {{"textFilter", "korvelando"}}, [](const FixtureProduct& p) { return p.brandName == "Korvelando"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A page of 100 is larger than the catalogue of 40, so one request brings the whole
        // selection.
        httplib::Params query{{"partnerId", "1"}, {"pageIndex", "0"}, {"pageSize", "100"}, {"sort", "0"}};
        query.insert(c.extra.begin(), c.extra.end());
        std::set<std::int64_t> listed;
        const json answer = getJson("/client/api/v3/productvariants", query);
        for (const auto& item : answer["items"])
            listed.insert(item["id"].get<std::int64_t>());
        std::set<std::int64_t> expected;
        for (std::uint32_t index = 0; index < catalogue.productCount(); ++index) {
            const auto product = catalogue.product(index);
            // The listing is asked for partner 1, so the catalogue's products of other partners
            // have to be left out as well.
            if (product.partnerId == 1 && c.belongs(product))
                expected.insert(product.variantId);
        }
        EXPECT_EQ(listed, expected);
    }
}

// A spoilt page is the catalogue's page with every number sent as its text, for the pages whose
// query matches, as many times as asked.
TEST_F(LocalBackendTest, SpoiltProductPagesCarryTheirNumbersAsTexts)
{
    const httplib::Params store{{"partnerId", "1"}, {"pageIndex", "0"}, {"pageSize", "5"}, {"sort", "0"}};
    httplib::Params owned = store;
    owned.emplace("filter", "0");
    // Both pages are fetched before the switch is set, so that they can serve as the untouched
    // originals.
    const json plainStore = getJson("/client/api/v3/productvariants", store);
    const json plainOwned = getJson("/client/api/v3/productvariants", owned);
    ASSERT_FALSE(plainOwned["items"].empty());

    backend->faults().spoilProductPages(ProductPageDefect::kNumbersAsTexts, {{"filter", "0"}}, 1);
    // This request lacks the filter, so it must come back unchanged and must not use up the single
    // spoilt page.
    EXPECT_EQ(getJson("/client/api/v3/productvariants", store), plainStore);
    const json spoilt = getJson("/client/api/v3/productvariants", owned);
    EXPECT_EQ(spoilt["pageIndex"], "0");
    // dump() turns the original number into its JSON text, so a count of 14 is expected as the
    // string "14". The flag below is a boolean and stays one.
    EXPECT_EQ(spoilt["totalCount"], plainOwned["totalCount"].dump());
    EXPECT_EQ(spoilt["hasNextPage"], plainOwned["hasNextPage"]);
    const json& item = spoilt["items"][0];
    EXPECT_EQ(item["id"], plainOwned["items"][0]["id"].dump());
    // Numbers in nested objects are changed too, while texts such as the name stay as they were.
    EXPECT_EQ(item["productDetails"]["id"], plainOwned["items"][0]["productDetails"]["id"].dump());
    EXPECT_EQ(item["productDetails"]["name"], plainOwned["items"][0]["productDetails"]["name"]);
    EXPECT_EQ(getJson("/client/api/v3/productvariants", owned), plainOwned); // used up
}

// A grown page claims one product more than the list holds, with the pages that takes, and
// carries the list's items as they are.
TEST_F(LocalBackendTest, AGrownProductPageClaimsOneProductMore)
{
    const httplib::Params secondPage{{"partnerId", "1"}, {"pageIndex", "1"}, {"pageSize", "5"}, {"sort", "0"}};
    const json plain = getJson("/client/api/v3/productvariants", secondPage);
    const auto count = plain["totalCount"].get<std::int64_t>();
    // With 5 products a page, the second page has items only when there are more than 5. Without
    // them the comparison of items would show nothing.
    ASSERT_GT(count, 5);

    backend->faults().spoilProductPages(ProductPageDefect::kTotalGrown, {{"pageIndex", "1"}}, 1);
    const json grown = getJson("/client/api/v3/productvariants", secondPage);
    EXPECT_EQ(grown["totalCount"], count + 1);
    // The page count is rounded up for the enlarged total: 14 products become 15, and (15 + 4) / 5
    // = 3 pages.
    EXPECT_EQ(grown["totalPages"], (count + 1 + 4) / 5);
    // This is page index 1, the second page, so a next one exists when there are more than 2
    // pages.
    EXPECT_EQ(grown["hasNextPage"], (count + 1 + 4) / 5 > 2);
    EXPECT_EQ(grown["items"], plain["items"]);
    EXPECT_EQ(getJson("/client/api/v3/productvariants", secondPage), plain); // used up
}

// A spoilt asset list is the version's list with every path climbing out of the product's
// folder, for the pages whose query matches, as many times as asked; the packages stay as they are.
TEST_F(LocalBackendTest, SpoiltAssetListsNameEveryPathOutsideTheFolder)
{
    const httplib::Params page0{{"pageIndex", "0"}, {"productVariantVersionId", "17"}};
    const json plain = getJson("/client/api/v2/assets", page0);
    ASSERT_FALSE(plain["items"].empty());
    const json packages = getJson("/client/api/v2/packages", page0);

    backend->faults().spoilAssetLists(velk::localbackend::AssetListDefect::kPathsOutside,
                                      {{"productVariantVersionId", "17"}}, 1);
    // Sends the same query to the packages route first. It has to be left alone there and must not
    // use up the one spoilt asset list.
    EXPECT_EQ(getJson("/client/api/v2/packages", page0), packages);
    const json spoilt = getJson("/client/api/v2/assets", page0);
    ASSERT_EQ(spoilt["items"].size(), plain["items"].size());
    for (std::size_t i = 0; i < plain["items"].size(); ++i) {
        // Changes a copy of the original item in its path alone and compares whole items, so a
        // change to any other field would show as well. A path "a/b" is expected as "../a/b".
        json expected = plain["items"][i];
        expected["path"] = "../" + expected["path"].get<std::string>();
        EXPECT_EQ(spoilt["items"][i], expected);
    }
    EXPECT_EQ(spoilt["totalCount"], plain["totalCount"]);
    EXPECT_EQ(getJson("/client/api/v2/assets", page0), plain); // used up
}

// Starts from a query that is accepted and changes one key at a time, so that each refusal can be
// put down to that key.
TEST_F(LocalBackendTest, MalformedRequestsAreRefused)
{
    const httplib::Params good{{"partnerId", "1"}, {"pageIndex", "0"}, {"pageSize", "20"}, {"sort", "0"}};
    // An empty value means that the key is left out of the query altogether, not that it is sent
    // empty.
    const std::pair<const char*, const char*> changes[] = {
        {"partnerId", ""},
        {"pageIndex", "-1"},
        {"pageSize", "0"},
        {"sort", "8"},
        {"filter", "2"},
        {"productGroupId", "x"},
    };
    for (const auto& [key, value] : changes) {
        SCOPED_TRACE(std::string(key) + "=" + value);
        // The query is built anew without the changed key, because the parameters are a multimap:
        // adding the key to a copy would send both values.
        httplib::Params query;
        for (const auto& [k, v] : good) {
            if (k != key)
                query.emplace(k, v);
        }
        if (*value != '\0')
            query.emplace(key, value);
        const json refusal = getJson("/client/api/v3/productvariants", query, 400);
        if (*value == '\0') {
            EXPECT_EQ(refusal["message"], "missing query parameter " + std::string(key));
        }
    }
    // The endpoint takes a bare array of ids such as [17]; the same ids wrapped in an object are
    // refused.
    const auto versions = client->Post("/client/api/v3/productvariantversions", R"({"ids":[17]})", "application/json");
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->status, 400);
    // Sends the platform alone; the complete record with app hash, app version and platform
    // version is accepted in AnswersTheServiceEndpoints.
    const auto user = client->Post("/client/api/v3/users", R"({"platform":"Windows"})", "application/json");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->status, 400);
    // The query is well formed, but there is no version 16, so the answer is 404 and not 400.
    getJson("/client/api/v2/assets", {{"pageIndex", "0"}, {"productVariantVersionId", "16"}}, 404);
    getJson("/no/such/endpoint", {}, 404);
    // A range unit other than bytes takes a path of its own through the server, which must still
    // end in 404 for an unknown address.
    const auto unknownWithRange = client->Get("/no/such/endpoint", {{"Range", "items=0-1"}});
    ASSERT_TRUE(unknownWithRange);
    EXPECT_EQ(unknownWithRange->status, 404);
}

// Asks the endpoints for client details, partners, user, connect state, groups and images, and
// compares addresses and ids with what the backend object reports about itself.
TEST_F(LocalBackendTest, AnswersTheServiceEndpoints)
{
    const json details = getJson("/client/api/v3/clientdetails", {{"clientId", "tovlin-desktop"}});
    EXPECT_EQ(details["authBaseUrl"], backend->authBaseUrl());
    EXPECT_EQ(details["currentVersion"], "1.0.0");
    // A client id that is not known is refused, whereas a request without any client id is
    // answered, as other tests here rely on.
    getJson("/client/api/v3/clientdetails", {{"clientId", "someone-else"}}, 400);

    const json partners = getJson("/client/api/v3/partners", {});
    ASSERT_EQ(partners.size(), 3u);
    EXPECT_EQ(partners[0]["iconThumbnailUrl"], backend->baseUrl() + "/content/partners/1/icon.png");

    const auto user = client->Post("/client/api/v3/users",
        R"({"appHash":"","appVersion":"1.0.0","platform":"Windows","platformVersion":"10.0"})", "application/json");
    ASSERT_TRUE(user);
    ASSERT_EQ(user->status, 200);
    const json record = parseJson(user->body);
    EXPECT_EQ(record["authUserId"], backend->catalogue().userId());
    EXPECT_EQ(record["partners"].size(), 2u); // linked with every partner but the last

    EXPECT_FALSE(getJson("/client/api/v2/users/connect", {})["state"].get<std::string>().empty());
    const json groups = getJson("/client/api/v3/productGroups", {{"partnerId", "2"}});
    ASSERT_EQ(groups.size(), 9u);
    EXPECT_EQ(groups[3]["parentId"], 201);

    const auto image = client->Get("/content/products/1/thumbnail.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
    // A PNG file starts with these eight bytes; comparing them shows that an image was sent and
    // not just its content type.
    EXPECT_EQ(image->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto wide = client->Get("/content/partners/2/wide.png"); // partner 2 has no wide image
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->status, 404);
}

TEST_F(LocalBackendTest, LinksHandedOutAnswerWithPagesAndWrongMethodsWith405)
{
    const json details = getJson("/client/api/v3/clientdetails", {});
    const json partners = getJson("/client/api/v3/partners", {});
    const json products = getJson(
        "/client/api/v3/productvariants", {{"partnerId", "1"}, {"pageIndex", "0"}, {"pageSize", "1"}, {"sort", "0"}});
    // Collects the addresses from the answers themselves, so that links are followed just as a
    // client would get them.
    std::vector<std::string> links{details["downloadUrl"], products["items"][0]["purchaseUrl"]};
    for (const auto& partner : partners) {
        if (partner.contains("redirectUrl"))
            links.push_back(partner["redirectUrl"]);
    }
    // Two links are put in above, so the third shows that at least one partner has a redirect
    // address.
    ASSERT_GE(links.size(), 3u);
    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        // rfind with position 0 looks at the start of the text alone: the link has to begin with
        // the backend's own address. That part is then cut off, because the client takes a path.
        ASSERT_EQ(link.rfind(backend->baseUrl(), 0), 0u);
        const auto page = client->Get(link.substr(backend->baseUrl().size()).c_str());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(page->body.find("<title>"), std::string::npos);
    }
    for (const char* unknown : {"/store/products/99999999", "/downloads/tovlin-setup-0.1.exe", "/partners/nobody"}) {
        const auto page = client->Get(unknown);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 404) << unknown;
    }

    // The path exists but not for this method, so the answer is 405 with the permitted method in
    // Allow, and not 404.
    const auto tokenByGet = client->Get("/identity/token");
    ASSERT_TRUE(tokenByGet);
    EXPECT_EQ(tokenByGet->status, 405);
    EXPECT_EQ(tokenByGet->get_header_value("Allow"), "POST");
    const auto partnersByPost = client->Post("/client/api/v3/partners", "", "application/json");
    ASSERT_TRUE(partnersByPost);
    EXPECT_EQ(partnersByPost->status, 405);
    EXPECT_EQ(partnersByPost->get_header_value("Allow"), "GET");
}

// Follows one version from its record through its packages and assets down to the archive bytes,
// and checks that sizes and checksums agree at each step.
TEST_F(LocalBackendTest, VersionsPackagesAssetsAndArchivesAgree)
{
    // Two items a page make the walks below cross page boundaries as soon as a listing has more
    // than two items.
    backend->setListingPageSize(2);
    const auto [version, firstPackage] = ownedPackage();

    const auto versions = client->Post(
        "/client/api/v3/productvariantversions", "[" + std::to_string(version.id) + ",99999999]", "application/json");
    ASSERT_TRUE(versions);
    const json records = parseJson(versions->body);
    ASSERT_EQ(records.size(), 1u); // the unknown id is left out
    EXPECT_EQ(records[0]["version"], version.version);
    EXPECT_EQ(records[0]["type"], "Managed");

    // Walk both listings page by page, as the client does.
    const auto walk = [&](const char* path) {
        json items = json::array();
        // The loop has no bound of its own: it ends when the server says that there is no next
        // page. The check for page 100 keeps a server that keeps promising more from running it
        // forever.
        for (int page = 0;; ++page) {
            const json answer = getJson(
                path, {{"pageIndex", std::to_string(page)}, {"productVariantVersionId", std::to_string(version.id)}});
            EXPECT_EQ(answer["pageIndex"], page);
            for (const auto& item : answer["items"])
                items.push_back(item);
            if (!answer["hasNextPage"].get<bool>() || page > 100)
                return items;
        }
    };
    const json packages = walk("/client/api/v2/packages");
    const json assets = walk("/client/api/v2/assets");
    ASSERT_EQ(assets.size(), records[0]["totalAssets"].get<std::size_t>());
    ASSERT_EQ(packages.size(), version.packages.size());

    std::uint64_t totalSize = 0;
    std::uint64_t totalExtracted = 0;
    for (const auto& package : packages) {
        totalSize += package["size"].get<std::uint64_t>();
        std::uint64_t extracted = 0;
        // Adds up the assets that belong to this package; those of other packages count as 0. The
        // sum has to equal the extracted size that the package claims.
        for (const auto& asset : assets)
            extracted += asset["packageId"] == package["id"] ? asset["size"].get<std::uint64_t>() : 0;
        EXPECT_EQ(package["extractedSize"], extracted);
        totalExtracted += extracted;

        // dump() writes the numeric id as plain digits, which go into the path.
        const json endpoint = getJson("/client/api/v2/packages/" + package["id"].dump() + "/download", {});
        EXPECT_EQ(endpoint["size"], package["size"]);
        const std::string url = endpoint["url"];
        ASSERT_EQ(url.rfind(backend->baseUrl(), 0), 0u);
        const auto archive = client->Get(url.substr(backend->baseUrl().size()).c_str());
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->status, 200);
        EXPECT_EQ(archive->body.size(), package["size"].get<std::uint64_t>());
        // The archive must match the catalogue's byte for byte, and the checksum handed out with
        // the address is the SHA-256 of these same bytes.
        EXPECT_EQ(archive->body, backend->catalogue().archive(package["id"])->bytes);
        EXPECT_EQ(endpoint["checksum"], backend->catalogue().archive(package["id"])->sha256);
    }
    EXPECT_EQ(records[0]["totalSize"], totalSize);
    EXPECT_EQ(records[0]["totalExtractedSize"], totalExtracted);

    // A version the user has no access to cannot be downloaded.
    for (std::uint32_t index = 0; index < backend->catalogue().productCount(); ++index) {
        const auto product = backend->catalogue().product(index);
        // Looks at the last version of each product here, while ownedPackage looks at the first
        // one. A single inaccessible version is enough, so the loop ends after it.
        if (!product.versions.back().hasAccess) {
            const auto locked = backend->catalogue().findVersion(product.versions.back().id);
            getJson("/client/api/v2/packages/" + std::to_string(locked->packages[0].id) + "/download", {}, 403);
            break;
        }
    }
}

// Runs through the forms of the Range header on one archive and checks status, Content-Range and
// body together.
TEST_F(LocalBackendTest, RangesAreAnsweredWithPartialContent)
{
    const auto [version, package] = ownedPackage();
    const std::string& bytes = backend->catalogue().archive(package.id)->bytes;
    const std::uint64_t size = bytes.size();
    const std::string total = "/" + std::to_string(size);
    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        std::string body;
    };
    const Case cases[] = {
        {"", 200, "", bytes},
        {"bytes=0-", 206, "bytes 0-" + std::to_string(size - 1) + total, bytes},
        {"bytes=100-", 206, "bytes 100-" + std::to_string(size - 1) + total, bytes.substr(100)},
        {"bytes=5-9", 206, "bytes 5-9" + total, bytes.substr(5, 5)},
        {"bytes=-10", 206, "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + total,
            bytes.substr(size - 10)},
        {"bytes=" + std::to_string(size - 1) + "-", 206,
            "bytes " + std::to_string(size - 1) + "-" + std::to_string(size - 1) + total, bytes.substr(size - 1)},
        {"bytes=" + std::to_string(size) + "-", 416, "bytes *" + total, ""},
        {"bytes=0-1,5-6", 200, "", bytes},
        // Refused by the HTTP library before routing, then answered as if there were no range:
        // another unit must be ignored, a malformed range may be.
        {"items=0-5", 200, "", bytes},
        {"bytes=abc", 200, "", bytes},
        {"bytes=9-5", 200, "", bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        httplib::Headers headers;
        // The empty case stands for a request without any Range header.
        if (!c.range.empty())
            headers.emplace("Range", c.range);
        const auto answer = client->Get(archivePath(package.id).c_str(), headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange);
        // For 416 the status and the header with the total size say everything; the body is not
        // compared.
        if (c.status != 416) {
            EXPECT_EQ(answer->body, c.body);
        }
    }
}

// Resumes a download in the way a client would: each new attempt asks for the bytes from the count
// received so far, and the pieces joined together have to equal the archive.
TEST_F(LocalBackendTest, TransfersCutShortResumeToIdenticalBytes)
{
    const auto [version, package] = ownedPackage();
    const std::string& bytes = backend->catalogue().archive(package.id)->bytes;
    ASSERT_GT(bytes.size(), 1500u);
    // Two transfers are cut after 1000 bytes each, so the third of the three attempts is the one
    // that runs through.
    backend->faults().dropArchiveTransfers(1000, 2);

    std::string received;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        httplib::Headers headers;
        // The first attempt has nothing yet and asks without a range. The second asks for
        // "bytes=1000-" and the third for "bytes=2000-".
        if (!received.empty())
            headers.emplace("Range", "bytes=" + std::to_string(received.size()) + "-");
        const std::size_t before = received.size();
        // The receiver stores the data as it arrives. Bytes that came before the connection broke
        // are kept this way, although the call itself reports a failure.
        const auto answer
            = client->Get(archivePath(package.id).c_str(), headers, [&](const char* data, std::size_t length) {
                  received.append(data, length);
                  return true;
              });
        if (attempt < 2) {
            EXPECT_FALSE(answer); // the connection was closed in the middle of the body
            EXPECT_EQ(received.size() - before, 1000u);
        } else {
            ASSERT_TRUE(answer) << httplib::to_string(answer.error());
            EXPECT_EQ(answer->status, 206);
        }
    }
    EXPECT_EQ(received, bytes);
}

TEST_F(LocalBackendTest, ArchiveSwitchesStallAndIgnoreRanges)
{
    const auto [version, package] = ownedPackage();
    const std::string& bytes = backend->catalogue().archive(package.id)->bytes;

    // A transfer that stalls longer than the client waits fails after the bytes before the stall.
    backend->faults().stallArchiveTransfers(30s, 500);
    // This client gives up after 1 s, far less than the stall of 30 s, so the test does not have
    // to sit the stall out.
    const auto impatient = makeClient(*backend, 1s);
    std::string received;
    const auto stalled = impatient->Get(archivePath(package.id).c_str(), [&](const char* data, std::size_t length) {
        received.append(data, length);
        return true;
    });
    EXPECT_FALSE(stalled);
    // Exactly the 500 bytes sent before the stall have arrived.
    EXPECT_EQ(received, bytes.substr(0, 500));

    // Used up: the next transfer runs through.
    const auto whole = impatient->Get(archivePath(package.id).c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, bytes);

    // The server now treats a range request like a plain one: status 200 and the archive from its
    // first byte. A client that resumes has to tell this from a 206.
    backend->faults().setIgnoreRange(true);
    const auto ignored = client->Get(archivePath(package.id).c_str(), {{"Range", "bytes=100-"}});
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->status, 200);
    EXPECT_EQ(ignored->body, bytes);
}

// Moves a transfer forward by hand, piece by piece, and checks how many bytes have arrived after
// each release. The download runs on its own thread while the test thread gives the releases.
TEST_F(LocalBackendTest, HeldArchiveTransfersMoveOnlyAsFarAsReleased)
{
    const auto [version, package] = ownedPackage();
    const std::string& bytes = backend->catalogue().archive(package.id)->bytes;
    ASSERT_GT(bytes.size(), 1000u);
    // Sets pieces of 100 bytes without a pause between them, so each release is worth 100 bytes.
    // Holding is switched on before the transfer begins; otherwise the archive could run through
    // at once.
    backend->faults().throttleArchiveTransfers(100, 0ms);
    backend->faults().holdArchiveTransfers(true);

    std::mutex mutex;
    std::condition_variable arrived;
    std::string received; // guarded by mutex
    // Starts a download on another thread and returns its future. The test has to wait for one
    // transfer to end before starting the next, since both use the same client and the same
    // buffer.
    const auto transfer = [&] {
        return std::async(std::launch::async, [&] {
            return client->Get(archivePath(package.id).c_str(), [&](const char* data, std::size_t length) {
                {
                    const std::lock_guard lock(mutex);
                    received.append(data, length);
                }
                // Notifies after the lock is released, so that the waiting thread can take the
                // mutex as soon as it wakes.
                arrived.notify_all();
                return true;
            });
        });
    };
    // The bytes received once at least `size` are in (nothing when they do not come).
    const auto receivedOnceAtLeast = [&](std::size_t size) -> std::optional<std::size_t> {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, 10s, [&] { return received.size() >= size; }))
            return std::nullopt;
        return received.size();
    };

    auto whole = transfer();
    backend->faults().releaseArchivePieces();
    EXPECT_EQ(receivedOnceAtLeast(100), 100u);
    // Two more pieces on top of the first: 100 + 200 = 300 bytes.
    backend->faults().releaseArchivePieces(2);
    EXPECT_EQ(receivedOnceAtLeast(300), 300u);
    // Off: the rest goes without releases.
    backend->faults().holdArchiveTransfers(false);
    // get() waits for the download's thread to finish, so the buffer can be read and cleared below
    // without the mutex.
    const auto answer = whole.get();
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(received, bytes);

    // Stopping the server ends a held transfer at once, without the rest.
    received.clear();
    backend->faults().holdArchiveTransfers(true);
    auto cut = transfer();
    backend->faults().releaseArchivePieces();
    EXPECT_EQ(receivedOnceAtLeast(100), 100u);
    // Stopping runs on a thread of its own so that the wait for it can be bounded. The wait()
    // after the check makes sure that stopping is over before the results are read.
    auto stopped = std::async(std::launch::async, [this] { backend->stop(); });
    EXPECT_EQ(stopped.wait_for(3s), std::future_status::ready) << "stopping waited for the held transfer";
    stopped.wait();
    EXPECT_FALSE(cut.get());
    // One piece had been released before the stop, and nothing beyond its 100 bytes may arrive.
    EXPECT_EQ(received, bytes.substr(0, 100));
}

// The process the server runs in keeps its own SIGPIPE handling (here the default, which ends it
// on a write to a connection that has gone): the server's writes to a client that hung up in the
// middle of an answer fail instead.
TEST_F(LocalBackendTest, AClientThatHangsUpMidAnswerLeavesTheProcessAndItsSignalHandlingAlone)
{
    struct sigaction brokenPipe {};
    ::sigaction(SIGPIPE, nullptr, &brokenPipe);
    ASSERT_EQ(brokenPipe.sa_handler, SIG_DFL) << "starting the server made the whole process ignore SIGPIPE";

    const auto [version, package] = ownedPackage();
    const std::size_t size = backend->catalogue().archive(package.id)->bytes.size();
    // More than ten pieces of 100 bytes, so plenty is left to write after the client has taken the
    // first and gone.
    ASSERT_GT(size, 1000u);
    backend->faults().throttleArchiveTransfers(100, 0ms);
    backend->faults().holdArchiveTransfers(true);
    auto hungUp = std::async(std::launch::async, [&] {
        // Takes the first piece and hangs up.
        return client->Get(archivePath(package.id).c_str(), [](const char*, std::size_t) { return false; });
    });
    backend->faults().releaseArchivePieces();
    ASSERT_EQ(hungUp.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(hungUp.get().error(), httplib::Error::Canceled);

    // The rest goes to the closed connection: the first write is refused with a reset, the next fail.
    backend->faults().releaseArchivePieces(size / 100 + 1);
    // The request log gives the connection id of the cancelled download, the one link between the
    // client's request and the server's connection. There has to be exactly one match for the id
    // to be certain.
    const auto archiveRequests = backend->requests().matching({archivePath(package.id), "GET", {}});
    ASSERT_EQ(archiveRequests.size(), 1u);
    EXPECT_TRUE(backend->waitUntilConnectionClosed(archiveRequests.front().connectionId, 10s));
    backend->faults().holdArchiveTransfers(false);
    // An answer shows two things: the process is still alive, and the server still takes
    // connections.
    const auto partners = client->Get("/client/api/v3/partners");
    ASSERT_TRUE(partners) << httplib::to_string(partners.error());
    EXPECT_EQ(partners->status, 200);
}

// Holds requests on one route and checks the three ways in which they go on: by a release, by a
// release given in advance, and by stopping the server.
TEST_F(LocalBackendTest, HeldRequestsWaitUntilReleasedOrTheServerStops)
{
    const RouteMatch partners{"/client/api/v3/partners", {}, {}};
    // Each request gets its own client and thread, so one that is held does not block the others.
    // The client lives until its request has returned.
    const auto request = [this] {
        return std::async(std::launch::async, [this] { return makeClient(*backend)->Get("/client/api/v3/partners"); });
    };
    // A request is recorded before it is held; the log has no wait of its own (bounded guard).
    const auto recorded = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Counts all requests to the route since the start of the test, not just the waiting ones.
        while (backend->requests().matching(partners).size() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    };

    backend->faults().holdRequests(partners, 3);
    auto held = request();
    ASSERT_TRUE(recorded(1));
    // Looks without waiting: the request is known to have reached the server and still has no
    // answer.
    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
    getJson("/client/api/v3/clientdetails", {}); // another route goes on
    backend->faults().releaseHeldRequests();
    const auto released = held.get();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->status, 200);

    // A release given before the request lets it go when it comes.
    backend->faults().releaseHeldRequests();
    const auto early = request().get();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 200);

    // Stopping the server ends the last held request at once.
    auto cut = request();
    // Three in all: the held request, the one released in advance, and this one.
    ASSERT_TRUE(recorded(3));
    auto stopped = std::async(std::launch::async, [this] { backend->stop(); });
    EXPECT_EQ(stopped.wait_for(3s), std::future_status::ready) << "stopping waited for the held request";
    stopped.wait();
    const auto answer = cut.get();
    // Stopping may cut the connection or still send a 503; both end the request, and either is
    // accepted.
    EXPECT_TRUE(!answer || answer->status == 503);
}

TEST_F(LocalBackendTest, ArchivesGoChunkedGrowAndComeFromFiles)
{
    const auto [version, package] = ownedPackage();
    const std::string& bytes = backend->catalogue().archive(package.id)->bytes;
    const std::string endpointPath = "/client/api/v2/packages/" + std::to_string(package.id) + "/download";

    // Chunked: no length, ranges still honoured.
    backend->faults().setChunkedArchiveTransfers(true);
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{100}}) {
        SCOPED_TRACE(offset);
        httplib::Headers headers;
        if (offset > 0)
            headers.emplace("Range", "bytes=" + std::to_string(offset) + "-");
        const auto answer = client->Get(archivePath(package.id).c_str(), headers);
        ASSERT_TRUE(answer);
        // Without an offset the whole archive is sent with 200; from offset 100 on it is a part,
        // so 206.
        EXPECT_EQ(answer->status, offset > 0 ? 206 : 200);
        EXPECT_FALSE(answer->has_header("Content-Length"));
        EXPECT_EQ(answer->get_header_value("Transfer-Encoding"), "chunked");
        EXPECT_EQ(answer->body, bytes.substr(offset));
    }
    backend->faults().setChunkedArchiveTransfers(false);

    // Grown: a longer archive with the same entries, in the download address and the transfer.
    backend->faults().growArchive(package.id, 300);
    const json grownEndpoint = getJson(endpointPath, {});
    const auto grown = client->Get(archivePath(package.id).c_str());
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->body.size(), bytes.size() + 300);
    EXPECT_EQ(grownEndpoint["size"], bytes.size() + 300);
    EXPECT_NE(grownEndpoint["checksum"], backend->catalogue().archive(package.id)->sha256);
    // A ZIP file without a comment ends in a two-byte comment length, low byte first. Growing
    // fills in that length and appends a comment, so everything before the last two bytes stays
    // the same. 300 is 0x012C, which is stored as 2C 01.
    EXPECT_EQ(grown->body.substr(0, bytes.size() - 2), bytes.substr(0, bytes.size() - 2));
    EXPECT_EQ(grown->body.substr(bytes.size() - 2, 2), std::string("\x2c\x01", 2)) << "comment length 300";
    // Growing by 0 takes the enlargement back.
    backend->faults().growArchive(package.id, 0);
    EXPECT_EQ(getJson(endpointPath, {})["size"], bytes.size());

    // From a file, read at every transfer.
    const tovlin::test::TemporaryDirectory directory;
    const std::string content(300'000, 'z');
    // A file that is not there is refused with false when it is set, not later during a transfer.
    ASSERT_FALSE(backend->serveArchiveFile(package.id, directory.path() / "missing.bin"));
    ASSERT_TRUE(backend->serveArchiveFile(package.id, directory.write("archive.bin", content)));
    EXPECT_EQ(getJson(endpointPath, {})["size"], content.size());
    const auto whole = client->Get(archivePath(package.id).c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, content);
    // From byte 299990 of 300000 on, the last 10 bytes are left.
    const auto tail = client->Get(archivePath(package.id).c_str(), {{"Range", "bytes=299990-"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, content.substr(299'990));
}

// Tries the switches that act on a route one after the other on the same backend. Those without a
// count stay on until clear(), so the order of the steps matters.
TEST_F(LocalBackendTest, RouteSwitchesAnswerStatusesCannedAnswersAndDelays)
{
    const httplib::Params page2{{"pageIndex", "2"}, {"productVariantVersionId", "17"}};
    const httplib::Params page0{{"pageIndex", "0"}, {"productVariantVersionId", "17"}};
    auto& faults = backend->faults();
    // The query is part of the match: page 2 fails while page 0 is answered as usual. No count is
    // given, so the second request for page 2 fails as well.
    faults.setRouteStatus({"/client/api/v2/assets", "GET", {{"pageIndex", "2"}}}, 500);
    getJson("/client/api/v2/assets", page0);
    getJson("/client/api/v2/assets", page2, 500);
    getJson("/client/api/v2/assets", page2, 500);

    for (const int status : {401, 403}) {
        // The star stands for the package id. The switch applies to one request: the same download
        // succeeds right afterwards. A 401 also names the way to sign in through WWW-Authenticate,
        // which a 403 does not.
        faults.failNextRequest({"/client/api/v2/packages/*/download", {}, {}}, status);
        const auto refused = client->Get("/client/api/v2/packages/137/download");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, status);
        EXPECT_EQ(refused->has_header("WWW-Authenticate"), status == 401);
        getJson("/client/api/v2/packages/137/download", {});
    }

    // Canned answers for what the catalogue never sends.
    faults.setRouteResponse(
        {"/client/api/v3/clientdetails", {}, {}}, {302, {}, {}, {{"Location", "https://example.invalid/"}}}, 1);
    // Both answers are set for the same route and one use each. They are given out in the order in
    // which they were set: first the redirect, then the text that is not JSON, and then the real
    // answer again.
    faults.setRouteResponse({"/client/api/v3/clientdetails", {}, {}}, {200, "not json", "text/plain", {}}, 1);
    const auto redirected = client->Get("/client/api/v3/clientdetails");
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected->status, 302);
    EXPECT_EQ(redirected->get_header_value("Location"), "https://example.invalid/");
    const auto notJson = client->Get("/client/api/v3/clientdetails");
    ASSERT_TRUE(notJson);
    EXPECT_EQ(notJson->body, "not json");
    EXPECT_TRUE(getJson("/client/api/v3/clientdetails", {}).is_object());

    // A dropped answer: the connection closes before the body.
    faults.dropAnswers({"/client/api/v3/clientdetails", {}, {}}, 1);
    const auto dropped = client->Get("/client/api/v3/clientdetails");
    EXPECT_FALSE(dropped);
    EXPECT_TRUE(getJson("/client/api/v3/clientdetails", {}).is_object());

    faults.setRouteDelay({"/client/api/v3/partners", {}, {}}, 30s, 1);
    // Gives up after 1 s, so the delay of 30 s shows as a failed request.
    const auto impatient = makeClient(*backend, 1s);
    EXPECT_FALSE(impatient->Get("/client/api/v3/partners"));
    getJson("/client/api/v3/partners", {}); // the delay was used up

    faults.setEndlessPaging(true);
    // Page 50 lies far past the end of the list, so it is empty and yet claims that another page
    // follows.
    const json past = getJson("/client/api/v2/packages", {{"pageIndex", "50"}, {"productVariantVersionId", "17"}});
    EXPECT_TRUE(past["items"].empty());
    EXPECT_EQ(past["hasNextPage"], true);

    // Takes back everything still in force: the 500 for page 2 and the endless paging, each
    // checked below.
    faults.clear();
    getJson("/client/api/v2/assets", page2);
    EXPECT_EQ(getJson("/client/api/v2/packages", page0)["hasNextPage"], false);
}

// The library compresses an answer whole before its first byte goes out, and its Brotli runs at
// the top quality: several seconds for a few megabytes, so a large answer timed the client out on
// a busy machine. Answers go out with gzip, as a server compressing on the fly would answer.
TEST_F(LocalBackendTest, AnswersAreCompressedWithGzipWhateverElseTheClientAccepts)
{
    // An empty JSON array padded with spaces to 1 MiB: valid JSON, large, and set without a count,
    // so it serves the requests below alike.
    std::string body = "[]";
    body.resize(std::size_t(1) << 20, ' ');
    backend->faults().setRouteResponse({"/client/api/v3/partners", {}, {}}, {200, body, "application/json", {}});
    // Brotli comes first by position in one case and by weight in another; gzip has to be chosen
    // in both.
    for (const char* accepted : {"br, gzip, deflate", "br;q=1.0, gzip;q=0.5", "gzip"}) {
        SCOPED_TRACE(accepted);
        const auto answer = client->Get("/client/api/v3/partners", httplib::Headers{{"Accept-Encoding", accepted}});
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->get_header_value("Content-Encoding"), "gzip");
        // The client unpacks the answer before handing it out, so it is compared with the plain
        // body.
        EXPECT_EQ(answer->body, body);
    }
    // A client that accepts nothing but Brotli gets the answer uncompressed.
    const auto onlyBrotli = client->Get("/client/api/v3/partners", httplib::Headers{{"Accept-Encoding", "br"}});
    ASSERT_TRUE(onlyBrotli);
    EXPECT_FALSE(onlyBrotli->has_header("Content-Encoding"));
    EXPECT_EQ(onlyBrotli->body, body);
}

// Asks each protected path without a token, with an unknown one and with a valid one. The last
// shows that the refusals come from the token and not from the path.
TEST_F(LocalBackendTest, BearerTokenIsRequired)
{
    const auto anonymous = makeClient(*backend);
    const auto stranger = makeClient(*backend);
    stranger->set_bearer_token_auth("not-a-token");
    const char* protectedPaths[] = {"/client/api/v3/productvariants?partnerId=1&pageIndex=0&pageSize=5&sort=0",
        "/client/api/v3/productGroups?partnerId=1", "/client/api/v2/users/connect",
        "/client/api/v2/assets?pageIndex=0&productVariantVersionId=17",
        "/client/api/v2/packages?pageIndex=0&productVariantVersionId=17", "/client/api/v2/packages/137/download"};
    for (const char* path : protectedPaths) {
        SCOPED_TRACE(path);
        for (auto* who : {anonymous.get(), stranger.get()}) {
            const auto answer = who->Get(path);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 401);
            EXPECT_TRUE(answer->has_header("WWW-Authenticate"));
        }
        const auto allowed = client->Get(path);
        ASSERT_TRUE(allowed);
        EXPECT_EQ(allowed->status, 200);
    }
    const auto post = anonymous->Post("/client/api/v3/productvariantversions", "[17]", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 401);
    // These paths answer without a token: a client needs some of them before it has signed in, and
    // archives are fetched by their address alone.
    for (const char* open : {"/client/api/v3/clientdetails", "/client/api/v3/partners", "/archives/137.zip",
             "/content/partners/1/icon.png"}) {
        const auto answer = anonymous->Get(open);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << open;
    }

    // The client still sends the token that worked a moment ago. The answer has to name
    // invalid_token, so that a client can tell an expired token from other refusals.
    backend->identity().expireAccessTokens();
    const auto expired = client->Get(protectedPaths[0]);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 401);
    EXPECT_NE(expired->get_header_value("WWW-Authenticate").find("invalid_token"), std::string::npos);
}

TEST_F(LocalBackendTest, RecordsRequestsWithTheirConnections)
{
    // Empties the log so that the indices below start with this test's first request.
    backend->requests().clear();
    // The first two requests share one connection because of this; without it their connection ids
    // would differ.
    client->set_keep_alive(true);
    ASSERT_TRUE(client->Get("/client/api/v3/clientdetails?clientId=tovlin-desktop&note=a%20b"));
    ASSERT_TRUE(client->Post("/client/api/v3/productvariantversions", "[17]", "application/json"));
    const auto other = makeClient(*backend);
    ASSERT_TRUE(other->Get("/client/api/v3/partners"));

    const auto requests = backend->requests().all();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/client/api/v3/clientdetails");
    // The recorded path has no query, and the values are stored decoded: "a%20b" becomes "a b".
    EXPECT_EQ(requests[0].queryValue("note"), "a b");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "[17]");
    // The name is given in lower case on purpose: header names are looked up without regard to
    // case.
    EXPECT_EQ(requests[1].header("authorization"), "Bearer " + accessToken);
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].connectionId, requests[1].connectionId); // kept alive
    EXPECT_NE(requests[2].connectionId, requests[1].connectionId);
    EXPECT_LT(requests[0].sequence, requests[1].sequence);
    // Three requests lie under this path, but one of them is a POST, so two match.
    EXPECT_EQ(backend->requests().matching({"/client/api/v3/*", "GET", {}}).size(), 2u);

    // Stopping closes the kept-alive connection too (it does not wait for the client).
    backend->stop();
    EXPECT_FALSE(client->Get("/client/api/v3/partners"));
}

// Collects what the server reports for each answer, including answers given by the HTTP library
// before a route is reached.
TEST(LocalBackendAnswers, EveryAnswerIsReportedWithMethodPathAndStatus)
{
    using Answer = std::tuple<std::string, std::string, int>;
    // The mutex, the list and the gate are declared before the backend, so they outlive it: its
    // threads may still call onAnswer while it is being stopped.
    std::mutex mutex;
    std::vector<Answer> answers;
    tovlin::test::Gate allReported;
    LocalBackendOptions options;
    options.onAnswer = [&](std::string_view method, std::string_view path, int status) {
        const std::lock_guard lock(mutex);
        answers.emplace_back(method, path, status);
        // Opens the gate at the fourth report, one for each request sent below.
        if (answers.size() == 4)
            allReported.open();
    };
    const auto backend = startBackend(options);
    ASSERT_NE(backend, nullptr);
    const auto client = makeClient(*backend);
    ASSERT_TRUE(client->Get("/client/api/v3/clientdetails?clientId=tovlin-desktop"));
    // This client has no token, hence the 401 expected below.
    ASSERT_TRUE(client->Get("/client/api/v3/productGroups?partnerId=1"));
    ASSERT_TRUE(client->Get("/archives/137.zip", {{"Range", "items=1-2"}}));
    // Refused by the HTTP library before it reaches a route.
    ASSERT_TRUE(client->Post("/client/api/v3/users", std::string(2 << 20, ' '), "application/json"));

    ASSERT_TRUE(allReported.wait()); // reported after each answer went out, so in any order
    const std::lock_guard lock(mutex);
    // Tuples are ordered by method, then path, then status, and the expected list is written in
    // that order.
    std::ranges::sort(answers);
    const std::vector<Answer> expected{{"GET", "/archives/137.zip", 200}, {"GET", "/client/api/v3/clientdetails", 200},
        {"GET", "/client/api/v3/productGroups", 401}, {"POST", "/client/api/v3/users", 413}};
    EXPECT_EQ(answers, expected);
}

TEST(LocalBackendCertificates, ClientsTrustingTheCaRejectAnotherIssuer)
{
    LocalBackendOptions options;
    // The server's certificate comes from a CA other than the one in the file that the client
    // trusts.
    options.certificateIssuer = CertificateIssuer::kUntrustedCa;
    const auto backend = startBackend(options);
    ASSERT_NE(backend, nullptr);
    const auto client = makeClient(*backend);
    const auto answer = client->Get("/client/api/v3/partners");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), httplib::Error::SSLServerVerification);
    EXPECT_EQ(client->get_openssl_verify_result(), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    // The handshake fails at the certificate, so no HTTP request is sent and none is recorded.
    EXPECT_EQ(backend->requests().size(), 0u);
}

// Starts the backend twice on the same folder. The CA file must not change in between, so that a
// client which trusts it need not be set up again.
TEST(LocalBackendCertificates, DataDirectoryKeepsTheCaAcrossStarts)
{
    const tovlin::test::TemporaryDirectory directory;
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream stream(path);
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    };
    LocalBackendOptions options;
    // A folder below the temporary one that does not exist yet, so the first start has to create
    // it.
    options.dataDirectory = directory.path() / "certificates";
    std::string firstCa;
    for (int start = 0; start < 2; ++start) {
        // Destroyed at the end of each round, so the second start finds the files and no running
        // server.
        const auto backend = startBackend(options);
        ASSERT_NE(backend, nullptr);
        EXPECT_EQ(backend->certificateFiles().reused, start == 1);
        const auto status = std::filesystem::status(backend->certificateFiles().privateKeyFile);
        // Reading and writing for the owner alone, mode 0600. The mask leaves out the special
        // bits, so just the access rights of owner, group and others are compared.
        EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        if (start == 0)
            firstCa = read(backend->caFile());
        EXPECT_EQ(read(backend->caFile()), firstCa);
        const auto answer = makeClient(*backend)->Get("/client/api/v3/partners");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    EXPECT_TRUE(std::filesystem::exists(*options.dataDirectory)); // kept after the stop
}

// Damages the kept files between two starts in two ways. The second start has to make a new CA,
// give the reason and log it, because clients that trusted the old one must be set up again.
TEST(LocalBackendCertificates, ACaFileThatCannotBeUsedAgainIsReplacedAndReported)
{
    struct Case {
        const char* name;
        std::function<void(const CertificateFiles&)> damage;
        const char* reason;
    };
    // The first case overwrites the CA file with the beginning of a PEM header. The second leaves
    // the CA as it is and removes the server's private key.
    const Case cases[] = {
        {"damaged CA", [](const CertificateFiles& files) { std::ofstream(files.caFile) << "-----BEGIN CERT"; },
            "is damaged"},
        {"server key gone", [](const CertificateFiles& files) { std::filesystem::remove(files.privateKeyFile); },
            "does not match a usable server certificate and key beside it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tovlin::test::TemporaryDirectory directory;
        LocalBackendOptions options;
        options.dataDirectory = directory.path();
        CertificateFiles files;
        {
            // Lives in a block of its own, so the first server has stopped before its files are
            // damaged; the list of files is copied out for that purpose.
            const auto first = startBackend(options);
            ASSERT_NE(first, nullptr);
            EXPECT_TRUE(first->certificateFiles().replacedCaReason.empty()); // nothing was there
            files = first->certificateFiles();
        }
        c.damage(files);

        // Set up before the second start, because the message is logged while the server starts.
        const tovlin::test::TestLogger logger;
        const auto second = startBackend(options);
        ASSERT_NE(second, nullptr);
        EXPECT_FALSE(second->certificateFiles().reused);
        EXPECT_EQ(second->certificateFiles().replacedCaReason, c.reason);
        const std::string caFile = second->caFile().string();
        EXPECT_TRUE(logger.contains(
            "The CA file " + caFile + " " + c.reason + ": made a new CA; trust " + caFile + " again"));
        // The new client reads the CA file again, so an answer shows that the new CA and the
        // server's certificate belong together.
        const auto answer = makeClient(*second)->Get("/client/api/v3/partners");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
}
