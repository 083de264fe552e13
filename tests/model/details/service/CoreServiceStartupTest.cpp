/*
 * Starts the service against a local backend and checks which events it reports, in which order,
 * and what state it is left in. Each test has a harness of its own, gives the backend its answers
 * or faults before the start, waits for an event that must come, and lets the harness settle
 * before it compares, so that a late or doubled event is seen too. A start-over first reports a
 * fixed run of events; the helpers build that run and cut it off, so that the case tables list
 * only what the backend's answers cause. Event names are mostly compared as whole ordered lists,
 * so a new, lost or moved event in the service's start shows up here.
 */
#include "model/details/service/ServiceHarness.h"

#include "debug/Log.h"
#include "model/SemanticVersion.h"
#include "support/JuceEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>


namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using velk::localbackend::RouteMatch;
using velk::model::details::SemanticVersion;

// The same routes serve to plant faults and to count requests, so a count is always about the
// route that a fault was set on.
const RouteMatch kClientDetailsRoute{"/client/api/v3/clientdetails", "GET", {}};
const RouteMatch kPartnersRoute{"/client/api/v3/partners", "GET", {}};
const RouteMatch kTokenRoute{"/identity/token", "POST", {}};

/** The events of one start-over of the service, before any answer of the backend. */
std::vector<std::string> resetEvents()
{
    // These five follow each of the two refreshes below. Their order matters, since the result is
    // compared position by position.
    const std::vector<std::string> clearRemoteData{"IsFetchingFromServerChanged", "ProductGroupsChanged",
                                                   "ProductsListChanged", "ProductExclusiveStatusCountersChanged",
                                                   "SelectionChanged"};
    std::vector<std::string> events{"UserAccountsChanged"};
    // A start-over refreshes twice, so the run is 1 + 2 * (2 + 5) = 15 names, with
    // "UserAccountsChanged" only at its head.
    for (int refresh = 0; refresh < 2; ++refresh) {
        events.insert(events.end(), {"IsRefreshingAllProductsChanged", "IsFetchingFromServerChanged"});
        events.insert(events.end(), clearRemoteData.begin(), clearRemoteData.end());
    }
    return events;
}

/** The events delivered after those of the first start-over, which they must begin with. */
std::vector<std::string> eventsAfterReset(const ServiceHarness& harness)
{
    // Works only while the recorded events begin at a start-over. A test that clears the events
    // must therefore do so before the start-over it wants to look at.
    auto events = harness.events().names();
    const auto reset = resetEvents();
    // The size is compared first because std::equal reads as many events as the reset has. EXPECT
    // rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(events.size() >= reset.size() && std::equal(reset.begin(), reset.end(), events.begin()));
    // With fewer events than the 15 of the reset, the smaller count keeps the erase within the
    // vector; the result is then empty and the caller's comparison reports the difference as well.
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(std::min(reset.size(), events.size())));
    return events;
}

/** The events up to and including the first of that name; the signed-in set-up's follow. */
std::vector<std::string> eventsUpTo(std::vector<std::string> events, std::string_view last)
{
    // The named event itself stays. When it never came, the list is returned whole, so that a
    // failing comparison shows everything that did happen.
    if (const auto found = std::find(events.begin(), events.end(), last); found != events.end())
        events.erase(found + 1, events.end());
    return events;
}

// The plain signed-out start, against which the other cases can be read: version first, then the
// download locations and the partners, and the sign-in page last.
TEST(CoreServiceStartupTest, StartWithoutStoredTokenOpensTheSignInPageOnce)
{
    ServiceHarness harness;
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    ASSERT_TRUE(harness.settle());

    auto expected = resetEvents();
    expected.insert(expected.end(), {"LatestVersionChanged", "DownloadLocationsChanged", "AvailablePartnersChanged", "OpenSignInPage"});
    // Compares the whole list, start-over included, so a second "OpenSignInPage" or a stray event
    // fails here without a count of its own.
    EXPECT_EQ(harness.events().names(), expected);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());

    auto& service = harness.service();
    EXPECT_EQ(service.getAuthUrl(), harness.backend().authBaseUrl() + "/auth");
    ASSERT_TRUE(service.getLatestVersion().has_value());
    EXPECT_EQ(service.getLatestVersion()->version, SemanticVersion::make(1, 0, 0));
    EXPECT_TRUE(service.isVersionUpToDate());
    EXPECT_FALSE(service.hasRefreshToken());
    EXPECT_FALSE(service.isFetchingFromServer());
    const auto& partners = harness.backend().catalogue().partners();
    ASSERT_EQ(service.getAvailablePartners().size(), partners.size());
    // With nobody signed in, the target is the first partner in the catalogue's order.
    EXPECT_EQ(service.getTargetPartnerId().value, partners.front().id);
    // Exactly one registration, with an empty user id: the start without a user registers too, and
    // only once.
    EXPECT_THAT(harness.registeredUserIds(), ElementsAre(""));

    const auto detailsRequests = harness.backend().requests().matching(kClientDetailsRoute);
    ASSERT_EQ(detailsRequests.size(), 1u);
    EXPECT_EQ(detailsRequests.front().queryValue("clientId"), harness.backend().identity().options().clientId);
    EXPECT_EQ(harness.requestCount(kPartnersRoute.pathPattern), 1u);
}

// Hands both answers straight to the core instead of calling initialize(), because the order in
// which real answers arrive could not be fixed.
TEST(CoreServiceStartupTest, SignInPageWhicheverOfDetailsAndPartnersIsAppliedLast)
{
    for (const bool partnersFirst : {true, false}) {
        SCOPED_TRACE(partnersFirst ? "partners first" : "client details first");
        ServiceHarness harness;
        auto& core = harness.core();
        const velk::backend::ClientAppDetails details{"1.0.0", false, "https://localhost/setup.exe", std::nullopt,
                                                      harness.backend().authBaseUrl()};
        const std::vector<velk::backend::Partner> partners{
            {7, "Seven", "seven", "https://localhost/7.png", std::nullopt, true, std::nullopt}};

        // Exactly one of the two setupPartners calls runs. When it is the later one, no
        // advanceStartup() follows it, so applying the partners must by itself bring the start to
        // the sign-in page.
        if (partnersFirst)
            core.setupPartners(partners);
        core.setupClientDetails(details);
        core.advanceStartup();
        if (!partnersFirst)
            core.setupPartners(partners);
        ASSERT_TRUE(harness.settle());

        EXPECT_EQ(harness.events().count("OpenSignInPage"), 1u);
        EXPECT_EQ(harness.events().names().back(), "OpenSignInPage");
    }
}

// The second start comes while the first one's answers are still outstanding. Both starts ask the
// backend, but only one set of answers may be applied.
TEST(CoreServiceStartupTest, AStartOverDropsTheAnswersOfTheStartBefore)
{
    ServiceHarness harness;
    harness.service().initialize();
    harness.service().retryInitialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    ASSERT_TRUE(harness.settle());

    // Two requests against one "LatestVersionChanged" show that the older answer was dropped on
    // arrival, not that its request was never sent.
    EXPECT_EQ(harness.requestCount(kClientDetailsRoute.pathPattern), 2u);
    EXPECT_EQ(harness.events().count("LatestVersionChanged"), 1u);
    EXPECT_EQ(harness.events().count("AvailablePartnersChanged"), 1u);
    EXPECT_EQ(harness.events().count("OpenSignInPage"), 1u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

struct VersionCase {
    const char* name;
    std::string running;
    std::string latest;
    bool mandatory;
    std::optional<SemanticVersion> stored; // nothing: the latest version text is refused
    // Also true when the latest version text is refused: without a known newer version the running
    // one counts as up to date.
    bool upToDate;
    // Needs both the backend's mandatory flag and a newer version: 1.1.9 marked mandatory leaves a
    // running 1.2.0 alone.
    bool mandatoryUpdateAvailable;
    std::vector<std::string> events; // after the start-over's own events
};

// Runs each pair of running and latest version through a full start. The sign-in page opens unless
// the latest version is refused or is a newer mandatory one; "IsVersionUpToDateChanged" comes only
// for a newer version.
TEST(CoreServiceStartupTest, LatestVersionCases)
{
    // A refused version disables sign-in but does not stop the start: the download locations and
    // partners are still applied afterwards.
    const std::vector<std::string> refused{"LatestVersionRequestFailed", "DisableSignInPage",
                                           "DownloadLocationsChanged", "AvailablePartnersChanged"};
    // The case "numbers, not texts" tells the two comparisons apart: as text "10.0.15" sorts
    // before "9.9.99", as numbers 10 is above 9, so an update is due. A suffix is cut off, so
    // 1.2.3-beta is stored as 1.2.3 and equals the running 1.2.3.
    const std::vector<VersionCase> cases{
        {"equal", "1.0.0", "1.0.0", true, SemanticVersion::make(1, 0, 0), true, false,
         {"LatestVersionChanged", "DownloadLocationsChanged", "AvailablePartnersChanged", "OpenSignInPage"}},
        {"newer, optional", "1.0.0", "1.0.1", false, SemanticVersion::make(1, 0, 1), false, false,
         {"LatestVersionChanged", "IsVersionUpToDateChanged", "DownloadLocationsChanged", "AvailablePartnersChanged", "OpenSignInPage"}},
        {"newer, mandatory", "1.0.0", "2.0.0", true, SemanticVersion::make(2, 0, 0), false, true,
         {"LatestVersionChanged", "IsVersionUpToDateChanged", "DownloadLocationsChanged", "AvailablePartnersChanged"}},
        {"numbers, not texts", "9.9.99", "10.0.15", true, SemanticVersion::make(10, 0, 15), false, true,
         {"LatestVersionChanged", "IsVersionUpToDateChanged", "DownloadLocationsChanged", "AvailablePartnersChanged"}},
        {"older, mandatory", "1.2.0", "1.1.9", true, SemanticVersion::make(1, 1, 9), true, false,
         {"LatestVersionChanged", "DownloadLocationsChanged", "AvailablePartnersChanged", "OpenSignInPage"}},
        {"suffix after the patch", "1.2.3", "1.2.3-beta", false, SemanticVersion::make(1, 2, 3), true, false,
         {"LatestVersionChanged", "DownloadLocationsChanged", "AvailablePartnersChanged", "OpenSignInPage"}},
        {"two parts", "1.0.0", "1.2", false, std::nullopt, true, false, refused},
        {"part above 65535", "1.0.0", "1.70000.0", false, std::nullopt, true, false, refused},
        {"negative part", "1.0.0", "1.-1.0", false, std::nullopt, true, false, refused},
        {"part without digits", "1.0.0", "1.x.0", false, std::nullopt, true, false, refused},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarnessOptions options;
        options.appVersion = testCase.running;
        options.backend.latestAppVersion = testCase.latest;
        options.backend.mandatoryUpdate = testCase.mandatory;
        ServiceHarness harness(std::move(options));
        harness.service().initialize();
        // The one event to wait for that every case ends in or passes through. "OpenSignInPage" is
        // missing from some lists, and where it does come it follows this one, which is why the
        // harness must settle before the comparison.
        ASSERT_TRUE(harness.waitForEvent("AvailablePartnersChanged"));
        ASSERT_TRUE(harness.settle());

        const auto events = eventsAfterReset(harness);
        EXPECT_EQ(events, testCase.events);
        auto& service = harness.service();
        EXPECT_EQ(service.isVersionUpToDate(), testCase.upToDate);
        EXPECT_EQ(service.isMandatoryUpdateAvailable(), testCase.mandatoryUpdateAvailable);
        if (testCase.stored) {
            ASSERT_TRUE(service.getLatestVersion().has_value());
            EXPECT_EQ(service.getLatestVersion()->version, *testCase.stored);
            // The flag is stored as the backend sent it, even where no update is due: the equal
            // and older cases keep it true while isMandatoryUpdateAvailable() is false.
            EXPECT_EQ(service.getLatestVersion()->mandatoryUpdate, testCase.mandatory);
            EXPECT_THAT(harness.failedChecks(), IsEmpty());
        } else {
            EXPECT_FALSE(service.getLatestVersion().has_value());
            // The backend's answer is outside input: a warning, not a failed check.
            EXPECT_THAT(harness.failedChecks(), IsEmpty());
            EXPECT_EQ(harness.log().count(quarn::debug::kWarn, "is not a version"), 1u);
        }
    }
}

struct FailureCase {
    const char* name;
    // Called with the backend's switches before the service is initialized, so that the first
    // start already meets the fault.
    std::function<void(velk::localbackend::FaultSwitches&)> fault;
    std::vector<std::string> events; // after the start-over's own events
    /** The warning that names the failure; a refused answer is no failed check. */
    std::string warning;
};

// Each fault is planted with a count of 1, so it spoils the first start and leaves the retry a
// healthy backend.
TEST(CoreServiceStartupTest, FailedStartUpWaitsForARetryThatRecovers)
{
    // The lists differ by which answer failed. Without client details the partners are still
    // applied after "DisableSignInPage"; without partners the version is applied, but no download
    // locations are reported.
    const std::vector<FailureCase> cases{
        {"client details failed on the server",
         [](auto& faults) { faults.setRouteStatus(kClientDetailsRoute, 500, 1); },
         {"LatestVersionRequestFailed", "DisableSignInPage", "DownloadLocationsChanged", "AvailablePartnersChanged"},
         "Client details request failed: ServerError"},
        {"client details refused",
         [](auto& faults) { faults.setRouteStatus(kClientDetailsRoute, 404, 1); },
         {"LatestVersionRequestFailed", "DisableSignInPage", "DownloadLocationsChanged", "AvailablePartnersChanged"},
         "Client details request failed: BadRequest"},
        {"client details not JSON",
         [](auto& faults) { faults.setRouteResponse(kClientDetailsRoute, {200, "not json", "text/plain", {}}, 1); },
         {"LatestVersionRequestFailed", "DisableSignInPage", "DownloadLocationsChanged", "AvailablePartnersChanged"},
         "Client details request failed: InvalidResponse"},
        {"partners refused",
         [](auto& faults) { faults.setRouteStatus(kPartnersRoute, 503, 1); },
         {"LatestVersionChanged", "AvailablePartnersRetrievalFailed", "DisableSignInPage"},
         "Partners request failed"},
        {"no partner with a display name",
         [](auto& faults) {
             // The only entry has no "displayName" and is left out, which leaves no partner at
             // all. The events are thus those of the empty list below, and only the warning tells
             // the two apart.
             faults.setRouteResponse(
                 kPartnersRoute,
                 {200, R"([{"id":2,"authAlias":"b","iconThumbnailUrl":"https://x/b.png"}])", "application/json", {}},
                 1);
         },
         {"LatestVersionChanged", "AvailablePartnersRetrievalFailed", "DisableSignInPage"},
         R"(Partners: entry 0 (id 2, alias "b") left out: no "displayName")"},
        {"no partners",
         [](auto& faults) { faults.setRouteResponse(kPartnersRoute, {200, "[]", "application/json", {}}, 1); },
         {"LatestVersionChanged", "AvailablePartnersRetrievalFailed", "DisableSignInPage"},
         "Partners request failed"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness;
        testCase.fault(harness.backend().faults());
        harness.service().initialize();
        // Common to all the cases, but not always the last event: after failed client details two
        // more follow, which settling collects.
        ASSERT_TRUE(harness.waitForEvent("DisableSignInPage"));
        ASSERT_TRUE(harness.settle());

        const auto events = eventsAfterReset(harness);
        EXPECT_EQ(events, testCase.events);
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
        EXPECT_EQ(harness.log().count(quarn::debug::kWarn, testCase.warning), 1u);

        // Forgets the failed start, so that the counts below are about the retry alone.
        harness.events().clear();
        harness.service().retryInitialize();
        ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(harness.events().count("OpenSignInPage"), 1u);
        EXPECT_EQ(harness.events().count("DisableSignInPage"), 0u);
        EXPECT_TRUE(harness.service().getAuthUrl().has_value());
        EXPECT_FALSE(harness.service().getAvailablePartners().empty());
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

// The order is that of a signed-out start, with "DidSignIn" in the place of "OpenSignInPage".
TEST(CoreServiceStartupTest, StoredTokenSignsInAndKeepsTheNewestToken)
{
    ServiceHarness harness(withStoredSignIn());
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("DidSignIn"));
    ASSERT_TRUE(harness.settle());

    auto expected = resetEvents();
    expected.insert(expected.end(), {"LatestVersionChanged", "DownloadLocationsChanged", "AvailablePartnersChanged", "DidSignIn"});
    EXPECT_EQ(eventsUpTo(harness.events().names(), "DidSignIn"), expected);
    EXPECT_TRUE(harness.service().hasRefreshToken());
    const auto issued = harness.backend().identity().issuedTokens();
    ASSERT_EQ(issued.size(), 2u);
    // More than one token has been issued by now, so settings that still held an earlier one would
    // fail here: the newest must have been written back.
    EXPECT_EQ(harness.storedSetting("refresh_token"), issued.back().refreshToken);
    EXPECT_EQ(harness.storedSetting("client_id"), harness.backend().identity().options().clientId);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST(CoreServiceStartupTest, MandatoryUpdateKeepsTheSignedInSetUpAway)
{
    ServiceHarnessOptions options;
    options.storedSignIn = true;
    options.backend.latestAppVersion = "2.0.0";
    options.backend.mandatoryUpdate = true;
    ServiceHarness harness(std::move(options));
    harness.service().initialize();
    // Waits for both the token and the partners. Only when these are there does the absence of
    // "DidSignIn" show that the mandatory update held it back, and not that the start was still
    // under way.
    ASSERT_TRUE(harness.waitFor([&] { return harness.service().hasRefreshToken(); }));
    ASSERT_TRUE(harness.waitForEvent("AvailablePartnersChanged"));
    ASSERT_TRUE(harness.settle());

    EXPECT_TRUE(harness.service().isMandatoryUpdateAvailable());
    EXPECT_EQ(harness.events().count("DidSignIn"), 0u);
    EXPECT_EQ(harness.events().count("OpenSignInPage"), 0u);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

// The two ways a sign-in of a retired client can end, each with the events the new start must
// still produce.
struct RetiredClientCase {
    const char* name;
    /** Whether the retired client's sign-in is refused by the backend (else it gets new tokens). */
    bool refuseRetiredSignIn;
    std::vector<std::string> events; // from the start-over on
};

// A sign-in posted for one backend client runs after a start-over retired that client: whatever it
// reports must leave the new start alone. The task thread is held so that the sign-in is still
// queued when the start-over happens.
TEST(CoreServiceStartupTest, ARetiredClientsLateSignInChangesNothing)
{
    const std::vector<RetiredClientCase> cases{
        // The refusal does not use the stored token up: the new client signs in with it.
        {"refused", true, {"LatestVersionChanged", "DownloadLocationsChanged", "AvailablePartnersChanged", "DidSignIn"}},
        // The retired client's grant rotated the stored token, and its new tokens are not taken:
        // the new client's sign-in with the stored token fails.
        {"granted", false,
         {"LatestVersionChanged", "DownloadLocationsChanged", "AvailablePartnersChanged", "OpenSignInPage", "RefreshTokenSignInFailed"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness(withStoredSignIn());
        // Fails one token request only. The retired client's sign-in is queued first and so meets
        // the refusal; the new client's request is answered normally.
        if (testCase.refuseRetiredSignIn)
            harness.backend().faults().setRouteStatus(kTokenRoute, 400, 1);

        harness.service().initialize();
        harness.waitForTaskThread(); // both answers are on their way, not applied yet
        {
            // Its scope is what orders the test: the task thread is let go at the closing brace,
            // after retryInitialize() has retired the first client.
            TaskThreadBlocker blocker(harness.core());
            // Applying the client details queues the stored-token sign-in behind the blocker.
            ASSERT_TRUE(harness.waitForEvent("AvailablePartnersChanged"));
            // Makes sure that the client details have been applied too, since it is they that
            // queue the sign-in this test is about.
            ASSERT_EQ(harness.events().count("LatestVersionChanged"), 1u);
            // Must come before retryInitialize(): the recorded events then begin with the second
            // start-over, as eventsAfterReset() requires.
            harness.events().clear();
            harness.service().retryInitialize();
        }
        // Either outcome ends the wait, so that a case which ends the wrong way fails in the
        // comparison below and not by a timeout.
        ASSERT_TRUE(harness.waitFor([&] {
            return harness.events().count("DidSignIn") + harness.events().count("RefreshTokenSignInFailed") > 0;
        }));
        ASSERT_TRUE(harness.settle());

        // The granted case has no "DidSignIn", so there the list stays uncut and is compared
        // whole.
        const auto events = eventsUpTo(eventsAfterReset(harness), "DidSignIn");
        // The new start's sign-in and partners answers may arrive in either order.
        EXPECT_THAT(events, UnorderedElementsAreArray(testCase.events));
        // Two in both cases, the retired client's and the new one's: the late sign-in did reach
        // the backend, and only its result was ignored.
        EXPECT_EQ(harness.backend().requests().matching(kTokenRoute).size(), 2u);
        EXPECT_EQ(harness.service().hasRefreshToken(), testCase.refuseRetiredSignIn);

        // The settings keep the stored token unless the current client was granted a new one.
        const auto issued = harness.backend().identity().issuedTokens();
        // In the granted case the newest issued token came from the retired client's grant and
        // must not be stored, so the token from before the start is expected instead.
        const auto& expectedToken =
            testCase.refuseRetiredSignIn ? issued.back().refreshToken : harness.storedToken()->refreshToken;
        EXPECT_EQ(harness.storedSetting("refresh_token"), expectedToken);
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

} // namespace
} // namespace tovlin::test
