#include "model/details/service/ServiceHarness.h"

#include "debug/Log.h"
#include "support/JuceEnvironment.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tovlin::test {
namespace {

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using velk::localbackend::RouteMatch;
using velk::model::DryRun;
using velk::model::PartnerId;
using velk::model::details::service::CoreServiceTestAccess;
using SetPartnerError = velk::model::ProductsService::SetPartnerError;

const RouteMatch kUserRoute{"/client/api/v3/users", "POST", {}};
const RouteMatch kPartnersRoute{"/client/api/v3/partners", "GET", {}};
const RouteMatch kVariantsRoute{"/client/api/v3/productvariants", "GET", {}};

/** A user record listing accounts at these partners only. */
velk::localbackend::CannedResponse userRecordWith(const std::vector<std::int64_t>& partners)
{
    nlohmann::json accounts = nlohmann::json::array();
    for (const auto id : partners)
        accounts.push_back({{"partnerId", id}, {"email", "user@" + std::to_string(id) + ".example"}, {"username", "u"}});
    return {200, nlohmann::json{{"authUserId", "user"}, {"partners", accounts}}.dump(), "application/json", {}};
}

/** The catalogue pages of the searches, in order: without a status filter they carry no
    purchase filter, which the owned products' pages always do. */
std::vector<velk::localbackend::RecordedRequest> searchPages(ServiceHarness& harness)
{
    auto pages = harness.backend().requests().matching(kVariantsRoute);
    std::erase_if(pages, [](const auto& request) { return request.queryValue("filter").has_value(); });
    return pages;
}

/** The partner ids the catalogue's search pages were asked for, in order. */
std::vector<std::string> searchedPartners(ServiceHarness& harness)
{
    std::vector<std::string> partners;
    for (const auto& request : searchPages(harness))
        partners.push_back(request.queryValue("partnerId").value_or(""));
    return partners;
}

struct InitialTargetCase {
    const char* name;
    std::optional<std::int64_t> storedSelection;
    std::optional<std::string> signInHint;
    std::vector<std::int64_t> accounts;
    std::int64_t expected;
};

// The fixture's partners: 1 "korvelando", 2 "northwind", 3 "bluefield".
TEST(CoreServicePartnersTest, TheFirstTargetPartnerOfASignIn)
{
    const std::vector<InitialTargetCase> cases{
        {"stored selection with an account", 3, std::nullopt, {2, 3}, 3},
        {"stored selection without an account gives way to the hint", 1, "bluefield", {2}, 3},
        {"the hint counts without an account", std::nullopt, "bluefield", {1}, 3},
        {"an unknown hint: the first partner with an account", std::nullopt, "nobody", {2, 3}, 2},
        {"stored selection without an account, no hint", 1, std::nullopt, {2}, 2},
        {"no account at all: the first partner", 2, std::nullopt, {}, 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarnessOptions options;
        if (testCase.storedSelection)
            options.storedSettings.emplace_back("selected_partner_id", std::to_string(*testCase.storedSelection));
        ServiceHarness harness(std::move(options));
        harness.backend().faults().setRouteResponse(kUserRoute, userRecordWith(testCase.accounts));
        harness.service().initialize();
        ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
        ASSERT_TRUE(harness.signInWithCode(testCase.signInHint).has_value());
        ASSERT_TRUE(harness.waitForEvent("ProductServiceStarted"));

        EXPECT_EQ(harness.service().getTargetPartnerId(), PartnerId{testCase.expected});
        EXPECT_EQ(harness.storedSetting("selected_partner_id"), std::to_string(testCase.expected));
    }
}

// A partners answer that leaves out the partner of the stored selection (its entry spoilt) starts
// with another partner for now, but the stored selection stays the user's choice: the settings
// file keeps it, the partner becomes the target again when it joins, and the next start chooses
// it. The fixture's partners: 1 "korvelando", 2 "northwind" (both with an account of the user).
TEST(CoreServicePartnersTest, ASpoiltPartnersAnswerKeepsTheUsersSelection)
{
    using velk::localbackend::PartnerDefect;
    auto options = withStoredSignIn();
    options.storedSettings.emplace_back("selected_partner_id", "2");
    ServiceHarness harness(options);
    harness.backend().faults().spoilPartner(2, PartnerDefect::kNoId, 1);
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("ProductServiceStarted"));
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.service().getTargetPartnerId(), PartnerId{1});
    EXPECT_EQ(harness.storedSetting("selected_partner_id"), "2");

    // The partner joins: it is the target again.
    CoreServiceTestAccess::askForPartnersAgain(harness.core());
    ASSERT_TRUE(harness.waitFor([&] { return harness.service().getTargetPartnerId() == PartnerId{2}; }));
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.storedSetting("selected_partner_id"), "2");
    EXPECT_EQ(harness.events().count("ProductServiceStarted"), 1u);

    // A start whose answer is whole chooses the stored selection.
    harness.service().retryInitialize();
    ASSERT_TRUE(harness.waitForEvent("ProductServiceStarted", 2));
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.service().getTargetPartnerId(), PartnerId{2});
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST(CoreServicePartnersTest, SelectingTheTargetPartner)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    ASSERT_EQ(service.getTargetPartnerId(), PartnerId{1});
    harness.events().clear();

    // The current target, unknown partners and dry runs change nothing.
    EXPECT_EQ(service.setTargetPartnerId(PartnerId{1}, DryRun::kNo), std::nullopt);
    EXPECT_EQ(service.setTargetPartnerId(PartnerId{1}, DryRun::kYes), std::nullopt);
    EXPECT_EQ(service.setTargetPartnerId(PartnerId{9}, DryRun::kYes), SetPartnerError::kPartnerNotFound);
    EXPECT_EQ(service.setTargetPartnerId(PartnerId{9}, DryRun::kNo), SetPartnerError::kPartnerNotFound);
    EXPECT_EQ(service.setTargetPartnerId(PartnerId{2}, DryRun::kYes), std::nullopt);
    EXPECT_EQ(service.setTargetPartnerId(PartnerId{3}, DryRun::kYes), SetPartnerError::kPartnerNotConnected);
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().names(), IsEmpty());
    EXPECT_EQ(service.getTargetPartnerId(), PartnerId{1});

    // A real run selects a partner without an account too, and starts its catalogue.
    EXPECT_EQ(service.setTargetPartnerId(PartnerId{3}, DryRun::kNo), std::nullopt);
    ASSERT_TRUE(harness.waitForEvent("IsFetchingProductsNewSearch", 2));
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(service.getTargetPartnerId(), PartnerId{3});
    EXPECT_EQ(harness.storedSetting("selected_partner_id"), "3");
    EXPECT_EQ(harness.events().count("TargetPartnerChanged"), 1u);
    EXPECT_EQ(harness.events().count("ProductServiceStarted"), 0u);
    const auto events = harness.events().names();
    EXPECT_LT(std::find(events.begin(), events.end(), "AvailablePartnersChanged"),
              std::find(events.begin(), events.end(), "TargetPartnerChanged"));
    EXPECT_THAT(searchedPartners(harness), ElementsAre("1", "3"));
    // The new partner's first page in the default order (newest first), with its groups.
    const auto page = searchPages(harness).back();
    EXPECT_THAT(page.query, UnorderedElementsAre(std::pair{"partnerId", "3"}, std::pair{"pageIndex", "0"},
                                                 std::pair{"pageSize", "128"}, std::pair{"sort", "0"}));
    EXPECT_EQ(harness.backend().requests().matching({"/client/api/v3/productGroups", "GET", {{"partnerId", "3"}}}).size(),
              1u);
    EXPECT_EQ(service.getTargetPartnerUserAccount(), std::nullopt);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// A search whose backend client has lost its tokens fails, rather than staying under way.
TEST(CoreServicePartnersTest, ASearchWithoutTokensFails)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    harness.events().clear();
    {
        TaskThreadBlocker blocker(harness.core());
        CoreServiceTestAccess::apiClient(harness.core())->logout();
        EXPECT_EQ(harness.service().setTargetPartnerId(PartnerId{2}, DryRun::kNo), std::nullopt);
    }
    ASSERT_TRUE(harness.waitForEvent("ProductsRequestFailed"));
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.events().count("IsFetchingProductsNewSearch"), 2u);
    EXPECT_FALSE(harness.service().isFetchingFromServer());
    EXPECT_THAT(searchedPartners(harness), ElementsAre("1"));
}

TEST(CoreServicePartnersTest, ARedirectFromAPartnerSelectsIt)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    harness.events().clear();

    // The connection begun here: its state comes back with the redirect.
    harness.service().refreshPartnerConnectInfo(PartnerId{2});
    ASSERT_TRUE(harness.waitForEvent("PartnerAttemptConnect"));
    const auto state = harness.service().getPartnerConnectAttempt().value().state;
    harness.events().clear();

    harness.service().redirectFromPartner("nobody", state);
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().names(), IsEmpty());

    harness.service().refreshPartnerConnectInfo(PartnerId{2});
    ASSERT_TRUE(harness.waitForEvent("PartnerAttemptConnect"));
    harness.service().redirectFromPartner("northwind", harness.service().getPartnerConnectAttempt().value().state);
    ASSERT_TRUE(harness.waitForEvent("UserAccountsChanged"));
    ASSERT_TRUE(harness.settle());
    EXPECT_EQ(harness.service().getTargetPartnerId(), PartnerId{2});
    EXPECT_EQ(harness.events().count("RedirectFromPartner"), 1u);
    EXPECT_EQ(harness.events().count("ProductServiceStarted"), 0u);
    EXPECT_EQ(harness.backend().requests().matching(kUserRoute).size(), 2u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

enum class RefreshEnd { kPageApplied, kPageFailed, kStartOver };

struct PendingTargetCase {
    const char* name;
    RefreshEnd end;
    std::int64_t finalTarget;
};

// The first user record starts a full refresh of the catalogue. A target change requested
// meanwhile waits for the refresh's first page, or its failure; the latest request wins, and a
// start-over drops it.
TEST(CoreServicePartnersTest, ATargetChangeDuringAFullRefreshFollowsItsFirstPage)
{
    const std::vector<PendingTargetCase> cases{
        {"first page applied", RefreshEnd::kPageApplied, 2},
        {"first page failed", RefreshEnd::kPageFailed, 2},
        {"start-over", RefreshEnd::kStartOver, 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness(withStoredSignIn());
        if (testCase.end == RefreshEnd::kPageFailed)
            harness.backend().faults().setRouteStatus(kVariantsRoute, 500, 1);
        // The first record registers the user id just before it chooses the target partner: hold
        // the task thread from then on, so that the refresh's first page waits.
        std::optional<TaskThreadBlocker> blocker;
        harness.setUserIdHook([&](std::string_view id) {
            if (!id.empty() && !blocker)
                blocker.emplace(harness.core());
        });
        harness.service().initialize();
        ASSERT_TRUE(harness.waitForEvent("ProductServiceStarted"));
        ASSERT_TRUE(harness.core().isRefreshingAllProducts());

        auto& service = harness.service();
        EXPECT_EQ(service.setTargetPartnerId(PartnerId{3}, DryRun::kNo), std::nullopt);
        EXPECT_EQ(service.setTargetPartnerId(PartnerId{2}, DryRun::kNo), std::nullopt);
        EXPECT_EQ(service.getTargetPartnerId(), PartnerId{1});
        if (testCase.end == RefreshEnd::kStartOver)
            service.retryInitialize();
        blocker->release();

        ASSERT_TRUE(harness.waitFor([&] {
            return testCase.end == RefreshEnd::kStartOver ? harness.events().count("ProductServiceStarted") == 2
                                                          : harness.events().count("TargetPartnerChanged") == 2;
        }));
        ASSERT_TRUE(harness.waitFor([&] { return !harness.core().isFetchingFromServer(); }));
        ASSERT_TRUE(harness.settle());
        blocker.reset();

        EXPECT_EQ(service.getTargetPartnerId(), PartnerId{testCase.finalTarget});
        EXPECT_EQ(harness.storedSetting("selected_partner_id"), std::to_string(testCase.finalTarget));
        const auto searched = searchedPartners(harness);
        EXPECT_EQ(std::count(searched.begin(), searched.end(), "3"), 0);
        EXPECT_EQ(std::count(searched.begin(), searched.end(), "2"), testCase.finalTarget == 2 ? 1 : 0);
        EXPECT_EQ(harness.events().count("ProductsRequestFailed"), testCase.end == RefreshEnd::kPageFailed ? 1u : 0u);
    }
}

/** Sets a file's last write time that many hours back. */
void ageFile(const fs::path& file, int hours)
{
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hours));
}

std::size_t imageRequests(ServiceHarness& harness, const std::string& path)
{
    return harness.backend().requests().matching({path, "GET", {}}).size();
}

TEST(CoreServicePartnersTest, ThumbnailsAreCachedForAWeek)
{
    ServiceHarness harness;
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("AvailablePartnersChanged"));
    CoreServiceTestAccess::waitForJobQueue(harness.core());

    // Partners 1 and 3 have a wide logo.
    const auto folder = harness.saveDirectory() / "partner_thumbnails";
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, UnorderedElementsAre("korvelando_icon.png", "korvelando_horizontal_icon.png",
                                            "northwind_icon.png", "bluefield_icon.png",
                                            "bluefield_horizontal_icon.png"));
    EXPECT_EQ(harness.registeredFiles().size(), 5u);

    // Younger than 168 hours: used as they are. Older, or empty: fetched again.
    ageFile(folder / "korvelando_icon.png", 167);
    ageFile(folder / "bluefield_horizontal_icon.png", 169);
    std::ofstream(folder / "northwind_icon.png", std::ios::trunc).close();
    harness.service().retryInitialize();
    ASSERT_TRUE(harness.waitForEvent("AvailablePartnersChanged", 2));
    CoreServiceTestAccess::waitForJobQueue(harness.core());

    EXPECT_EQ(imageRequests(harness, "/content/partners/1/icon.png"), 1u);
    EXPECT_EQ(imageRequests(harness, "/content/partners/1/wide.png"), 1u);
    EXPECT_EQ(imageRequests(harness, "/content/partners/2/icon.png"), 2u);
    // A partner whose cache is not usable is fetched whole.
    EXPECT_EQ(imageRequests(harness, "/content/partners/3/icon.png"), 2u);
    EXPECT_EQ(imageRequests(harness, "/content/partners/3/wide.png"), 2u);
    EXPECT_GT(fs::file_size(folder / "northwind_icon.png"), 0u);
    EXPECT_GT(fs::last_write_time(folder / "bluefield_horizontal_icon.png"),
              fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Cached or downloaded, every image reaches the user interface (bluefield's icon twice: its
    // usable file first, then the download of the whole partner).
    EXPECT_EQ(harness.registeredFiles().size(), 11u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST(CoreServicePartnersTest, PartnerNamesFromTheBackendStayInsideTheirFolders)
{
    ServiceHarness harness;
    const std::string images = harness.backend().baseUrl() + "/content/partners/";
    const nlohmann::json partners{
        {{"id", 1}, {"displayName", ".."}, {"authAlias", ".."}, {"iconThumbnailUrl", images + "1/icon.png"}},
        {{"id", 2}, {"displayName", "../Escape"}, {"authAlias", "../up"},
         {"iconThumbnailUrl", images + "2/icon.png"}, {"horizontalThumbnailUrl", images + "2/icon.png"}},
        {{"id", 3}, {"displayName", "Third"}, {"authAlias", "third"}, {"iconThumbnailUrl", images + "3/icon.png"},
         {"horizontalThumbnailUrl", images + "3/wide.png"}},
    };
    harness.backend().faults().setRouteResponse(kPartnersRoute, {200, partners.dump(), "application/json", {}});
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("AvailablePartnersChanged"));
    CoreServiceTestAccess::waitForJobQueue(harness.core());

    // A refused alias caches nothing (its image is still registered); the wide logo that is the
    // icon is cached once, as the icon.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(harness.saveDirectory()))
        files.push_back(fs::relative(entry.path(), harness.saveDirectory()).string());
    EXPECT_THAT(files, UnorderedElementsAre("partner_thumbnails", "partner_thumbnails/..up_icon.png",
                                            "partner_thumbnails/third_icon.png",
                                            "partner_thumbnails/third_horizontal_icon.png"));
    EXPECT_FALSE(fs::exists(harness.directory() / "up_icon.png"));
    EXPECT_THAT(harness.registeredFiles(), UnorderedElementsAre(images + "1/icon.png", images + "2/icon.png",
                                                                images + "3/icon.png", images + "3/wide.png"));

    // A refused display name gives the partner's id as its default folder name.
    const auto parent = harness.directory() / "content";
    const auto& locations = harness.service().getContentLocations();
    ASSERT_EQ(locations.size(), 3u);
    EXPECT_EQ(locations.at(PartnerId{1}).location, (parent / "partner_1").string());
    EXPECT_EQ(locations.at(PartnerId{2}).location, (parent / "..Escape").string());
    EXPECT_EQ(locations.at(PartnerId{3}).location, (parent / "Third").string());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

/** The ids of the available partners, in order. */
std::vector<std::int64_t> partnerIds(ServiceHarness& harness)
{
    std::vector<std::int64_t> ids;
    for (const auto& partner : harness.service().getAvailablePartners())
        ids.push_back(partner.id.value);
    return ids;
}

struct UnusablePartnerCase {
    const char* name;
    /** Spoils entries of the first partners answer only. */
    std::function<void(velk::localbackend::FaultSwitches&)> spoil;
    /** The partners the start goes on with; none: the start fails. */
    std::vector<std::int64_t> startsWith;
    /** A warning that names an entry left out and why; empty: none is left out. */
    std::string warning;
};

// One partner entry the program cannot use holds back only itself: the start goes on with the
// others, whether a user is signed in or not, with a warning naming the entry and why; the list
// is asked for again later, and the clean answer brings the partner back (with its account, its
// content location and its picture). An answer without any usable partner fails the start with
// the toast and Retry, which a clean answer then passes. The fixture's partners: 1 "korvelando",
// 2 "northwind" (both with an account of the user), 3 "bluefield".
TEST(CoreServicePartnersTest, AnUnusablePartnerHoldsBackOnlyItself)
{
    using velk::localbackend::FaultSwitches;
    using velk::localbackend::PartnerDefect;
    const std::vector<UnusablePartnerCase> cases{
        {"all valid", [](FaultSwitches&) {}, {1, 2, 3}, ""},
        {"one without a display name",
         [](FaultSwitches& faults) { faults.spoilPartner(2, PartnerDefect::kEmptyDisplayName, 1); },
         {1, 3},
         R"(ApiClient Partners: entry 1 (id 2, alias "northwind") left out: an empty "displayName")"},
        {"one without an id", [](FaultSwitches& faults) { faults.spoilPartner(2, PartnerDefect::kNoId, 1); },
         {1, 3},
         R"(ApiClient Partners: entry 1 (name "Northwind Market", alias "northwind") left out: no "id")"},
        {"all unusable",
         [](FaultSwitches& faults) {
             for (const std::int64_t id : {1, 2, 3})
                 faults.spoilPartner(id, PartnerDefect::kNoDisplayName, 1);
         },
         {},
         R"(ApiClient Partners: entry 2 (id 3, alias "bluefield") left out: no "displayName")"},
    };
    for (const bool signedIn : {false, true}) {
        for (const auto& testCase : cases) {
            SCOPED_TRACE(std::string(testCase.name) + (signedIn ? ", signed in" : ", signed out"));
            ServiceHarness harness(signedIn ? withStoredSignIn() : ServiceHarnessOptions{});
            auto& core = harness.core();
            testCase.spoil(harness.backend().faults());
            const bool starts = !testCase.startsWith.empty();
            const bool isWhole = testCase.warning.empty();
            const std::string icon2 = harness.backend().baseUrl() + "/content/partners/2/icon.png";
            const auto registeredIcon2 = [&] {
                const auto files = harness.registeredFiles();
                return std::count(files.begin(), files.end(), icon2);
            };

            harness.service().initialize();
            const char* started = signedIn ? "ProductServiceStarted" : "OpenSignInPage";
            ASSERT_TRUE(harness.waitForEvent(starts ? started : "DisableSignInPage"));
            // A start that fails stays at its full refresh: nothing else is fetched.
            ASSERT_TRUE(starts ? harness.waitUntilIdle() : harness.settle());

            EXPECT_EQ(partnerIds(harness), testCase.startsWith);
            EXPECT_EQ(harness.events().count(started), starts ? 1u : 0u);
            EXPECT_EQ(harness.events().count("DidSignIn"), starts && signedIn ? 1u : 0u);
            EXPECT_EQ(harness.events().count("AvailablePartnersRetrievalFailed"), starts ? 0u : 1u);
            EXPECT_EQ(harness.events().count("DisableSignInPage"), starts ? 0u : 1u);
            const std::string warning = isWhole ? "left out" : testCase.warning;
            EXPECT_EQ(harness.log().count(quarn::debug::kWarn, warning), isWhole ? 0u : 1u);
            // The start with the others asks for the list again later; a failed start waits for Retry.
            EXPECT_EQ(CoreServiceTestAccess::isAskingForPartnersAgain(core), starts && !isWhole);
            if (starts && signedIn) {
                EXPECT_EQ(harness.service().getTargetPartnerId(), PartnerId{1});
            }
            EXPECT_EQ(registeredIcon2(), starts && isWhole ? 1 : 0);

            // What the next answer, a clean one, brings.
            harness.events().clear();
            if (!starts) {
                harness.service().retryInitialize();
                ASSERT_TRUE(harness.waitForEvent(started));
            } else if (!isWhole) {
                CoreServiceTestAccess::askForPartnersAgain(core);
                ASSERT_TRUE(harness.waitForEvent("AvailablePartnersChanged"));
            }
            ASSERT_TRUE(harness.waitUntilIdle());
            EXPECT_THAT(partnerIds(harness), ElementsAre(1, 2, 3));
            EXPECT_EQ(harness.requestCount(kPartnersRoute.pathPattern), isWhole ? 1u : 2u);
            EXPECT_FALSE(CoreServiceTestAccess::isAskingForPartnersAgain(core));
            EXPECT_GE(registeredIcon2(), 1);
            EXPECT_TRUE(core.getContentLocations().contains(PartnerId{2}));
            EXPECT_EQ(core.getAccountEmail(PartnerId{2}).has_value(), signedIn);
            if (starts) {
                // The partner joins the running session: the start is not repeated.
                EXPECT_EQ(harness.events().count(started), 0u);
                EXPECT_EQ(harness.events().count("DidSignIn"), 0u);
            }
            if (signedIn) {
                EXPECT_EQ(harness.service().getTargetPartnerId(), PartnerId{1});
                EXPECT_EQ(harness.service().setTargetPartnerId(PartnerId{2}, DryRun::kYes), std::nullopt);
            }
            EXPECT_THAT(harness.failedChecks(), IsEmpty());
        }
    }
}

} // namespace
} // namespace tovlin::test
