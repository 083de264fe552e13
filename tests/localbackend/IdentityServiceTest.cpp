/*
 * Exercises the sign-in service of a local backend, partly over its HTTPS endpoints and partly by
 * direct calls on the service object. The usual path is a sign-in that yields a code, the exchange
 * of that code at the token endpoint, a refresh with the token received, and a logout. The fixture
 * starts a backend and a client for each test, so codes and tokens from one test are unknown in
 * the next. Codes come from the sign-in page where the redirect matters and straight from the
 * service elsewhere. Refusals are checked by status and, in most cases, by the error name in the
 * JSON body.
 */
#include "localbackend/LocalBackend.h"
#include "localbackend/TestClient.h"

#include <gtest/gtest.h>

#include <map>

using namespace velk::localbackend;
using nlohmann::json;
using tovlin::test::makeClient;
using tovlin::test::parseJson;
using tovlin::test::startBackend;

namespace {

// Spelling and case matter: the redirect test expects the same address in lower case to be
// refused. Queries carry it percent-encoded, with %3A%2F%2F for "://".
constexpr const char* kRedirect = "Korvelando-Tovlin://authentication";
// A verifier and its S256 challenge, computed apart from this code with
// "openssl dgst -sha256 -binary | base64" and the URL alphabet without padding.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mJ92ZbZvEXUJ3bcr6uc0j7lpf3rbwc";
// SHA-256 gives 32 bytes, which are 44 Base64 characters with one "=" of padding, so 43 without
// it.
constexpr const char* kChallenge = "DiCXQA6KFhrUqfFG9wYgaArdswlAlDATZdoFMp88As0";

// Gives each test a running backend and a client connected to it, along with short ways to get a
// code and to post a form.
class IdentityServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = startBackend();
        // A fatal failure here ends SetUp before the null backend is dereferenced, and GoogleTest
        // then skips the test body.
        ASSERT_NE(backend, nullptr);
        client = makeClient(*backend);
    }

    /** A code for a sign-in, with or without a challenge. */
    std::string code(const std::string& challenge = {})
    {
        // Asks the service directly, without the sign-in page. A code is expected even without a
        // challenge, as the refusal comes later, at the exchange. ASSERT macros need a void
        // function, so a failure is recorded by EXPECT and the caller goes on with an empty code.
        const auto made
            = backend->identity().authorize({"tovlin-desktop", kRedirect, challenge, challenge.empty() ? "" : "S256"});
        EXPECT_TRUE(made.has_value());
        return made.value_or("");
    }

    /** POSTs the form to the token endpoint, with Basic authorisation when credentials are given. */
    httplib::Result post(const char* path, const httplib::Params& form, const char* credentials = nullptr)
    {
        httplib::Headers headers;
        if (credentials != nullptr)
            headers.emplace("Authorization", std::string("Basic ") + credentials);
        // Given Params, the HTTP library sends them URL-encoded as a form, the body type the token
        // endpoint requires.
        return client->Post(path, headers, form);
    }

    // Declared before the client, so it is destroyed after it: the connection goes away while the
    // server still exists.
    std::unique_ptr<LocalBackend> backend;
    std::unique_ptr<httplib::SSLClient> client;
};

// Base64 of "tovlin-desktop:", the public client's Basic authorisation.
constexpr const char* kClientBasic = "dG92bGluLWRlc2t0b3A6";

} // namespace

TEST_F(IdentityServiceTest, CodeAndRefreshGrantsIssueUsableTokens)
{
    // The sign-in page redirects back with a code, the state and the hint.
    const auto page = client->Get(
        ("/identity/"
         "auth?client_id=tovlin-desktop&response_type=code&redirect_uri=Korvelando-Tovlin%3A%2F%2Fauthentication"
         "&state=s1&kc_idp_hint=northwind&code_challenge_method=S256&code_challenge="
            + std::string(kChallenge))
            .c_str());
    // The result is empty when no response came at all, so it has to be tested before its status
    // or headers are read.
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 302);
    const std::string location = page->get_header_value("Location");
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // "starts with" test.
    ASSERT_EQ(location.rfind(std::string(kRedirect) + "?code=", 0), 0u) << location;
    EXPECT_NE(location.find("&state=s1&kc_idp_hint=northwind"), std::string::npos);
    // Takes what lies between "code=" (5 characters) and the first "&". In "...?code=abc&state=s1"
    // that is "abc". It works because the code is the first parameter, as checked above.
    const std::string pageCode
        = location.substr(location.find("code=") + 5, location.find('&') - location.find("code=") - 5);

    const auto granted = post("/identity/token",
        {{"grant_type", "authorization_code"}, {"code", pageCode}, {"redirect_uri", kRedirect},
            {"code_verifier", kVerifier}},
        kClientBasic);
    ASSERT_TRUE(granted);
    ASSERT_EQ(granted->status, 200) << granted->body;
    // The answer holds tokens, so no cache on the way may keep a copy.
    EXPECT_EQ(granted->get_header_value("Cache-Control"), "no-store");
    const json tokens = parseJson(granted->body);
    // Lifetimes are in seconds: the access token lasts five minutes, the refresh token half an
    // hour.
    EXPECT_EQ(tokens["expires_in"], 300);
    EXPECT_EQ(tokens["refresh_expires_in"], 1800);
    const std::string accessToken = tokens["access_token"];
    const std::string refreshToken = tokens["refresh_token"];
    EXPECT_EQ(backend->identity().checkAccessToken(accessToken), AccessTokenState::kValid);

    // A code is good once.
    const auto again = post("/identity/token",
        {{"grant_type", "authorization_code"}, {"code", pageCode}, {"redirect_uri", kRedirect},
            {"code_verifier", kVerifier}},
        kClientBasic);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);
    EXPECT_EQ(parseJson(again->body)["error"], "invalid_grant");

    // A refresh gives new tokens and retires the refresh token it used.
    const httplib::Params refresh{
        {"grant_type", "refresh_token"}, {"client_id", "tovlin-desktop"}, {"refresh_token", refreshToken}};
    // No Basic authorisation this time: for a refresh the public client names itself by client_id
    // in the form.
    const auto refreshed = post("/identity/token", refresh);
    ASSERT_TRUE(refreshed);
    ASSERT_EQ(refreshed->status, 200) << refreshed->body;
    const json next = parseJson(refreshed->body);
    EXPECT_NE(next["refresh_token"], refreshToken);
    EXPECT_EQ(backend->identity().checkAccessToken(next["access_token"].get<std::string>()), AccessTokenState::kValid);
    const auto reused = post("/identity/token", refresh);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->status, 400);
    // One pair of tokens from the code and one from the refresh; the two refused requests must not
    // have added any.
    EXPECT_EQ(backend->identity().issuedTokens().size(), 2u);

    // Logout ends the sign-in: its tokens stop working.
    const auto loggedOut
        = post("/identity/logout", {{"client_id", "tovlin-desktop"}, {"refresh_token", next["refresh_token"]}});
    ASSERT_TRUE(loggedOut);
    EXPECT_EQ(loggedOut->status, 204);
    // The token's lifetime is far from over, so the logout must have removed it: the service no
    // longer knows it, rather than finding it expired.
    EXPECT_EQ(
        backend->identity().checkAccessToken(next["access_token"].get<std::string>()), AccessTokenState::kUnknown);
    const auto afterLogout = post("/identity/token",
        {{"grant_type", "refresh_token"}, {"client_id", "tovlin-desktop"}, {"refresh_token", next["refresh_token"]}});
    ASSERT_TRUE(afterLogout);
    EXPECT_EQ(afterLogout->status, 400);
}

TEST_F(IdentityServiceTest, SignInAcceptsTheRegisteredRedirectFollowedByAQuery)
{
    // Accepted is the exact registered address, alone or followed directly by "?" and whatever
    // comes after, even nothing. The entry with "#?x" shows that a question mark further on does
    // not help, and the shorter address that a mere beginning is not enough.
    const std::pair<std::string, bool> addresses[] = {
        {kRedirect, true},
        {std::string(kRedirect) + "?kc_idp_hint=northwind", true},
        {std::string(kRedirect) + "?", true},
        {std::string(kRedirect) + "/", false},
        {std::string(kRedirect) + "s?kc_idp_hint=northwind", false},
        {std::string(kRedirect) + "#?x", false},
        {"korvelando-tovlin://authentication", false},
        {"Korvelando-Tovlin://auth", false},
        {"", false},
    };
    for (const auto& [address, accepted] : addresses) {
        SCOPED_TRACE(address);
        EXPECT_EQ(backend->identity().acceptsRedirectUri(address), accepted);
    }

    // The code goes back to the address with its query; its exchange needs that exact address.
    const std::string withHint = std::string(kRedirect) + "?kc_idp_hint=northwind";
    // Each call signs in anew and returns a fresh code. The encoded %3F and %3D keep the hint
    // inside the redirect_uri value instead of making it a parameter of the sign-in page.
    const auto signIn = [&] {
        const auto page = client->Get(("/identity/auth?client_id=tovlin-desktop&response_type=code&redirect_uri="
                                        "Korvelando-Tovlin%3A%2F%2Fauthentication%3Fkc_idp_hint%3Dnorthwind"
                                        "&code_challenge_method=S256&code_challenge="
            + std::string(kChallenge))
                .c_str());
        EXPECT_TRUE(page);
        EXPECT_EQ(page->status, 302);
        const std::string location = page->get_header_value("Location");
        // The address already has a query, so the code is joined with "&", where the bare address
        // gets "?".
        EXPECT_EQ(location.rfind(withHint + "&code=", 0), 0u) << location;
        // Neither state nor hint was sent to the page, so the code is the last parameter and runs
        // to the end.
        return location.substr(location.find("code=") + 5);
    };
    // The bare address is a registered one, yet the exchange fails, because the code was issued
    // for the address with the hint.
    const auto bare = post("/identity/token",
        {{"grant_type", "authorization_code"}, {"code", signIn()}, {"redirect_uri", kRedirect},
            {"code_verifier", kVerifier}},
        kClientBasic);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 400);
    EXPECT_EQ(parseJson(bare->body)["error"], "invalid_grant");
    // Uses a code of its own, so the outcome does not depend on what the refused exchange did to
    // the first one.
    const auto exact = post("/identity/token",
        {{"grant_type", "authorization_code"}, {"code", signIn()}, {"redirect_uri", withHint},
            {"code_verifier", kVerifier}},
        kClientBasic);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->status, 200) << exact->body;
}

TEST_F(IdentityServiceTest, PkceVerifierMustMatchTheChallenge)
{
    struct Case {
        const char* name;
        bool withChallenge;
        const char* verifier; // null: none sent
        int status;
    };
    // The wrong verifier differs from the right one in its last character alone, so a comparison
    // of just the beginning would let it through.
    const Case cases[] = {
        {"matching verifier", true, kVerifier, 200},
        {"wrong verifier", true, "dBjftJeZ4CVP-mJ92ZbZvEXUJ3bcr6uc0j7lpf3rbwX", 400},
        {"missing verifier", true, nullptr, 400},
        {"verifier without challenge", false, kVerifier, 400},
        // The public desktop client must sign in with PKCE: a code without a challenge could be
        // anybody's.
        {"neither", false, nullptr, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Params form{{"grant_type", "authorization_code"}, {"code", code(c.withChallenge ? kChallenge : "")},
            {"redirect_uri", kRedirect}};
        // A null verifier leaves the field out of the form altogether, which is a different
        // request from one with an empty value.
        if (c.verifier != nullptr)
            form.emplace("code_verifier", c.verifier);
        const auto answer = post("/identity/token", form, kClientBasic);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        if (c.status == 400) {
            EXPECT_EQ(parseJson(answer->body)["error"], "invalid_grant");
        }
    }
    // Ties the service's own calculation to the pair computed with openssl; the exchanges above
    // would also succeed with two constants that were wrong in the same way as the service.
    EXPECT_EQ(pkceChallenge(kVerifier), kChallenge);
    // The "plain" method is turned down when the code is requested, before there is anything to
    // exchange.
    EXPECT_FALSE(backend->identity().authorize({"tovlin-desktop", kRedirect, kChallenge, "plain"}).has_value());
}

TEST_F(IdentityServiceTest, WrongClientAuthorisationIsRefused)
{
    struct Case {
        const char* name;
        const char* credentials;
        httplib::Params extra;
        int status;
        const char* error;
    };
    // Failed client authorisation gives 401 with invalid_client; once the client is accepted, a
    // fault in the request itself gives 400 with its own error name.
    const Case cases[] = {
        {"no authorisation", nullptr, {}, 401, "invalid_client"},
        {"other client", "b3RoZXI6", {}, 401, "invalid_client"}, // "other:"
        {"with a password", "dG59jEokXKAed0a9w4O6uG==", {}, 401, "invalid_client"}, // "tovlin-desktop:x"
        {"not base64", "%%%", {}, 401, "invalid_client"},
        {"other redirect", kClientBasic, {{"redirect_uri", "https://example.invalid/"}}, 400, "invalid_grant"},
        {"unknown grant", kClientBasic, {{"grant_type", "password"}}, 400, "unsupported_grant_type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A map lets a case's extra fields replace the defaults. Params is a multimap, so adding
        // to it directly would send grant_type or redirect_uri twice.
        std::map<std::string, std::string> fields{
            {"grant_type", "authorization_code"}, {"code", code()}, {"redirect_uri", kRedirect}};
        for (const auto& [key, value] : c.extra)
            fields[key] = value;
        const httplib::Params form(fields.begin(), fields.end());
        const auto answer = post("/identity/token", form, c.credentials);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        EXPECT_EQ(parseJson(answer->body)["error"], c.error);
        // HTTP asks for this header with a 401, naming the scheme to use; the 400 answers must
        // come without it.
        EXPECT_EQ(answer->has_header("WWW-Authenticate"), c.status == 401);
    }

    // The sign-in page never redirects to an address the client did not register, and names a
    // missing key.
    const std::pair<const char*, const char*> pages[] = {
        {"client_id=tovlin-desktop&response_type=code&redirect_uri=https%3A%2F%2Fexample.invalid%2F",
            "Unknown client_id or redirect_uri.\n"},
        {"client_id=tovlin-desktop&response_type=code", "Missing query parameter redirect_uri.\n"},
        {"response_type=code&redirect_uri=Korvelando-Tovlin%3A%2F%2Fauthentication",
            "Missing query parameter client_id.\n"},
    };
    // While the client or its address is not established, the error is shown as plain text on the
    // page itself.
    for (const auto& [query, text] : pages) {
        const auto page = client->Get(("/identity/auth?" + std::string(query)).c_str());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 400);
        EXPECT_EQ(page->body, text);
        EXPECT_FALSE(page->has_header("Location"));
    }
    // Here both client and address are known, so the error travels back to the application in the
    // redirect instead of being shown as a page.
    const auto noResponseType
        = client->Get("/identity/auth?client_id=tovlin-desktop&redirect_uri=Korvelando-Tovlin%3A%2F%2Fauthentication");
    ASSERT_TRUE(noResponseType);
    EXPECT_EQ(noResponseType->status, 302);
    // (The HTTP client decodes the "Location" header it reads.)
    EXPECT_EQ(noResponseType->get_header_value("Location"),
        "Korvelando-Tovlin://authentication?error=invalid_request"
        "&error_description=missing query parameter response_type");

    // A form body is required.
    const auto jsonBody = client->Post("/identity/token", R"({"grant_type":"refresh_token"})", "application/json");
    // The request has no credentials either, yet the answer is 400 and not the 401 of the first
    // case above, so the wrong body type is reported first.
    ASSERT_TRUE(jsonBody);
    EXPECT_EQ(jsonBody->status, 400);
}
