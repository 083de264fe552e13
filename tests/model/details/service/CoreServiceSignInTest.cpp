#include "model/details/service/ServiceHarness.h"

#include "debug/RepeatedLineLimiter.h"
#include "localbackend/IdentityService.h"
#include "localbackend/detail/Encoding.h"
#include "model/details/service/SignInChallenge.h"
#include "support/JuceEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::localbackend::RouteMatch;
using velk::model::details::service::CoreServiceTestAccess;

const RouteMatch kTokenRoute{"/identity/token", "POST", {}};
const RouteMatch kLogoutRoute{"/identity/logout", "POST", {}};
const RouteMatch kConnectRoute{"/client/api/v2/users/connect", "GET", {}};
const RouteMatch kUserRoute{"/client/api/v3/users", "POST", {}};

/** A form field of a request's body. */
std::optional<std::string> field(const velk::localbackend::RecordedRequest& request, std::string_view name)
{
    const auto form = velk::localbackend::detail::parseForm(request.body);
    if (!form)
        return std::nullopt;
    for (const auto& [key, value] : *form) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

/** The position of the first event of that name; the end when there is none. */
std::size_t positionOf(const std::vector<std::string>& events, std::string_view name)
{
    return static_cast<std::size_t>(std::find(events.begin(), events.end(), name) - events.begin());
}

TEST(CoreServiceSignInTest, SignInWithACodeSendsTheVerifierAndStoresTheTokens)
{
    ServiceHarness harness;
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));

    const auto challenge = harness.signInWithCode("partner-two");
    ASSERT_TRUE(challenge.has_value());
    ASSERT_TRUE(harness.waitForEvent("DidSignIn"));
    ASSERT_TRUE(harness.waitForEvent("ProductServiceStarted"));
    ASSERT_TRUE(harness.settle());

    const auto grants = harness.backend().requests().matching(kTokenRoute);
    ASSERT_EQ(grants.size(), 1u);
    const auto& identity = harness.backend().identity().options();
    EXPECT_EQ(field(grants[0], "grant_type"), "authorization_code");
    EXPECT_EQ(field(grants[0], "redirect_uri"), identity.redirectUri);
    const auto verifier = field(grants[0], "code_verifier");
    ASSERT_TRUE(verifier.has_value());
    EXPECT_EQ(velk::localbackend::pkceChallenge(*verifier), challenge->codeChallenge);
    EXPECT_NE(challenge->state, *verifier);
    EXPECT_EQ(challenge->state.size(), 43u);

    const auto issued = harness.backend().identity().issuedTokens();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_TRUE(harness.service().hasRefreshToken());
    EXPECT_EQ(harness.storedSetting("refresh_token"), issued.back().refreshToken);
    EXPECT_EQ(harness.storedSetting("client_id"), identity.clientId);
    EXPECT_FALSE(harness.log().contains(issued.back().refreshToken));
    EXPECT_FALSE(harness.log().contains(*verifier));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

/** A sign-in redirect as the user's browser or a stranger may hand it over. */
struct RedirectCase {
    /** Whether a sign-in was begun in this run before the redirect arrives. */
    bool signInBegun;
    enum class State {
        kNone,    ///< the redirect carries no "state"
        kWrong,   ///< a text no sign-in ever had
        kRight,   ///< the sign-in's own (without one begun here: another run's sign-in's)
        kReplaced ///< that of a sign-in begun here and replaced by a later one
    } state;
    /** Whether the code's sign-in carried a PKCE challenge: that of the sign-in the state names
        (the pending one for no or a wrong state), or, without a sign-in begun here, one whose
        verifier this run never saw. */
    bool codeWithPkce;
};

std::string describe(const RedirectCase& c)
{
    static constexpr const char* kStates[] = {"no state", "wrong state", "right state", "replaced sign-in's state"};
    return std::string(c.signInBegun ? "sign-in begun, " : "no sign-in begun, ")
        + kStates[static_cast<int>(c.state)] + (c.codeWithPkce ? ", code with PKCE" : ", code without PKCE");
}

// A redirect is acted on only when a sign-in was begun in this run and the redirect carries its
// state. Any other (a stranger's code pushed through the scheme handler, a forged or stale
// redirect) neither signs in nor uses up the sign-in under way, which the user's own redirect then
// still completes.
TEST(CoreServiceSignInTest, OnlyTheRedirectOfTheSignInBegunHereIsActedOn)
{
    using State = RedirectCase::State;
    std::vector<RedirectCase> cases;
    for (const bool begun : {false, true}) {
        for (const State state : {State::kNone, State::kWrong, State::kRight, State::kReplaced}) {
            if (state == State::kReplaced && !begun)
                continue;
            for (const bool pkce : {true, false})
                cases.push_back({begun, state, pkce});
        }
    }
    for (const auto& testCase : cases) {
        SCOPED_TRACE(describe(testCase));
        const bool tokenRequested = testCase.signInBegun && testCase.state == State::kRight;
        // The identity service refuses a verifier for a code whose sign-in carried no challenge.
        const bool sessionAfter = tokenRequested && testCase.codeWithPkce;

        ServiceHarness harness;
        harness.service().initialize();
        ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
        std::optional<velk::model::ProductsService::SignInChallenge> replaced;
        std::optional<velk::model::ProductsService::SignInChallenge> pending;
        if (testCase.signInBegun) {
            if (testCase.state == State::kReplaced) {
                replaced = harness.service().beginSignIn();
                ASSERT_TRUE(replaced.has_value());
            }
            pending = harness.service().beginSignIn();
            ASSERT_TRUE(pending.has_value());
        }
        const auto elsewhere = velk::model::details::service::makePendingSignIn();
        ASSERT_TRUE(elsewhere.has_value());
        const auto& named = replaced ? replaced : pending;

        const auto& identity = harness.backend().identity().options();
        velk::localbackend::AuthorizationRequest authorization{identity.clientId, identity.redirectUri, "", ""};
        if (testCase.codeWithPkce) {
            authorization.codeChallenge
                = named ? named->codeChallenge : velk::localbackend::pkceChallenge(elsewhere->codeVerifier);
            authorization.codeChallengeMethod = "S256";
        }
        const auto code = harness.backend().identity().authorize(authorization);
        ASSERT_TRUE(code.has_value());
        std::optional<std::string> state;
        if (testCase.state == State::kWrong)
            state = "forged";
        else if (testCase.state != State::kNone)
            state = named ? named->state : elsewhere->state;

        harness.service().signIn({*code, identity.clientId, identity.redirectUri, state}, std::nullopt);
        ASSERT_TRUE(harness.settle());
        if (harness.requestCount(kTokenRoute.pathPattern) > 0) {
            ASSERT_TRUE(harness.waitFor([&] {
                return harness.events().count("DidSignIn") + harness.events().count("AuthorizationSignInFailed") > 0;
            }));
            ASSERT_TRUE(harness.settle());
        }
        EXPECT_EQ(harness.requestCount(kTokenRoute.pathPattern), tokenRequested ? 1u : 0u) << "token requested?";
        EXPECT_EQ(harness.service().hasRefreshToken(), sessionAfter) << "session after";
        EXPECT_EQ(harness.events().count("DidSignIn"), sessionAfter ? 1u : 0u);
        EXPECT_EQ(harness.events().count("AuthorizationSignInFailed"), tokenRequested && !sessionAfter ? 1u : 0u);
        // An ignored redirect is a warning, not a failed check.
        EXPECT_EQ(harness.log().contains("Sign-in redirect ignored"), !tokenRequested);
        EXPECT_THAT(harness.failedChecks(), IsEmpty());

        if (pending && !tokenRequested) {
            // The sign-in under way was not used up: the user's own redirect completes it.
            const auto own = harness.backend().identity().authorize(
                {identity.clientId, identity.redirectUri, pending->codeChallenge, "S256"});
            ASSERT_TRUE(own.has_value());
            harness.service().signIn({*own, identity.clientId, identity.redirectUri, pending->state}, std::nullopt);
            ASSERT_TRUE(harness.waitForEvent("DidSignIn"));
            EXPECT_TRUE(harness.service().hasRefreshToken());
            EXPECT_EQ(harness.requestCount(kTokenRoute.pathPattern), 1u);
        }
    }
}

struct SecondCodeCase {
    const char* name;
    /** The state the second redirect carries: none, the user's own again, or another text. */
    std::optional<std::string> (*state)(const velk::model::ProductsService::SignInChallenge&);
};

// A code that arrives right after the user's own, before the fresh session is known on the
// message thread, must neither replace that session nor log it out.
TEST(CoreServiceSignInTest, ASecondCodeRightAfterTheUsersOwnLeavesTheFreshSessionAlone)
{
    const SecondCodeCase cases[] = {
        {"no state", [](const auto&) -> std::optional<std::string> { return std::nullopt; }},
        {"the user's state again", [](const auto& own) -> std::optional<std::string> { return own.state; }},
        {"another state", [](const auto&) -> std::optional<std::string> { return "forged"; }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness;
        harness.service().initialize();
        ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
        const auto challenge = harness.service().beginSignIn();
        ASSERT_TRUE(challenge.has_value());
        const auto& identity = harness.backend().identity().options();
        const auto own = harness.backend().identity().authorize(
            {identity.clientId, identity.redirectUri, challenge->codeChallenge, "S256"});
        const auto stranger
            = harness.backend().identity().authorize({identity.clientId, identity.redirectUri, "", ""});
        ASSERT_TRUE(own.has_value());
        ASSERT_TRUE(stranger.has_value());

        harness.service().signIn({*own, identity.clientId, identity.redirectUri, challenge->state}, std::nullopt);
        harness.service().signIn(
            {*stranger, identity.clientId, identity.redirectUri, testCase.state(*challenge)}, std::nullopt);
        ASSERT_TRUE(harness.waitForEvent("DidSignIn"));
        ASSERT_TRUE(harness.waitForEvent("ProductServiceStarted"));
        ASSERT_TRUE(harness.settle());

        EXPECT_EQ(harness.requestCount(kTokenRoute.pathPattern), 1u);
        EXPECT_EQ(harness.requestCount(kLogoutRoute.pathPattern), 0u);
        const auto issued = harness.backend().identity().issuedTokens();
        ASSERT_EQ(issued.size(), 1u);
        EXPECT_TRUE(harness.service().hasRefreshToken());
        EXPECT_EQ(harness.storedSetting("refresh_token"), issued.front().refreshToken);
        EXPECT_EQ(harness.events().count("DidSignIn"), 1u);
        EXPECT_EQ(harness.events().count("AuthorizationSignInFailed"), 0u);
        EXPECT_TRUE(harness.log().contains("Sign-in redirect ignored"));
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

/** Lines of the texts' kind and the occurrences they stand for: each line counts once plus the
    "(and <n> more like it ...)" it reports. */
std::pair<std::size_t, std::size_t> linesAndOccurrences(const TestLogger& log, std::string_view text)
{
    std::size_t lines = 0;
    std::size_t occurrences = 0;
    for (const auto& line : log.lines()) {
        if (!line.text.starts_with(text))
            continue;
        ++lines;
        const auto more = line.text.find("(and ");
        occurrences += 1 + (more == std::string::npos ? 0 : std::stoul(line.text.substr(more + 5)));
    }
    return {lines, occurrences};
}

// Any local program can hand the running instance redirects that carry a code: each kind of
// ignored redirect, sent over and over, is at most one line per interval, with a count, and the
// counts add up to every redirect once the service is gone.
TEST(CoreServiceSignInTest, IgnoredRedirectsSentOverAndOverWarnOncePerIntervalWithACount)
{
    struct Case {
        const char* warning;
        bool signInBegun;
        std::optional<std::string> state;
    };
    const Case cases[] = {
        {"Sign-in redirect ignored: no sign-in was begun here", false, "any"},
        {"Sign-in redirect ignored: it carries no state", true, std::nullopt},
        {"Sign-in redirect ignored: its state belongs to no sign-in begun here", true, "forged"},
    };
    constexpr std::size_t kRedirects = 300;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.warning);
        ServiceHarness harness;
        harness.service().initialize();
        ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
        if (testCase.signInBegun) {
            ASSERT_TRUE(harness.service().beginSignIn().has_value());
        }
        const auto& identity = harness.backend().identity().options();

        const auto begin = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kRedirects; ++i) {
            harness.service().signIn({"code-" + std::to_string(i), identity.clientId, identity.redirectUri,
                                      testCase.state},
                                     std::nullopt);
        }
        // At most one line per interval begun while the redirects came.
        const auto intervals = static_cast<std::size_t>(
            (std::chrono::steady_clock::now() - begin) / quarn::debug::RepeatedLineLimiter::kDefaultInterval);
        const auto lines = linesAndOccurrences(harness.log(), testCase.warning).first;
        EXPECT_GE(lines, 1u);
        EXPECT_LE(lines, 1 + intervals);
        EXPECT_EQ(harness.requestCount(kTokenRoute.pathPattern), 0u);

        // What was held back is counted, at the latest when the service goes.
        ASSERT_TRUE(harness.destroyService());
        EXPECT_EQ(linesAndOccurrences(harness.log(), testCase.warning).second, kRedirects);
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

TEST(CoreServiceSignInTest, ARefusedCodeStoresNothing)
{
    ServiceHarness harness;
    harness.service().initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    harness.backend().faults().setRouteStatus(kTokenRoute, 400, 1);
    ASSERT_TRUE(harness.signInWithCode().has_value());
    ASSERT_TRUE(harness.waitForEvent("AuthorizationSignInFailed"));
    ASSERT_TRUE(harness.settle());

    EXPECT_EQ(harness.events().count("DidSignIn"), 0u);
    EXPECT_FALSE(harness.service().hasRefreshToken());
    EXPECT_EQ(harness.storedSetting("refresh_token"), std::nullopt);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST(CoreServiceSignInTest, AFailedStoredTokenOpensTheSignInPageFirstAndKeepsTheKeys)
{
    ServiceHarness harness(withStoredSignIn());
    harness.backend().faults().setRouteStatus(kTokenRoute, 400, 1);
    // The refused refresh is held until the partners are known, so that the start-up can open
    // the sign-in page as the refresh fails (before the partners, it opens when they come).
    harness.backend().faults().holdRequests(kTokenRoute, 1);
    harness.service().initialize();
    ASSERT_TRUE(harness.waitFor([&] { return !harness.service().getAvailablePartners().empty(); }));
    harness.backend().faults().releaseHeldRequests();
    ASSERT_TRUE(harness.waitForEvent("RefreshTokenSignInFailed"));
    ASSERT_TRUE(harness.settle());

    const auto events = harness.events().names();
    ASSERT_EQ(harness.events().count("OpenSignInPage"), 1u);
    EXPECT_LT(positionOf(events, "OpenSignInPage"), positionOf(events, "RefreshTokenSignInFailed"));
    EXPECT_FALSE(harness.service().hasRefreshToken());
    EXPECT_EQ(harness.storedSetting("refresh_token"), harness.storedToken()->refreshToken);
    EXPECT_EQ(harness.storedSetting("client_id"), harness.storedToken()->clientId);
    // Why it failed stays for the note on the open screen: the backend refused the session.
    EXPECT_EQ(harness.service().getRequestFailureCause(velk::model::FailedRequest::kStoredSignIn),
              velk::model::DownloadFailureCause::kServerRefused);
}

TEST(CoreServiceSignInTest, EverySilentRefreshRewritesTheKeys)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    const auto before = harness.storedSetting("refresh_token");

    // The next authenticated request refreshes the expired access token first.
    harness.backend().identity().expireAccessTokens();
    harness.service().refreshPartnerConnectInfo(harness.service().getAvailablePartners().front().id);
    ASSERT_TRUE(harness.waitForEvent("PartnerAttemptConnect"));
    ASSERT_TRUE(harness.settle());

    const auto issued = harness.backend().identity().issuedTokens();
    ASSERT_EQ(issued.size(), 3u); // the stored one, the start's sign-in, the silent refresh
    EXPECT_EQ(harness.storedSetting("refresh_token"), issued.back().refreshToken);
    EXPECT_NE(harness.storedSetting("refresh_token"), before);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST(CoreServiceSignInTest, SignOutLogsOutRemovesTheKeysAndAnnouncesAfterTheReset)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    const auto token = harness.storedSetting("refresh_token");
    harness.events().clear();

    harness.service().requestSignOut();
    harness.service().signOut();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    ASSERT_TRUE(harness.settle());

    const auto logouts = harness.backend().requests().matching(kLogoutRoute);
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(field(logouts[0], "refresh_token"), token);
    EXPECT_EQ(harness.storedSetting("refresh_token"), std::nullopt);
    EXPECT_EQ(harness.storedSetting("client_id"), std::nullopt);
    EXPECT_FALSE(harness.service().hasRefreshToken());

    const auto events = harness.events().names();
    EXPECT_EQ(events.front(), "RequestSignOut");
    EXPECT_EQ(harness.events().count("DidSignOut"), 1u);
    // The start-over's events come first, then the sign-out, then the new start's sign-in page.
    EXPECT_LT(positionOf(events, "UserAccountsChanged"), positionOf(events, "DidSignOut"));
    EXPECT_LT(positionOf(events, "DidSignOut"), positionOf(events, "OpenSignInPage"));
    EXPECT_FALSE(CoreServiceTestAccess::userRecordTimer(harness.core())->isTimerRunning());
    EXPECT_THAT(harness.failedChecks(), IsEmpty());

    // Signed out, neither asks anything.
    harness.events().clear();
    harness.service().requestSignOut();
    harness.service().signOut();
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.events().names(), IsEmpty());
    EXPECT_THAT(harness.failedChecks(), ElementsAre("false"));
}

struct TokenlessClientCase {
    const char* name;
    /** How the client lost its tokens: a logout, which reports nothing, or its own sign-out,
        which reports it (the report is still on its way when the service signs out). */
    bool clientReportsSignOut;
};

// A sign-out that finds the backend client without tokens (as a first user record does when the
// client has lost them) must still end the sign-in, and only once.
TEST(CoreServiceSignInTest, SignOutOfAClientWithoutTokensEndsTheSignInOnce)
{
    for (const auto& testCase : {TokenlessClientCase{"silent logout", false}, TokenlessClientCase{"reported", true}}) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness(withStoredSignIn());
        ASSERT_TRUE(harness.startSignedIn());
        harness.events().clear();
        {
            // The client is used by one thread at a time: hold the task thread meanwhile.
            TaskThreadBlocker blocker(harness.core());
            auto* client = CoreServiceTestAccess::apiClient(harness.core());
            ASSERT_NE(client, nullptr);
            if (testCase.clientReportsSignOut)
                client->signOut();
            else
                client->logout();
            harness.service().signOut();
        }
        ASSERT_TRUE(harness.waitForEvent("DidSignOut"));
        ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
        ASSERT_TRUE(harness.settle());

        EXPECT_EQ(harness.events().count("DidSignOut"), 1u);
        EXPECT_EQ(harness.events().count("UserAccountsChanged"), 1u); // one start-over
        EXPECT_EQ(harness.events().count("OpenSignInPage"), 1u);
        EXPECT_FALSE(harness.service().hasRefreshToken());
        EXPECT_EQ(harness.storedSetting("refresh_token"), std::nullopt);
        EXPECT_EQ(harness.backend().requests().matching(kLogoutRoute).size(), 1u);
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

TEST(CoreServiceSignInTest, PartnerConnectAttempt)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());
    auto& service = harness.service();
    const auto partner = service.getAvailablePartners().back().id;

    service.refreshPartnerConnectInfo(partner);
    ASSERT_TRUE(harness.waitForEvent("PartnerAttemptConnect"));
    const auto attempt = service.getPartnerConnectAttempt();
    ASSERT_TRUE(attempt.has_value());
    EXPECT_EQ(attempt->partnerId, partner);
    EXPECT_FALSE(attempt->state.empty());

    service.refreshPartnerConnectInfo(velk::model::PartnerId{99});
    ASSERT_TRUE(harness.waitForEvent("PartnerConnectFailed"));
    EXPECT_EQ(harness.backend().requests().matching(kConnectRoute).size(), 1u);

    harness.backend().faults().setRouteStatus(kConnectRoute, 500, 1);
    service.refreshPartnerConnectInfo(partner);
    ASSERT_TRUE(harness.waitForEvent("PartnerConnectFailed", 2));
    EXPECT_FALSE(service.getPartnerConnectAttempt().has_value());
}

// While signed in, a redirect is acted on only when it answers the partner connection begun here
// in this session: it carries the state of the last connect request and names the partner that
// request was for, and it is acted on once. Any other (any local program or web page can hand one
// over, the page of a session signed out since too) reads no user record, selects no partner and
// is a limited warning.
TEST(CoreServiceSignInTest, SignedInOnlyTheRedirectOfThePartnerConnectionBegunHereIsActedOnOnce)
{
    using State = std::optional<std::string> (*)(const std::string& connectState);
    const State none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    const State forged = [](const std::string&) -> std::optional<std::string> { return "forged"; };
    const State right = [](const std::string& connectState) -> std::optional<std::string> { return connectState; };
    const struct {
        const char* name;
        /** The auth alias of the partner a connection was begun for; none begun when null. */
        const char* connectionFor;
        /** Between the connect request and the redirects: a sign-out and a new sign-in. */
        bool newSession;
        State state;
        /** Of the two redirects, which name northwind. */
        std::size_t actedOn;
        const char* warning;
    } cases[] = {
        {"no connection begun, no state", nullptr, false, none, 0,
         "Sign-in redirect ignored: no partner connection was begun here"},
        {"no connection begun, a state", nullptr, false, forged, 0,
         "Sign-in redirect ignored: no partner connection was begun here"},
        {"no state", "northwind", false, none, 0, "Sign-in redirect ignored: it carries no state"},
        {"a foreign state", "northwind", false, forged, 0,
         "Sign-in redirect ignored: its state belongs to no partner connection begun here"},
        {"the right state, twice", "northwind", false, right, 1,
         "Sign-in redirect ignored: no partner connection was begun here"},
        {"the right state naming another partner", "bluefield", false, right, 0,
         "Sign-in redirect ignored: it names another partner than the connection begun here"},
        {"the right state of the session signed out since", "northwind", true, right, 0,
         "Sign-in redirect ignored: no partner connection was begun here"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness(withStoredSignIn());
        ASSERT_TRUE(harness.startSignedIn());
        auto& service = harness.service();
        const auto idOf = [&](std::string_view alias) {
            const auto& partners = service.getAvailablePartners();
            const auto partner = std::ranges::find(partners, alias, &velk::model::Partner::authAlias);
            return partner == partners.end() ? std::nullopt : std::optional(partner->id);
        };
        const auto northwindId = idOf("northwind");
        ASSERT_TRUE(northwindId.has_value());
        ASSERT_NE(service.getTargetPartnerId(), *northwindId);
        std::string connectState;
        if (testCase.connectionFor != nullptr) {
            const auto partnerId = idOf(testCase.connectionFor);
            ASSERT_TRUE(partnerId.has_value());
            service.refreshPartnerConnectInfo(*partnerId);
            ASSERT_TRUE(harness.waitForEvent("PartnerAttemptConnect"));
            connectState = service.getPartnerConnectAttempt().value().state;
        }
        if (testCase.newSession) {
            service.signOut();
            ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
            ASSERT_TRUE(harness.signInWithCode().has_value());
            ASSERT_TRUE(harness.waitForEvent("ProductServiceStarted", 2));
            ASSERT_TRUE(harness.waitUntilIdle());
            ASSERT_NE(service.getTargetPartnerId(), *northwindId);
        }
        ASSERT_TRUE(harness.settle());
        harness.events().clear();
        const auto userRecords = harness.backend().requests().matching(kUserRoute).size();
        const auto target = service.getTargetPartnerId();

        service.redirectFromPartner("northwind", testCase.state(connectState));
        service.redirectFromPartner("northwind", testCase.state(connectState));
        if (testCase.actedOn > 0) {
            ASSERT_TRUE(harness.waitForEvent("UserAccountsChanged"));
        }
        ASSERT_TRUE(harness.settle());
        EXPECT_EQ(harness.events().count("RedirectFromPartner"), testCase.actedOn);
        EXPECT_EQ(harness.backend().requests().matching(kUserRoute).size() - userRecords, testCase.actedOn)
            << "user records read";
        EXPECT_EQ(service.getTargetPartnerId(), testCase.actedOn > 0 ? *northwindId : target);
        EXPECT_TRUE(harness.log().contains(testCase.warning));
        EXPECT_EQ(service.getPartnerConnectAttempt().has_value(),
                  testCase.connectionFor != nullptr && !testCase.newSession && testCase.actedOn == 0)
            << "an ignored redirect leaves the connection of this session under way";
        if (testCase.actedOn > 0) {
            EXPECT_FALSE(harness.log().contains(connectState)) << "the state is never logged";
        }
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

// A failed request keeps why it failed, for the toast of its event: refused, an answer that
// cannot be read; a failure that no answer of the backend explains has no cause, whatever the
// request of that kind before it said.
TEST(CoreServiceSignInTest, AFailedRequestKeepsWhyItFailed)
{
    using velk::model::DownloadFailureCause;
    using velk::model::FailedRequest;
    const RouteMatch userRoute{"/client/api/v3/users", "POST", {}};
    const std::string invalidUtf8 = "{\"state\": \"\xff\xfe\"}";
    struct Case {
        const char* name;
        bool signedIn;
        std::function<void(ServiceHarness&)> fail;
        const char* event;
        std::size_t eventCount;
        FailedRequest request;
        DownloadFailureCause cause;
    };
    const auto lastPartner = [](ServiceHarness& harness) { return harness.service().getAvailablePartners().back().id; };
    const std::vector<Case> cases{
        {"refused code", false,
         [](ServiceHarness& harness) {
             harness.backend().faults().setRouteStatus(kTokenRoute, 400, 1);
             ASSERT_TRUE(harness.signInWithCode().has_value());
         },
         "AuthorizationSignInFailed", 1, FailedRequest::kSignIn, DownloadFailureCause::kServerRefused},
        {"unreadable connect state", true,
         [&](ServiceHarness& harness) {
             harness.backend().faults().setRouteResponse(kConnectRoute, {200, invalidUtf8, "application/json", {}}, 1);
             harness.service().refreshPartnerConnectInfo(lastPartner(harness));
         },
         "PartnerConnectFailed", 1, FailedRequest::kPartnerConnect, DownloadFailureCause::kAnswerUnreadable},
        {"unknown partner after a refused connect state", true,
         [&](ServiceHarness& harness) {
             harness.backend().faults().setRouteStatus(kConnectRoute, 404, 1);
             harness.service().refreshPartnerConnectInfo(lastPartner(harness));
             ASSERT_TRUE(harness.waitForEvent("PartnerConnectFailed"));
             EXPECT_EQ(harness.service().getRequestFailureCause(FailedRequest::kPartnerConnect),
                       DownloadFailureCause::kServerRefused);
             harness.service().refreshPartnerConnectInfo(velk::model::PartnerId{99});
         },
         "PartnerConnectFailed", 2, FailedRequest::kPartnerConnect, DownloadFailureCause::kUnknown},
        {"unreadable user record", true,
         [&](ServiceHarness& harness) {
             harness.backend().faults().setRouteResponse(userRoute, {200, invalidUtf8, "application/json", {}}, 1);
             CoreServiceTestAccess::userRecordTimer(harness.core())->timerCallback();
         },
         "UserDataRetrievalFailed", 1, FailedRequest::kUserRecord, DownloadFailureCause::kAnswerUnreadable},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness(testCase.signedIn ? withStoredSignIn() : ServiceHarnessOptions{});
        if (testCase.signedIn) {
            ASSERT_TRUE(harness.startSignedIn());
        } else {
            harness.service().initialize();
            ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
        }
        EXPECT_EQ(harness.service().getRequestFailureCause(testCase.request), DownloadFailureCause::kUnknown);
        testCase.fail(harness);
        ASSERT_TRUE(harness.waitForEvent(testCase.event, testCase.eventCount));
        EXPECT_EQ(harness.service().getRequestFailureCause(testCase.request), testCase.cause);
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
    }
}

} // namespace
} // namespace tovlin::test
