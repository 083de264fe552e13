/*
 * Drives ApiClient against a local backend and checks both directions of the traffic: what the
 * client sends, and what it makes of usable, malformed, oversized, late and missing answers. Most
 * tests are tables: a row plants a fault or a canned answer on one route, runs a call, and
 * compares the result text, the recorded requests and the log lines. The tests on the shared
 * fixture start with a signed-in client and an emptied request log, so request counts cover only
 * their own traffic. Faults, request log and logger keep their content until cleared, which is why
 * loops reset what they count before each row. Two tests at plain TEST level start their own
 * backend, because they need a short idle time or stop the server.
 */
#include "backend/ApiClientFixture.h"
#include "backend/detail/HttpExchange.h"
#include "debug/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>

using velk::backend::ApiClient;
using velk::backend::ErrorStatus;
using velk::backend::PurchaseFilter;
using velk::backend::TlsTrust;
using velk::backend::toString;
using velk::localbackend::CannedResponse;
using velk::localbackend::RouteMatch;
using nlohmann::json;

namespace {

// Adds a signed-in client to the shared backend. Member calls can be made at once, while tests of
// the signed-out state have to make their own client.
class ApiClientRequestsTest : public tovlin::test::ApiClientFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first: it stops the test when no backend is running and removes
        // the faults and short token lifetimes an earlier test may have left, which could
        // otherwise spoil the sign-in below.
        ApiClientFixture::SetUp();
        client = makeClient();
        // Signing in also empties the request log, so the identity traffic does not show up in the
        // counts a test makes.
        signIn(*client);
    }

    /** The number of failed-check lines with the expression. */
    std::size_t failedChecks(const std::string& expression) const
    {
        // Matches on the text of the log line, so the argument has to be spelled exactly as the
        // checked expression is in the source, such as "false".
        return logger.count(quarn::debug::kCritical, "Assertion \"" + expression + "\" failed");
    }

    // Made anew for each test, since gtest builds a new fixture object every time; a keep-alive
    // connection or token never carries over to the next test.
    std::unique_ptr<ApiClient> client;
};

// Folds a result into one text, so a table can hold success and failure in the same column and a
// mismatch prints the name of the failure instead of a number. The value itself is dropped; tests
// that need it look at the result directly.
template<typename T>
std::string outcome(const std::expected<T, ErrorStatus>& result)
{
    return result ? "success" : std::string(toString(result.error()));
}

/** A set of version ids. */
std::unordered_set<velk::model::ProductVersionId> ids(std::initializer_list<std::int64_t> values)
{
    // Equal ids collapse into one and the order of iteration is unspecified, so a test that
    // compares a request body as text should pass a single id.
    std::unordered_set<velk::model::ProductVersionId> set;
    for (const auto value : values)
        set.insert(velk::model::ProductVersionId{value});
    return set;
}

/** The page size that splits `count` items into exactly three pages. */
std::int64_t threePageSize(std::size_t count)
{
    // Tries sizes upwards and takes the first that fits. With 5 items, size 1 gives 5 pages and
    // size 2 gives (5 + 2 - 1) / 2 = 3, so 2 is returned. With 4 items the page counts are 4, 2, 2
    // and 1, so no size fits; from 5 items up one always does, which is why callers ask for a
    // version with at least 5 assets.
    for (std::size_t size = 1; size <= count; ++size) {
        // Integer division rounded up: a last page that is only partly filled still counts.
        if ((count + size - 1) / size == 3)
            return static_cast<std::int64_t>(size);
    }
    // Reached for 0, 1, 2 and 4 items. ADD_FAILURE marks the test as failed but does not leave the
    // function, so a usable page size still has to be returned.
    ADD_FAILURE() << count << " items never make three pages";
    return 1;
}

// The empty third member leaves the query open, so this matches the request for any page; a test
// that wants to hit one page builds its own match with a "pageIndex" value.
const RouteMatch kAssets{"/client/api/v2/assets", "GET", {}};

} // namespace

TEST_F(ApiClientRequestsTest, EveryRequestSendsItsPathAndQueryKeys)
{
    // Ids come from the generated catalogue and not from literals, so the expected paths and
    // bodies below follow whatever the backend serves.
    const auto version = ownedVersion();
    const std::string versionId = std::to_string(version.id);
    const std::string packageId = std::to_string(version.packages.front().id);
    // The group has to belong to partner 1, as the variants row that uses it asks for that
    // partner.
    const auto group = backend().catalogue().groups(1).front().id;
    using Query = std::map<std::string, std::string>;
    // The call is reduced to "did it succeed", which lets static and member functions with
    // different result types share one table.
    struct Case {
        const char* name;
        std::function<bool()> call;
        std::string method;
        std::string path;
        Query query;
        std::string body;
    };
    // The partners row passes an address with a path and expects that path to be dropped, so only
    // the host part of the address counts. The row with the clamped page passes size 0 and index
    // -3 and expects "1" and "0" to be sent; its missing group, empty filter and empty text must
    // leave their keys out of the query altogether.
    const Case cases[] = {
        {"client details",
         [] { return ApiClient::makeClientAppDetailsRequest(backend().baseUrl(), clientId(), trust()).has_value(); },
         "GET", "/client/api/v3/clientdetails", {{"clientId", clientId()}}, ""},
        {"partners", [] { return ApiClient::getPartners(backend().baseUrl() + "/ignored/path", trust()).has_value(); },
         "GET", "/client/api/v3/partners", {}, ""},
        {"user record",
         [&] { return client->getUserData({"Windows", "10.0.19045", "1.2.3", ""}).has_value(); }, "POST",
         "/client/api/v3/users", {},
         R"({"appHash":"","appVersion":"1.2.3","platform":"Windows","platformVersion":"10.0.19045"})"},
        {"connect state", [&] { return client->getConnectState().has_value(); }, "GET", "/client/api/v2/users/connect",
         {}, ""},
        {"product groups", [&] { return client->getProductGroups(1).has_value(); }, "GET",
         "/client/api/v3/productGroups", {{"partnerId", "1"}}, ""},
        {"variants, every key",
         [&] {
             // The values are given by position: partner, sort, group, filters, text, page size,
             // page index. The two filters are sent as one key, "0,1", and the text is compared
             // after decoding, so its blank appears as a blank.
             return client
                 ->getProductVariants({1, 4, group, {PurchaseFilter::kPurchased, PurchaseFilter::kNotPurchased},
                                       "korvelando pro", 20, 0})
                 .has_value();
         },
         "GET", "/client/api/v3/productvariants",
         {{"partnerId", "1"}, {"pageIndex", "0"}, {"pageSize", "20"}, {"sort", "4"}, {"filter", "0,1"},
          {"textFilter", "korvelando pro"}, {"productGroupId", std::to_string(group)}},
         ""},
        {"variants, clamped page, no filters",
         [&] { return client->getProductVariants({2, 0, std::nullopt, {}, "", 0, -3}).has_value(); }, "GET",
         "/client/api/v3/productvariants", {{"partnerId", "2"}, {"pageIndex", "0"}, {"pageSize", "1"}, {"sort", "0"}},
         ""},
        {"variants, not purchased",
         [&] {
             // A single filter can be given without braces and is sent as "1", with no comma.
             return client->getProductVariants({1, 1, std::nullopt, PurchaseFilter::kNotPurchased, "", 5, 0})
                 .has_value();
         },
         "GET", "/client/api/v3/productvariants",
         {{"partnerId", "1"}, {"pageIndex", "0"}, {"pageSize", "5"}, {"sort", "1"}, {"filter", "1"}}, ""},
        {"versions", [&] { return client->getProductVersions(ids({version.id})).has_value(); }, "POST",
         "/client/api/v3/productvariantversions", {}, "[" + versionId + "]"},
        {"assets", [&] { return client->getAssets({version.id}).has_value(); }, "GET", "/client/api/v2/assets",
         {{"pageIndex", "0"}, {"productVariantVersionId", versionId}}, ""},
        {"packages", [&] { return client->getPackages({version.id}).has_value(); }, "GET", "/client/api/v2/packages",
         {{"pageIndex", "0"}, {"productVariantVersionId", versionId}}, ""},
        {"download endpoint",
         [&] { return client->getPackageDownloadEndpoint(version.packages.front().id).has_value(); }, "GET",
         "/client/api/v2/packages/" + packageId + "/download", {}, ""},
    };
    // All rows use the same signed-in client, and the trace adds the row's name to a failure,
    // which would otherwise show only the shared line in this loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row, so the single request expected below is the one this row made.
        backend().requests().clear();
        EXPECT_TRUE(c.call());
        const auto requests = backend().requests().all();
        // Fatal, because the lines below index the first request. It ends the whole test, so later
        // rows are not run after it fails.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].path, c.path);
        // Compares whole maps: an extra key fails as much as a missing one, while the order of the
        // keys in the address does not matter.
        EXPECT_EQ(queryOf(requests[0]), c.query);
        // Compares the raw text, so the user record is expected with its keys in alphabetical
        // order and without blanks.
        EXPECT_EQ(requests[0].body, c.body);
        // These two calls are static and have no signed-in client behind them, so they must carry
        // no token; the other rows must carry one.
        const bool isStatic = c.path == "/client/api/v3/clientdetails" || c.path == "/client/api/v3/partners";
        EXPECT_EQ(requests[0].header("Authorization").has_value(), !isStatic);
    }
}

TEST_F(ApiClientRequestsTest, AnswersAreReadIntoRecords)
{
    // The expected values are read from the backend's own catalogue, so the test checks the
    // reading of answers and not a particular set of data.
    const auto version = ownedVersion();
    const auto details = ApiClient::makeClientAppDetailsRequest(backend().baseUrl(), clientId(), trust());
    ASSERT_TRUE(details.has_value());
    // The address of the identity service is learnt from this answer, so it has to come through
    // unchanged.
    EXPECT_EQ(details->authBaseUrl, backend().authBaseUrl());

    const auto partners = ApiClient::getPartners(backend().baseUrl(), trust());
    ASSERT_TRUE(partners.has_value());
    EXPECT_EQ(partners->size(), backend().catalogue().partners().size());

    // Asks for the second page of 3, since index 1 differs from the default and shows that the
    // index is really carried. A full second page needs at least 6 variants under partner 2.
    const auto page = client->getProductVariants({2, 4, std::nullopt, {}, "", 3, 1});
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->partnerId, 2);
    EXPECT_EQ(page->pageIndex, 1);
    EXPECT_EQ(page->items.size(), 3u);

    // The second id is one the catalogue does not have. It is missing from the answer without
    // making the call fail, so a caller cannot count on one record for each id asked.
    const auto versions = client->getProductVersions(ids({version.id, version.id + 1000000}));
    ASSERT_TRUE(versions.has_value());
    ASSERT_EQ(versions->size(), 1u);
    EXPECT_EQ(versions->front().id, version.id);

    const auto packages = client->getPackages({version.id});
    ASSERT_TRUE(packages.has_value());
    EXPECT_EQ(packages->size(), version.packages.size());

    const auto endpoint = client->getPackageDownloadEndpoint(version.packages.front().id);
    ASSERT_TRUE(endpoint.has_value());
    // The address in the answer is split in two: the domain keeps scheme and port, as the base
    // address does, and the path starts with the slash. Joined, they give the full address again.
    EXPECT_EQ(endpoint->domain, backend().baseUrl());
    EXPECT_EQ(endpoint->path, "/archives/" + std::to_string(version.packages.front().id) + ".zip");
}

TEST_F(ApiClientRequestsTest, UnusableAnswersGiveTheirFailureKinds)
{
    const auto version = ownedVersion();
    // Each row plants one body on one route and names the text its call must give.
    struct Case {
        const char* name;
        RouteMatch route;
        std::string body;
        std::function<std::string()> call;
        std::string result;
        /** A warning the answer leaves; outside input is never a failed check. */
        std::string warning;
    };
    // Two rows send the same empty first page with opposite results: a version without packages is
    // an invalid answer, a version without assets is a success. The partner rows differ in a
    // similar way: one bad entry costs only that entry, while an object in place of the list
    // refuses the whole answer.
    const Case cases[] = {
        {"client details without authBaseUrl", {"/client/api/v3/clientdetails", "GET", {}},
         R"({"currentVersion":"1.0.0","downloadUrl":"https://x/y"})",
         [] { return outcome(ApiClient::makeClientAppDetailsRequest(backend().baseUrl(), clientId(), trust())); },
         "InvalidResponse", ""},
        {"partner without display name", {"/client/api/v3/partners", "GET", {}},
         R"([{"id":1,"displayName":"A","authAlias":"a","iconThumbnailUrl":"https://x/a.png"},
             {"id":2,"authAlias":"b","iconThumbnailUrl":"https://x/b.png"}])",
         [] {
             // Returns a text of its own when exactly one partner is left, because a plain
             // "success" would not show whether the bad entry was dropped or kept.
             const auto partners = ApiClient::getPartners(backend().baseUrl(), trust());
             return partners && partners->size() == 1 ? "one partner" : outcome(partners);
         },
         "one partner", R"(ApiClient Partners: entry 1 (id 2, alias "b") left out: no "displayName")"},
        {"partners as an object", {"/client/api/v3/partners", "GET", {}}, R"({"id":1})",
         [] { return outcome(ApiClient::getPartners(backend().baseUrl(), trust())); }, "InvalidResponse", ""},
        {"versions without ids", {"/client/api/v3/productvariantversions", "POST", {}},
         R"([{"version":"1.0.0","totalSize":5}])",
         [&] { return outcome(client->getProductVersions(ids({version.id}))); },
         "InvalidResponse", ""},
        {"download address too short", {"/client/api/v2/packages/*/download", "GET", {}},
         R"({"url":"\"\"","size":5,"checksum":"c"})",
         [&] { return outcome(client->getPackageDownloadEndpoint(version.packages.front().id)); }, "BadRequest", ""},
        {"empty first package page", {"/client/api/v2/packages", "GET", {}},
         R"({"items":[],"pageIndex":0,"totalPages":0,"totalCount":0,"hasPreviousPage":false,"hasNextPage":false})",
         [&] { return outcome(client->getPackages({version.id})); }, "InvalidResponse", ""},
        {"empty first asset page", kAssets,
         R"({"items":[],"pageIndex":0,"totalPages":0,"totalCount":0,"hasPreviousPage":false,"hasNextPage":false})",
         [&] { return outcome(client->getAssets({version.id})); }, "success", ""},
        {"connect state not JSON", {"/client/api/v2/users/connect", "GET", {}}, "<html></html>",
         [&] { return outcome(client->getConnectState()); }, "InvalidResponse", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend().faults().clear();
        // The logger collects over the whole test, so without this a warning from an earlier row
        // would be counted again.
        logger.clear();
        // The status is 200 in every row, so a failure can come only from the content of the body.
        backend().faults().setRouteResponse(c.route, CannedResponse{200, c.body, "application/json", {}});
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(logger.count(quarn::debug::kCritical), 0u);
        // An empty text means that the row makes no statement about warnings, not that there must
        // be none.
        if (!c.warning.empty()) {
            EXPECT_EQ(logger.count(quarn::debug::kWarn, c.warning), 1u);
        }
    }
}

// Every partner entry that cannot be used is left out alone, named by its place and whatever
// identifies it, with the first reason it fails; the usable ones keep their order.
TEST_F(ApiClientRequestsTest, UnusablePartnersAreNamedWithWhyTheyAreLeftOut)
{
    using DroppedPartner = ApiClient::DroppedPartner;
    // Longer than the 255 characters that a name is cut to in the description of a dropped entry,
    // see the expected text below.
    const std::string longName(300, 'n');
    // The library turns a braced list into an object only when each element is a pair that starts
    // with a text. The inner lists fit that, the outer one does not and becomes an array. The
    // first and last entries are usable, so the walk must go on after a bad entry, even after one
    // that is no object.
    const json answer{
        {{"id", 1}, {"displayName", "A"}, {"authAlias", "a"}, {"iconThumbnailUrl", "https://x/a.png"}},
        {{"id", 2}, {"displayName", ""}, {"authAlias", "b"}, {"iconThumbnailUrl", "https://x/b.png"}},
        {{"displayName", "C"}, {"authAlias", "c"}, {"iconThumbnailUrl", "https://x/c.png"}},
        {{"id", 0}, {"displayName", "D"}, {"authAlias", "d"}, {"iconThumbnailUrl", "https://x/d.png"}},
        {{"id", 5}, {"displayName", "E"}, {"iconThumbnailUrl", "https://x/e.png"}},
        {{"id", 6}, {"displayName", longName}, {"authAlias", "f"}, {"iconThumbnailUrl", 6}},
        {{"id", "7"}, {"displayName", "G"}, {"authAlias", "g"}, {"iconThumbnailUrl", "https://x/g.png"}},
        "not a partner",
        {{"id", 9}, {"displayName", "I"}, {"authAlias", "i"}, {"iconThumbnailUrl", "https://x/i.png"}},
    };
    backend().faults().setRouteResponse({"/client/api/v3/partners", "GET", {}},
                                        CannedResponse{200, answer.dump(), "application/json", {}});

    // Unlike getPartners, this returns the dropped entries beside the usable ones, so the reasons
    // can be compared as data and not only as log lines.
    const auto list = ApiClient::getPartnerList(backend().baseUrl(), trust());

    ASSERT_TRUE(list.has_value()) << toString(list.error());
    // Hides the helper of the same name for the rest of this test.
    std::vector<std::int64_t> ids;
    for (const auto& partner : list->partners)
        ids.push_back(partner.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 9}));
    const std::string cutName(255, 'n');
    // The number is the entry's place counted from 0, with unusable entries included. The brackets
    // hold only what could be read: entry 1 has an empty name and shows none, entry 6 has its id
    // as a text and shows no id, but entry 3 shows its id 0, which is readable and still refused.
    // Entry 7 has nothing to show, so the brackets are missing as well.
    const std::vector<DroppedPartner> dropped{
        {1, R"(entry 1 (id 2, alias "b"))", R"(an empty "displayName")"},
        {2, R"(entry 2 (name "C", alias "c"))", R"(no "id")"},
        {3, R"(entry 3 (id 0, name "D", alias "d"))", "the id 0"},
        {4, R"(entry 4 (id 5, name "E"))", R"(no "authAlias")"},
        {5, "entry 5 (id 6, name \"" + cutName + "\", alias \"f\")", R"("iconThumbnailUrl" of a type that is not taken)"},
        {6, R"(entry 6 (name "G", alias "g"))", R"("id" of a type that is not taken)"},
        {7, "entry 7", "not an object"},
    };
    EXPECT_EQ(list->dropped, dropped);
    // Each dropped entry must also be logged once, with the same two texts joined, so the wording
    // above is checked in both places.
    for (const auto& entry : dropped)
        EXPECT_EQ(logger.count(quarn::debug::kWarn, "ApiClient Partners: " + entry.entry + " left out: " + entry.reason),
                  1u)
            << entry.entry;
    EXPECT_EQ(logger.count(quarn::debug::kCritical), 0u);
}

// An API answer is read into memory whole: one longer than the ceiling is cut off while it arrives
// and refused as an invalid answer, on the first try (it would only come again).
TEST_F(ApiClientRequestsTest, AnswersOverTheCeilingAreRefusedAsInvalidWithoutRetry)
{
    // Taken from the client's own constant, so the sizes below move with it when the ceiling is
    // changed.
    constexpr std::size_t kCeiling = velk::backend::detail::kMaxApiAnswerBytes;
    const auto version = ownedVersion();
    // Holds the id that the call asks for, so at the permitted size the answer is a usable one.
    const std::string versions = R"([{"id":)" + std::to_string(version.id) + R"(,"version":"1.0.0","totalSize":5}])";
    client->enableKeepAlive(); // the content host's connection is kept: no repetition on it either
    struct Case {
        const char* name;
        RouteMatch route;
        std::string json; ///< an answer the request can use, made longer with trailing blanks
        std::function<std::string()> call;
    };
    // The rows cover a static call, a member GET, a member POST and the identity service, to show
    // that the ceiling holds on each of these ways of asking.
    const Case cases[] = {
        {"partners", {"/client/api/v3/partners", "GET", {}}, "[]",
         [] { return outcome(ApiClient::getPartners(backend().baseUrl(), trust())); }},
        {"a member GET", {"/client/api/v2/users/connect", "GET", {}}, R"({"state":"x"})",
         [&] { return outcome(client->getConnectState()); }},
        {"a member POST", {"/client/api/v3/productvariantversions", "POST", {}}, versions,
         [&] { return outcome(client->getProductVersions(ids({version.id}))); }},
        {"an identity answer", {"/identity/token", "POST", {}},
         R"({"access_token":"a","expires_in":300,"refresh_expires_in":1800,"refresh_token":"r"})",
         [&] {
             // Here the optional holds the error, so an empty one is the success; the shared
             // helper for results does not fit. A new refresh token is issued for every run of the
             // row.
             const auto error = client->refreshTokens({backend().identity().issueTokens().refreshToken, clientId()});
             return error ? std::string(toString(*error)) : "success";
         }},
    };
    // The local backend copies and compresses a canned answer whole before its first byte goes
    // out: at eight times the ceiling that took longer than the client's network timeout under
    // the sanitizers on a busy machine, and the request failed as unanswered.
    const std::pair<std::size_t, std::string> sizes[] = {
        {kCeiling, "success"}, {kCeiling + 1, "InvalidResponse"}, {2 * kCeiling, "InvalidResponse"}};
    for (const auto& c : cases) {
        // The ceiling itself is still accepted and one byte more is refused, which pins the
        // comparison exactly; the double size covers an answer that runs well past the limit.
        for (const auto& [size, result] : sizes) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            backend().faults().clear();
            backend().requests().clear();
            std::string body = c.json;
            // Blanks after a JSON value are allowed, so the padding changes the length and nothing
            // else. The size must not be below the length of the text, as resize would then cut
            // the JSON.
            body.resize(size, ' ');
            backend().faults().setRouteResponse(c.route, CannedResponse{200, std::move(body), "application/json", {}});
            EXPECT_EQ(c.call(), result);
            // Counts arrivals at the server, so a silent second try would show up as 2.
            EXPECT_EQ(backend().requests().matching(c.route).size(), 1u);
        }
    }
}

TEST_F(ApiClientRequestsTest, RequestsThatCannotBeMadeSendNothing)
{
    // Never signs in, so it has no token to send.
    auto signedOut = makeClient();
    // The calls run while the array is being filled, and the loop only compares their texts. The
    // last three use the signed-in client with an empty platform, platform version or app version:
    // these give the same failure as a missing sign-in. An empty app hash is not among them, as it
    // is sent without complaint in the test of paths and query keys.
    const std::string cases[] = {
        outcome(signedOut->getConnectState()),
        outcome(signedOut->getProductGroups(1)),
        outcome(signedOut->getProductVariants({1, 0, std::nullopt, {}, "", 10, 0})),
        outcome(signedOut->getProductVersions(ids({17}))),
        outcome(signedOut->getAssets({17})),
        outcome(signedOut->getPackages({17})),
        outcome(signedOut->getPackageDownloadEndpoint(17)),
        outcome(signedOut->getUserData({"Windows", "10", "1.0.0", "abc"})),
        outcome(client->getUserData({"", "10", "1.0.0", "abc"})),
        outcome(client->getUserData({"Windows", "", "1.0.0", "abc"})),
        outcome(client->getUserData({"Windows", "10", "", "abc"})),
    };
    for (const auto& result : cases)
        EXPECT_EQ(result, "NotAuthenticated");
    // Asking for no versions is the caller's mistake and has a kind of its own, even though the
    // client is signed in.
    EXPECT_EQ(outcome(client->getProductVersions({})), "BadRequest");
    // Covers both clients, because they talk to the same backend and nothing has cleared the log
    // since set-up.
    EXPECT_EQ(backend().requests().size(), 0u);
}

TEST_F(ApiClientRequestsTest, VariantPagesAreCheckedAgainstTheRequest)
{
    // The first two numbers are what the client asks for, the rest is what the server claims in
    // return.
    struct Case {
        const char* name;
        std::int64_t pageIndex, pageSize;
        std::int64_t answeredIndex, totalPages, totalCount;
        bool hasPrevious, hasNext;
        bool accepted;
    };
    // The largest value brings out overflow: the usual rounding up, (count + size - 1) / size,
    // would overflow with a size of 20, and so would index + 1 for the largest index.
    constexpr auto kHuge = std::numeric_limits<std::int64_t>::max();
    // For 45 items in pages of 20 there are 3 pages, with 2 as the last index: there a previous
    // page must be claimed and a next one must not. Past the end and with 0 items a claimed next
    // page is tolerated, but 0 items with a previous page, or with one page in total, are refused.
    // In the row "largest count of 20" the division leaves a remainder, hence the added 1.
    const Case cases[] = {
        {"45 of 20, last page", 2, 20, 2, 3, 45, true, false, true},
        {"45 of 20, last page claims a next", 2, 20, 2, 3, 45, true, true, false},
        {"45 of 20, two pages claimed", 2, 20, 2, 2, 45, true, false, false},
        {"45 of 20, first page", 0, 20, 0, 3, 45, false, true, true},
        {"45 of 20, first page without next", 0, 20, 0, 3, 45, false, false, false},
        {"45 of 20, first page claims a previous", 0, 20, 0, 3, 45, true, true, false},
        {"45 of 20, past the end", 5, 20, 5, 3, 45, true, true, true},
        {"another index answered", 1, 20, 2, 3, 45, true, true, false},
        {"0 items, next", 0, 20, 0, 0, 0, false, true, true},
        {"0 items, no next", 0, 20, 0, 0, 0, false, false, true},
        {"0 items, previous", 0, 20, 0, 0, 0, true, false, false},
        {"0 items, one page claimed", 0, 20, 0, 1, 0, false, false, false},
        {"negative totals", 0, 20, 0, -1, -20, false, false, false},
        {"largest count", 0, 1, 0, kHuge, kHuge, false, true, true},
        {"largest count of 20", 0, 20, 0, kHuge / 20 + 1, kHuge, false, true, true},
        {"largest index", kHuge, 1, kHuge, kHuge, kHuge, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend().faults().clear();
        // The list is empty in every row, even where 45 items are claimed, so the verdict rests on
        // the index, the totals and the two flags alone.
        const json body{{"items", json::array()},        {"pageIndex", c.answeredIndex},
                        {"totalPages", c.totalPages},    {"totalCount", c.totalCount},
                        {"hasPreviousPage", c.hasPrevious}, {"hasNextPage", c.hasNext}};
        backend().faults().setRouteResponse({"/client/api/v3/productvariants", "GET", {}},
                                            CannedResponse{200, body.dump(), "application/json", {}});
        // Size comes before index in this argument, the reverse of their order in the row.
        const auto page = client->getProductVariants({7, 0, std::nullopt, {}, "", c.pageSize, c.pageIndex});
        EXPECT_EQ(outcome(page), c.accepted ? "success" : "InvalidResponse");
        if (page) {
            // The body names no partner, so the number can only have come from the request.
            EXPECT_EQ(page->partnerId, 7);
        }
    }
}

// A page the client cannot read is an unreadable answer, never an empty page: an envelope key that
// is missing or of another JSON type, "items" that is no list of products, or a body that is no
// object. Products the reader leaves out do not make a page unreadable.
TEST_F(ApiClientRequestsTest, VariantPagesThatCannotBeReadAreRefused)
{
    // The smallest page that is accepted. Every refused row but the last differs from it in a
    // single key, so that key is what the refusal is about.
    const json readable{{"items", json::array()}, {"pageIndex", 0},          {"totalPages", 0},
                        {"totalCount", 0},        {"hasPreviousPage", false}, {"hasNextPage", false}};
    // Works on a copy, so the rows do not influence each other. No value means that the key is
    // removed, which is not the same as a key holding a JSON null.
    const auto with = [&](const char* key, std::optional<json> value) {
        json body = readable;
        if (value)
            body[key] = *value;
        else
            body.erase(key);
        return body;
    };
    struct Case {
        const char* name;
        json body;
        bool accepted;
    };
    // An empty object in place of the list is accepted, and so is a list whose two entries are
    // both unusable; a text there is not. The numbers are not converted: "0" as a text and false
    // are refused where 0 is expected, and 0 is refused where a flag is expected.
    const std::vector<Case> cases{
        {"readable", readable, true},
        {"items as an object", with("items", json::object()), true},
        {"items whose products cannot be read", with("items", json::array({json::object(), 17})), true},
        {"items as a text", with("items", "none"), false},
        {"no items", with("items", std::nullopt), false},
        {"index as a text", with("pageIndex", "0"), false},
        {"total pages as a boolean", with("totalPages", false), false},
        {"total count as a text", with("totalCount", "0"), false},
        {"no previous-page flag", with("hasPreviousPage", std::nullopt), false},
        {"next-page flag as a number", with("hasNextPage", 0), false},
        {"a list", json::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend().faults().clear();
        backend().faults().setRouteResponse({"/client/api/v3/productvariants", "GET", {}},
                                            CannedResponse{200, c.body.dump(), "application/json", {}});
        const auto page = client->getProductVariants({7, 0, std::nullopt, {}, "", 20, 0});
        EXPECT_EQ(outcome(page), c.accepted ? "success" : "InvalidResponse");
    }

    // The catalogue's own page with its numbers sent as texts.
    backend().faults().clear();
    // The final 1 limits the defect to one page, so the second of the two equal requests below
    // gets a proper page. That shows the refusal came from the defect and leaves nothing behind in
    // the client.
    backend().faults().spoilProductPages(velk::localbackend::ProductPageDefect::kNumbersAsTexts, {}, 1);
    EXPECT_EQ(outcome(client->getProductVariants({1, 0, std::nullopt, {}, "", 20, 0})), "InvalidResponse");
    EXPECT_EQ(outcome(client->getProductVariants({1, 0, std::nullopt, {}, "", 20, 0})), "success");
}

TEST_F(ApiClientRequestsTest, AssetListingWalksEveryPageOnOneConnection)
{
    // At least 5 assets, since 4 cannot be split into exactly three pages.
    const auto version = ownedVersion(5);
    backend().setListingPageSize(threePageSize(version.assets.size()));

    const auto assets = client->getAssets({version.id});
    ASSERT_TRUE(assets.has_value());
    // Fatal, so that the comparison by index below cannot run past the end of either list.
    ASSERT_EQ(assets->size(), version.assets.size());
    // Compares place by place: the pages have to be joined in the order of their index.
    for (std::size_t i = 0; i < assets->size(); ++i)
        EXPECT_EQ((*assets)[i].path, version.assets[i].path);

    const auto requests = requestsTo(kAssets.pathPattern);
    // Three requests for three pages, so the walk ends on the last page's answer without asking
    // for an empty fourth.
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].queryValue("pageIndex"), std::to_string(i));
        // The test never turns keep-alive on, so it is the listing itself that holds on to the
        // connection.
        EXPECT_EQ(requests[i].connectionId, requests[0].connectionId);
    }
}

// The listings leave the connection kept alive. A server closes a connection that stays idle
// longer than its keep-alive time, and the request that reuses it fails reading: it goes once
// more, on a new connection.
TEST(ApiClientKeepAliveTest, ARequestOnAConnectionTheServerClosedMeanwhileGoesOnANewOne)
{
    // Needs a backend of its own: the shared one keeps idle connections for 10 minutes so that
    // they do not close during a test, and here the closing is the point.
    velk::localbackend::LocalBackendOptions options;
    options.catalogue.productCount = 4;
    options.serverThreads = 4;
    // Short enough to wait for, and well below the 10 seconds that the waits further down allow.
    options.keepAliveTimeout = std::chrono::seconds(1);
    auto started = velk::localbackend::LocalBackend::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().detail;
    // Refers into the started backend, which is declared before the client and so outlives it.
    auto& backend = **started;
    ApiClient client(backend.authBaseUrl(), backend.baseUrl(), TlsTrust{backend.caFile()});
    const auto& identity = backend.identity().options();
    // The fixture's sign-in helper works on the shared backend, so the same steps are made here by
    // hand: new verifier, code for its challenge, then the exchange of both.
    const auto verifier = velk::localbackend::randomToken();
    const auto code = backend.identity().authorize(
        {identity.clientId, identity.redirectUri, velk::localbackend::pkceChallenge(verifier), "S256"});
    ASSERT_TRUE(code.has_value());
    ASSERT_FALSE(client.authenticate({*code, identity.clientId, identity.redirectUri, verifier}).has_value());
    const auto version = backend.catalogue().findVersion(backend.catalogue().product(0).versions.front().id);
    ASSERT_TRUE(version.has_value());
    // Drops the sign-in traffic, so the first recorded request is the listing.
    backend.requests().clear();

    ASSERT_TRUE(client.getAssets({version->id}).has_value());
    const auto first = backend.requests().all();
    ASSERT_EQ(first.size(), 1u);
    // Waits for the server to report the closing and not for a fixed time; asking again too early
    // would simply reuse the open connection and prove nothing.
    ASSERT_TRUE(backend.waitUntilConnectionClosed(first[0].connectionId, std::chrono::seconds(10)));

    const auto assets = client.getAssets({version->id});
    ASSERT_TRUE(assets.has_value()) << toString(assets.error());
    EXPECT_EQ(assets->size(), version->assets.size());
    auto requests = backend.requests().all();
    // Two and not three: the attempt on the closed connection never reached the server as a
    // request, so only the repeated one is recorded.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].connectionId, requests[0].connectionId);

    // Content downloads keep their connections in a cache for as long as the caller holds it.
    std::unique_ptr<velk::backend::ContentClientCache> cache;
    // Stays -1 when no product has a thumbnail; the loop ends at the first one found, and the
    // check after it stops the test if there was none.
    std::int64_t withThumbnail = -1;
    for (std::uint32_t index = 0; index < backend.catalogue().productCount() && withThumbnail < 0; ++index) {
        if (backend.catalogue().product(index).hasThumbnail)
            withThumbnail = backend.catalogue().product(index).variantId;
    }
    ASSERT_GE(withThumbnail, 0);
    const std::string thumbnail
        = backend.baseUrl() + "/content/products/" + std::to_string(withThumbnail) + "/thumbnail.png";
    backend.requests().clear();
    // The cache is still empty here, and the same variable is passed again after the connection
    // has been closed, so the second download starts from a kept connection that is dead.
    ASSERT_TRUE(ApiClient::downloadContent(thumbnail, cache, TlsTrust{backend.caFile()}).has_value());
    requests = backend.requests().all();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(backend.waitUntilConnectionClosed(requests[0].connectionId, std::chrono::seconds(10)));
    EXPECT_TRUE(ApiClient::downloadContent(thumbnail, cache, TlsTrust{backend.caFile()}).has_value());
    EXPECT_EQ(backend.requests().all().size(), 2u);
}

// A request is given up once no answer came within the client's network time-out: the default
// one, or the one it was made with. A time-out longer than the default outlasts an answer that the
// default would have given up on.
TEST_F(ApiClientRequestsTest, ARequestWaitsForItsAnswerAsLongAsTheClientsNetworkTimeOut)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::chrono::milliseconds networkTimeout;
        std::chrono::milliseconds answerDelay;
        const char* outcome;
    };
    // In the first two rows the answer comes later than the client is willing to wait, so they
    // last as long as the time-out and not as long as the delay. The third waits one second more
    // than the default and succeeds, which shows that the value given replaces the default. The
    // test therefore runs for at least twice the default time-out.
    const Case cases[] = {
        {"a short time-out", 200ms, 5s, "NoResponse"},
        {"the default time-out", velk::backend::kNetworkTimeout, 10min, "NoResponse"},
        {"a long time-out", 10min, velk::backend::kNetworkTimeout + 1s, "success"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto timed = makeClient(c.networkTimeout);
        // The sign-in uses the same time-out, so in the first row it has to be answered within 200
        // ms. It also empties the request log for the count below.
        signIn(*timed);
        // The delay applies to one request only, so it is used up by its own row and need not be
        // cleared before the next.
        backend().faults().setRouteDelay({"/client/api/v3/productvariants", "GET", {}}, c.answerDelay, 1);
        EXPECT_EQ(outcome(timed->getProductVariants({1, 0, std::nullopt, {}, "", 10, 0})), c.outcome);
        // A request that ran out of time is not sent a second time.
        EXPECT_EQ(requestsTo("/client/api/v3/productvariants").size(), 1u);
    }
}

TEST_F(ApiClientRequestsTest, AFailedPageFailsTheWholeListing)
{
    // Five or more assets are needed for three pages, which leaves a middle and a last page to
    // fail.
    const auto version = ownedVersion(5);
    backend().setListingPageSize(threePageSize(version.assets.size()));
    for (const char* failingPage : {"1", "2"}) {
        SCOPED_TRACE(failingPage);
        backend().faults().clear();
        backend().requests().clear();
        logger.clear();
        // The match includes the page index, so the earlier pages are answered normally and only
        // the chosen one fails.
        backend().faults().setRouteStatus({kAssets.pathPattern, "GET", {{"pageIndex", failingPage}}}, 500);

        // The pages already read are discarded: the caller gets the failure and no partial list.
        EXPECT_EQ(outcome(client->getAssets({version.id})), "ServerError");
        // An error status comes from the server and must not be logged as a failed check; it
        // leaves the single warning counted next.
        EXPECT_EQ(failedChecks("false"), 0u);
        EXPECT_EQ(logger.count(quarn::debug::kWarn, "Unexpected response status 500"), 1u);
        // Page indexes start at 0, so a failure on page 1 is the second request and one on page 2
        // the third. Nothing after the failing page is asked for, and the page is not retried.
        EXPECT_EQ(requestsTo(kAssets.pathPattern).size(), std::stoul(failingPage) + 1);
    }
}

TEST_F(ApiClientRequestsTest, EndlessPagingIsStopped)
{
    const auto version = ownedVersion(5);
    const std::int64_t pageSize = threePageSize(version.assets.size());
    backend().setListingPageSize(pageSize);

    // Every page claims a next one: the walk stops at the first page's total.
    backend().faults().setEndlessPaging(true);
    // The third page is the last by the total, yet it claims another. The result is a failure and
    // not the three pages read, because the answer contradicts itself.
    EXPECT_EQ(outcome(client->getAssets({version.id})), "InvalidResponse");
    EXPECT_EQ(requestsTo(kAssets.pathPattern).size(), 3u);

    // An empty page that claims a next one stops the walk at once.
    backend().faults().clear();
    backend().requests().clear();
    backend().faults().setRouteResponse(
        kAssets, CannedResponse{200, R"({"items":[],"pageIndex":0,"totalPages":1000,"totalCount":50000,)"
                                     R"("hasPreviousPage":false,"hasNextPage":true})",
                                  "application/json", {}});
    EXPECT_EQ(outcome(client->getAssets({version.id})), "InvalidResponse");
    // The canned page promises 1000 pages, so trusting the total alone would lead to many more
    // requests.
    EXPECT_EQ(requestsTo(kAssets.pathPattern).size(), 1u);
}

TEST_F(ApiClientRequestsTest, StatusesMapToFailureKinds)
{
    // The expected result and the number of warnings are separate, as the same kind of failure can
    // come with or without one.
    struct Case {
        int status;
        std::string body;
        std::string result;
        /** Statuses the client does not expect are the server's refusal: a warning each. */
        std::size_t warnings;
    };
    // BadRequest stands for 400 without a warning, but also for 404 and 201 with one: a 201 is not
    // taken as a success although it is in the 2xx range. The 204 passes as a status and fails
    // only because there is no JSON to read.
    const Case cases[] = {
        {204, "", "InvalidResponse", 0}, // a success, but no JSON
        {301, "", "Redirect", 0},        {302, "", "Redirect", 0},      {400, "{}", "BadRequest", 0},
        {401, "{}", "Unauthorized", 0},  {403, "{}", "Unauthorized", 0}, {404, "{}", "BadRequest", 1},
        {500, "{}", "ServerError", 1},   {503, "{}", "ServerError", 1},  {599, "{}", "ServerError", 1},
        {201, "{}", "BadRequest", 1},
    };
    const RouteMatch route{"/client/api/v3/clientdetails", "GET", {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        backend().faults().clear();
        backend().requests().clear();
        logger.clear();
        // Every row carries a Location header that points at the backend, so a client that
        // followed redirects would leave a second request in the log.
        backend().faults().setRouteResponse(
            route, CannedResponse{c.status, c.body, "application/json", {{"Location", backend().baseUrl() + "/x"}}});
        EXPECT_EQ(outcome(ApiClient::makeClientAppDetailsRequest(backend().baseUrl(), clientId(), trust())), c.result);
        EXPECT_EQ(logger.count(quarn::debug::kCritical), 0u);
        EXPECT_EQ(logger.count(quarn::debug::kWarn, "Unexpected response status"), c.warnings);
        EXPECT_EQ(backend().requests().size(), 1u); // redirects are not followed
        // The level follows the status and not the final result: 204 is logged as information
        // although the call fails on its empty body, and the other rows are logged as errors. The
        // text ends at "clientId=" so that it does not depend on the id.
        EXPECT_EQ(logger.count(c.status < 300 && c.status != 201 ? quarn::debug::kInfo : quarn::debug::kError,
                               "ApiClient GET Response\n\tURL: localhost/client/api/v3/clientdetails?clientId="),
                  1u);
    }
}

TEST_F(ApiClientRequestsTest, OutcomeLinesShowTheQueryAndTheLibraryError)
{
    // An error status makes the response line appear at error level, while the request line,
    // written before the answer is known, stays at information level.
    backend().faults().setRouteStatus({"/client/api/v3/productvariants", "GET", {}}, 500);
    EXPECT_EQ(outcome(client->getProductVariants({3, 2, std::nullopt, {}, "a b&c", 10, 0})), "ServerError");
    // The logged address leaves out scheme and port. The query keys are in alphabetical order,
    // with the blank as %20 and the ampersand as %26, so the text filter cannot be mistaken for
    // another key.
    EXPECT_EQ(logger.count(quarn::debug::kInfo, "ApiClient GET Request\n\tURL: localhost/client/api/v3/productvariants?"
                                                "pageIndex=0&pageSize=10&partnerId=3&sort=2&textFilter=a%20b%26c"),
              1u);
    // The compared text stops before the elapsed time, which differs from run to run.
    EXPECT_EQ(logger.count(quarn::debug::kError,
                           "ApiClient GET Response\n\tURL: localhost/client/api/v3/productvariants?pageIndex=0&"
                           "pageSize=10&partnerId=3&sort=2&textFilter=a%20b%26c\n\tStatus: 500\n\tElapsed Seconds: "),
              1u);

    // Without any response the line names the library's error.
    EXPECT_EQ(outcome(ApiClient::getPartners("https://localhost:1", trust())), "NoResponse");
    // Nothing is expected to listen on port 1, so the connection fails before any status exists
    // and the line has no "Status" part.
    EXPECT_EQ(logger.count(quarn::debug::kError,
                           "ApiClient GET None Response\n\tURL: localhost/client/api/v3/partners\n\tElapsed Seconds: "),
              1u);
    // Only the beginning of the library's message is compared, so the test does not depend on
    // which connection error is reported.
    EXPECT_TRUE(logger.contains("\n\tError: Connection"));
}

TEST_F(ApiClientRequestsTest, KeepAliveIsClosedWithALastRequest)
{
    const RouteMatch connect{"/client/api/v2/users/connect", "GET", {}};

    // Off already: nothing to do.
    EXPECT_TRUE(client->disableKeepAlive(true));

    // On, but no connection made yet: the switch goes off without a request.
    auto fresh = makeClient();
    // Signs in before keep-alive is turned on, so that no connection is being kept at the moment
    // it is turned off again.
    signIn(*fresh);
    fresh->enableKeepAlive();
    EXPECT_TRUE(fresh->disableKeepAlive(true));
    ASSERT_TRUE(fresh->getConnectState().has_value());
    ASSERT_TRUE(fresh->getConnectState().has_value());
    auto requests = backend().requests().all();
    ASSERT_EQ(requests.size(), 2u);
    // Two connections for two requests show that the switch really went off; had it stayed on,
    // they would have shared one.
    EXPECT_NE(requests[0].connectionId, requests[1].connectionId);

    // On with a connection: requests share it and the closing request ends it, without token.
    backend().requests().clear();
    // This client was signed in during set-up, and its log has just been cleared, so the four
    // requests counted below are the two calls, the closing request and the call after it.
    client->enableKeepAlive();
    ASSERT_TRUE(client->getConnectState().has_value());
    ASSERT_TRUE(client->getConnectState().has_value());
    EXPECT_TRUE(client->disableKeepAlive(true));
    ASSERT_TRUE(client->getConnectState().has_value());
    requests = backend().requests().all();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].connectionId, requests[0].connectionId);
    // The closing request has to travel on the kept connection itself, since on a new one it would
    // leave the old one open.
    EXPECT_EQ(requests[2].connectionId, requests[0].connectionId);
    EXPECT_EQ(requests[2].path, "/client/api/v3/clientdetails");
    EXPECT_TRUE(requests[2].query.empty());
    EXPECT_FALSE(requests[2].header("Authorization").has_value());
    // This header asks the server to end the connection after its answer, which is the purpose of
    // the request; its route and content are of no interest.
    EXPECT_EQ(requests[2].header("Connection"), "close");
    // The call after the closing request opens a connection of its own.
    EXPECT_NE(requests[3].connectionId, requests[0].connectionId);
    EXPECT_TRUE(logger.contains("ApiClient Disable Keep Connection Alive"));
}

TEST(ApiClientKeepAlive, ClosingRequestWithoutAnswerReportsFalse)
{
    // Starts its own backend because the test stops it, and the shared one still has to serve the
    // other tests.
    auto started = velk::localbackend::LocalBackend::start({});
    ASSERT_TRUE(started.has_value()) << started.error().detail;
    auto& backend = **started;
    ApiClient client(backend.authBaseUrl(), backend.baseUrl(), TlsTrust{backend.caFile()});
    // Signs in with an issued refresh token and no authorisation code. The id has to be one that
    // the backend accepts with its default options.
    ASSERT_FALSE(client.refreshTokens({backend.identity().issueTokens().refreshToken, "tovlin-desktop"}));
    client.enableKeepAlive();
    // Opens the connection that is to be closed. Without it, turning keep-alive off would send
    // nothing and report true even with the server gone.
    ASSERT_TRUE(client.getConnectState().has_value());

    backend.stop();
    // The closing request gets no answer, so the result is false, but keep-alive is off all the
    // same: the second call finds nothing to do and reports true.
    EXPECT_FALSE(client.disableKeepAlive(true));
    EXPECT_TRUE(client.disableKeepAlive(true)); // off now
}
