/*
 * Checks how the client obtains, renews and ends its tokens against a local backend that issues
 * grants and records the requests it receives. The tests build a client through the fixture, bring
 * it into a starting state, run an operation and compare the returned error, where an empty
 * optional means success, with the recorded requests and the callback events. Faults and token
 * lifetimes belong to the backend rather than to a client, so the table tests clear the faults
 * before a case begins. Callback logs are attached after a preparatory sign-in, which keeps its
 * events out of the comparison.
 */
#include "backend/ApiClientFixture.h"

#include "localbackend/IdentityService.h"
#include "util/text/Base64.h"

#include <functional>

using velk::backend::ErrorStatus;
using velk::backend::toString;
using velk::localbackend::AccessTokenState;
using velk::localbackend::CannedResponse;
using velk::localbackend::pkceChallenge;

namespace {

class ApiClientSignInTest : public tovlin::test::ApiClientFixture {
protected:
    /** Asserts that no log line holds any of the secrets. */
    void expectNoSecretLogged(const std::vector<std::string>& secrets)
    {
        // The search is for plain substrings, so callers must pass non-empty secrets: an empty one
        // is found at position 0 and fails on the first line.
        for (const auto& line : logger.lines()) {
            for (const auto& secret : secrets)
                EXPECT_EQ(line.text.find(secret), std::string::npos) << "secret in log: " << line.text;
            // The Basic credentials are Base64 text, which a search for the raw values would miss,
            // so the scheme prefix is looked for instead.
            EXPECT_EQ(line.text.find("Basic "), std::string::npos) << line.text;
        }
    }
};

// Gives both sides of a comparison as text, so a failed table case prints status names and an
// empty optional reads as "success".
std::string errorText(const std::optional<ErrorStatus>& error)
{
    return error ? std::string(toString(*error)) : "success";
}

} // namespace

TEST_F(ApiClientSignInTest, CodeExchangeSendsBasicAuthorisationAndTheCodeForm)
{
    auto client = makeClient();
    EXPECT_EQ(client->getAuthUrl(), backend().authBaseUrl() + "/auth");
    EXPECT_FALSE(client->isAuthenticated());

    const auto signIn = newSignIn();
    ASSERT_FALSE(client->authenticate(signIn).has_value());
    EXPECT_TRUE(client->isAuthenticated());

    const auto token = requestsTo("/identity/token", "POST");
    ASSERT_EQ(token.size(), 1u);
    // The client id is the user name and the password is empty, but the colon between them must
    // stay: an id of "app" is sent as the Base64 of "app:", which is "YXBwOg==".
    EXPECT_EQ(token[0].header("Authorization"),
              "Basic " + velk::util::text::base64Encode(clientId() + ":"));
    EXPECT_EQ(token[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The whole map is compared, so an extra field fails the test as a missing one does. The
    // client id is not among the fields because this grant carries it in the header.
    const std::map<std::string, std::string> form{{"grant_type", "authorization_code"}, {"code", signIn.code},
        {"redirect_uri", redirectUri()}, {"code_verifier", signIn.codeVerifier}};
    EXPECT_EQ(formOf(token[0]), form);

    // The tokens work for the backend.
    EXPECT_TRUE(client->getConnectState().has_value());
    // The newest grant is the last in the list, here the one the code exchange produced. Reading
    // it after the connect request lets the log check below cover the bearer request too.
    const auto issued = backend().identity().issuedTokens().back();
    expectNoSecretLogged({signIn.code, signIn.codeVerifier, issued.accessToken, issued.refreshToken});
}

TEST_F(ApiClientSignInTest, CodeExchangeCarriesTheVerifierOnlyForAChallengedSignIn)
{
    const std::string verifier = "dBjftJeZ4CVP-mJ92ZbZvEXUJ3bcr6uc0j7lpf3rbwc";
    auto client = makeClient();

    // A sign-in opened with a challenge needs its verifier ...
    EXPECT_EQ(client->authenticate({newCode(pkceChallenge(verifier)), clientId(), redirectUri()}),
              ErrorStatus::kBadRequest);
    // This state also matters for the next step: a client that held a sign-in would refuse the
    // second exchange without sending it.
    EXPECT_FALSE(client->isAuthenticated());

    // A fresh code is opened with the same challenge, so the verifier is the only difference from
    // the refused attempt.
    ASSERT_FALSE(client->authenticate({newCode(pkceChallenge(verifier)), clientId(), redirectUri(), verifier}));
    EXPECT_TRUE(client->isAuthenticated());
    const auto token = requestsTo("/identity/token", "POST");
    ASSERT_EQ(token.size(), 2u);
    // A sign-in without a verifier leaves the field out of the form altogether instead of sending
    // it empty.
    EXPECT_FALSE(formOf(token[0]).contains("code_verifier"));
    EXPECT_EQ(formOf(token[1]).at("code_verifier"), verifier);
    expectNoSecretLogged({verifier});
}

TEST_F(ApiClientSignInTest, RefreshTokenSignInSendsTheRefreshForm)
{
    // The identity service issues this grant directly, so the client itself starts with no sign-in
    // and the refresh token is all it is given.
    const auto issued = backend().identity().issueTokens();
    auto client = makeClient();
    tovlin::test::CallbackLog callbacks;
    callbacks.attach(*client);

    ASSERT_FALSE(client->refreshTokens({issued.refreshToken, clientId()}).has_value());
    EXPECT_TRUE(client->isAuthenticated());
    // Both events are due because nothing was held before; a refresh of a held sign-in reports
    // "refreshToken" alone.
    EXPECT_EQ(callbacks.events, (std::vector<std::string>{"signedIn", "refreshToken"}));
    const auto granted = backend().identity().issuedTokens().back();
    // The callback must hand over the newly granted refresh token, not the one that was sent,
    // since that is what the receiver needs for the next refresh.
    EXPECT_EQ(callbacks.lastGrant, (velk::backend::RefreshTokenData{granted.refreshToken, clientId()}));

    const auto token = requestsTo("/identity/token", "POST");
    ASSERT_EQ(token.size(), 1u);
    // Unlike the code exchange, a refresh names the client in the form and sends no Authorization
    // header.
    EXPECT_FALSE(token[0].header("Authorization").has_value());
    EXPECT_EQ(formOf(token[0]), (std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                                       {"client_id", clientId()},
                                                                       {"refresh_token", issued.refreshToken}}));
    expectNoSecretLogged({issued.refreshToken, granted.refreshToken, granted.accessToken});
}

TEST_F(ApiClientSignInTest, CallbacksFollowTheOutcomeOfEveryTokenOperation)
{
    using Operation = std::function<std::optional<ErrorStatus>(ApiClient&)>;
    // The operations run inside the loop, after the client is prepared, so a fresh code is made
    // for the case at hand. They capture nothing, so the fixture helpers they call must be usable
    // without the test object.
    const auto exchange = [](ApiClient& client) { return client.authenticate(newSignIn()); };
    const auto badExchange
        = [](ApiClient& client) { return client.authenticate({"not-a-code", clientId(), redirectUri()}); };
    // The refresh token comes from a separate grant issued at call time. In the "held" case it
    // therefore differs from the one the client got when signing in.
    const auto refresh = [](ApiClient& client) {
        return client.refreshTokens({backend().identity().issueTokens().refreshToken, clientId()});
    };
    const auto badRefresh = [](ApiClient& client) { return client.refreshTokens({"not-a-token", clientId()}); };
    // Builds an operation whose refresh token is valid but whose answer is the given body, so only
    // the answer can cause the failure. The body is captured by copy because the returned lambda
    // outlives the parameter. The fault is set when the operation runs, after the preparatory
    // sign-in, which still needs a real answer.
    const auto unusableAnswer = [](const std::string& body) {
        return [body](ApiClient& client) {
            backend().faults().setRouteResponse(
                {"/identity/token", "POST", {}}, CannedResponse{200, body, "application/json", {}});
            return client.refreshTokens({backend().identity().issueTokens().refreshToken, clientId()});
        };
    };
    struct Case {
        const char* name;
        bool signedInBefore;
        Operation operation;
        std::optional<ErrorStatus> result;
        std::vector<std::string> events;
        bool signedInAfter;
    };
    // The rows separate three kinds of failure. Input refused for a missing code or client id
    // gives kNotAuthenticated and changes nothing. A failed code exchange leaves the state as it
    // was. A failed refresh, whether refused or answered with unusable data, drops a held sign-in
    // and reports "signedOut" only if there was one. Both logout and signOut end the sign-in, but
    // only signOut raises the event.
    const Case cases[] = {
        {"code exchange, none held", false, exchange, std::nullopt, {"signedIn", "refreshToken"}, true},
        // A code never replaces a held sign-in: refused before any request.
        {"code exchange, held", true, exchange, ErrorStatus::kBadRequest, {}, true},
        {"refused code exchange, none held", false, badExchange, ErrorStatus::kBadRequest, {}, false},
        {"refused code exchange, held", true, badExchange, ErrorStatus::kBadRequest, {}, true},
        {"refresh, none held", false, refresh, std::nullopt, {"signedIn", "refreshToken"}, true},
        {"refresh, held", true, refresh, std::nullopt, {"refreshToken"}, true},
        {"refused refresh, held", true, badRefresh, ErrorStatus::kBadRequest, {"signedOut"}, false},
        {"refused refresh, none held", false, badRefresh, ErrorStatus::kBadRequest, {}, false},
        {"answer without refresh_expires_in, held", true,
         unusableAnswer(R"({"access_token":"a","expires_in":300,"refresh_token":"r"})"), ErrorStatus::kBadRequest,
         {"signedOut"}, false},
        {"answer not JSON, none held", false, unusableAnswer("<html>"), ErrorStatus::kBadRequest, {}, false},
        {"answer with empty tokens, held", true,
         unusableAnswer(R"({"access_token":"","expires_in":300,"refresh_expires_in":1800,"refresh_token":""})"),
         ErrorStatus::kBadRequest, {"signedOut"}, false},
        {"answer with a numeric token, held", true,
         unusableAnswer(R"({"access_token":7,"expires_in":300,"refresh_expires_in":1800,"refresh_token":"r"})"),
         ErrorStatus::kBadRequest, {"signedOut"}, false},
        {"logout, held", true, [](ApiClient& client) { return client.logout(); }, std::nullopt, {}, false},
        {"sign-out, held", true, [](ApiClient& client) { return client.signOut(); }, std::nullopt, {"signedOut"},
         false},
        {"sign-out, none held", false, [](ApiClient& client) { return client.signOut(); }, std::nullopt, {}, false},
        {"refresh without client id, held", true,
         [](ApiClient& client) { return client.refreshTokens({"token", ""}); }, ErrorStatus::kNotAuthenticated, {},
         true},
        {"code exchange without code", false,
         [](ApiClient& client) { return client.authenticate({"", clientId(), redirectUri()}); },
         ErrorStatus::kNotAuthenticated, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A canned token answer set by an earlier case would otherwise still be in force and spoil
        // this case's sign-in.
        backend().faults().clear();
        auto client = makeClient();
        if (c.signedInBefore)
            signIn(*client);
        // Attached only now so that the preparatory sign-in leaves no events: "refresh, held"
        // expects exactly one.
        tovlin::test::CallbackLog callbacks;
        callbacks.attach(*client);
        const auto result = c.operation(*client);
        EXPECT_EQ(errorText(result), errorText(c.result));
        EXPECT_EQ(callbacks.events, c.events);
        EXPECT_EQ(client->isAuthenticated(), c.signedInAfter);
    }
}

// A second code (anyone's, handed in right after the user's own) must not swap the session.
TEST_F(ApiClientSignInTest, CodeExchangeWhileSignedInIsRefusedAndKeepsTheSignIn)
{
    auto client = makeClient();
    signIn(*client);
    const auto held = backend().identity().issuedTokens().back();
    // The number of grants is the baseline that shows later that the identity service issued
    // nothing for the second code.
    const auto grants = backend().identity().issuedTokens().size();
    tovlin::test::CallbackLog callbacks;
    callbacks.attach(*client);
    logger.clear();

    // The code is new and valid, so the refusal can only come from the sign-in already held.
    EXPECT_EQ(client->authenticate(newSignIn()), ErrorStatus::kBadRequest);

    EXPECT_TRUE(backend().requests().all().empty());
    EXPECT_TRUE(callbacks.events.empty());
    EXPECT_TRUE(client->isAuthenticated());
    EXPECT_EQ(backend().identity().issuedTokens().size(), grants);
    // The sign-in is checked from both ends: the service still accepts the old access token, and
    // the request below shows the client still sends it.
    EXPECT_EQ(backend().identity().checkAccessToken(held.accessToken), AccessTokenState::kValid);
    ASSERT_TRUE(client->getConnectState().has_value());
    EXPECT_EQ(requestsTo("/client/api/v2/users/connect").at(0).header("Authorization"), "Bearer " + held.accessToken);
    EXPECT_TRUE(logger.contains("Code exchange refused: a sign-in is held"));
}

TEST_F(ApiClientSignInTest, ExpiredAccessTokenIsRefreshedBeforeTheRequest)
{
    // A lifetime within the client's 6-second margin counts as expired at once.
    backend().identity().setTokenLifetimes(std::chrono::seconds(3), std::chrono::seconds(1800));
    auto client = makeClient();
    signIn(*client);
    // Normal lifetimes must be back before the request, or the refreshed token would again last 3
    // seconds and fall within the margin at once.
    backend().identity().setTokenLifetimes(std::chrono::seconds(300), std::chrono::seconds(1800));

    ASSERT_TRUE(client->getConnectState().has_value());
    const auto requests = backend().requests().all();
    // Exactly two requests, refresh first, show that the expired token was never tried: an attempt
    // with it would have been recorded as a third.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/identity/token");
    EXPECT_EQ(formOf(requests[0]).at("grant_type"), "refresh_token");
    EXPECT_EQ(requests[1].path, "/client/api/v2/users/connect");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + backend().identity().issuedTokens().back().accessToken);
}

TEST_F(ApiClientSignInTest, RefusedTokenIsRefreshedOnceAndTheRequestSentOnceMore)
{
    // The faults match this route only, so the token route keeps working and the refresh can
    // succeed.
    const velk::localbackend::RouteMatch connect{"/client/api/v2/users/connect", "GET", {}};
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::optional<ErrorStatus> result;
        // Requests expected on the connect route: 2 is the first attempt and its single repeat, 1
        // means there was no repeat.
        std::size_t gets;
        std::vector<std::string> events;
        bool signedInAfter;
    };
    // A 403 leads to a refresh just as a 401 does. In "401 twice" the status stays set, so the
    // repeat fails as well; the client then gives up with kUnauthorized but keeps its sign-in,
    // because the refresh itself worked. When the refresh is refused, its own error is returned
    // instead and the sign-in ends.
    const Case cases[] = {
        {"access token revoked", [] { backend().identity().expireAccessTokens(); }, std::nullopt, 2,
         {"refreshToken"}, true},
        {"one 403", [&] { backend().faults().failNextRequest(connect, 403); }, std::nullopt, 2, {"refreshToken"},
         true},
        {"401 twice", [&] { backend().faults().setRouteStatus(connect, 401); }, ErrorStatus::kUnauthorized, 2,
         {"refreshToken"}, true},
        {"refresh refused",
         [] {
             // Both kinds of token must expire: with the access token alone this would be the
             // first case, where the refresh succeeds.
             backend().identity().expireAccessTokens();
             backend().identity().expireRefreshTokens();
         },
         ErrorStatus::kBadRequest, 1, {"signedOut"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend().faults().clear();
        auto client = makeClient();
        signIn(*client);
        tovlin::test::CallbackLog callbacks;
        callbacks.attach(*client);
        c.fault();

        const auto state = client->getConnectState();
        EXPECT_EQ(errorText(state ? std::nullopt : std::optional(state.error())), errorText(c.result));
        EXPECT_EQ(requestsTo("/client/api/v2/users/connect").size(), c.gets);
        // One token request in all cases, even after a second 401, shows that the client does not
        // loop between refreshing and repeating.
        EXPECT_EQ(requestsTo("/identity/token").size(), 1u);
        EXPECT_EQ(callbacks.events, c.events);
        EXPECT_EQ(client->isAuthenticated(), c.signedInAfter);
    }
}

TEST_F(ApiClientSignInTest, SignOutEndsTheSignInAtTheIdentityService)
{
    auto client = makeClient();
    signIn(*client);
    const auto issued = backend().identity().issuedTokens().back();
    tovlin::test::CallbackLog callbacks;
    callbacks.attach(*client);

    EXPECT_FALSE(client->signOut().has_value());
    EXPECT_EQ(callbacks.events, std::vector<std::string>{"signedOut"});
    const auto logout = requestsTo("/identity/logout", "POST");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(formOf(logout[0]), (std::map<std::string, std::string>{{"client_id", clientId()},
                                                                        {"refresh_token", issued.refreshToken}}));
    // Only the refresh token was sent, yet the service no longer knows the access token either, so
    // logout ends the whole grant.
    EXPECT_EQ(backend().identity().checkAccessToken(issued.accessToken), AccessTokenState::kUnknown);

    // Signed out: nothing is sent any more, and a second logout has nothing to end.
    backend().requests().clear();
    EXPECT_EQ(client->getConnectState().error(), ErrorStatus::kNotAuthenticated);
    EXPECT_FALSE(client->logout().has_value());
    EXPECT_EQ(backend().requests().size(), 0u);
    expectNoSecretLogged({issued.accessToken, issued.refreshToken});
}
