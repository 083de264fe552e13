/*
 * Pins the exact text of the URLs used for signing in. The two helpers for encoding a value and
 * for joining parameters to a base are checked alone first, then through the callables in the
 * settings record that `GenerateSettings` returns. Those build on each other: a redirect URI is
 * made with its own query, then encoded again as one value inside the sign-in or partner URL.
 * Whole strings are compared, so a change in parameter order or in the set of escaped characters
 * fails here.
 */
#include "application/GenerateSettings.h"
#include "application/SignInUrls.h"

#include <gtest/gtest.h>

namespace {

using velk::application::appendQueryParameters;
using velk::application::encodeQueryComponent;
using velk::application::GenerateSettings;

// Has no query of its own, so the first parameter joined to it follows a "?".
constexpr std::string_view kAuthUrl = "https://localhost:8443/identity/auth";

TEST(SignInUrlsTest, QueryComponentEncoding)
{
    // A space becomes "+", so a literal "+" has to become "%2B" or it would read back as a space.
    // Text outside ASCII is escaped byte by byte: the two bytes of "\xC3\xA9" give two escapes.
    // The row with the NUL passes its length, 3, because a view made from the bare literal would
    // end at the NUL and be empty.
    for (const auto& [text, encoded] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"a b", "a+b"},
             {"+", "%2B"},
             {"&", "%26"},
             {"%", "%25"},
             {"=", "%3D"},
             {"#[]\"", "%23%5B%5D%22"},
             {"-._~!$'()*,;:@/", "-._~!$'()*,;:@/"},
             // The local backend's HTTP library refuses a second "?" in a request's target.
             {"?", "%3F"},
             {"AZaz09", "AZaz09"},
             {"\xC3\xA9", "%C3%A9"},
             {std::string_view("\x00\x01\x7F", 3), "%00%01%7F"},
             {"", ""},
         }) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(encodeQueryComponent(text), encoded);
    }
}

TEST(SignInUrlsTest, AQueryIsJoinedWithAnAmpersandOnlyAfterAQuestionMarkPastTheFirstCharacter)
{
    // In the last row the "?" is at index 0 and does not count as the start of a query, so a
    // second "?" is added. A base that ends in "?" still gets the "&".
    for (const auto& [base, joined] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"https://partner.example/cb", "https://partner.example/cb?k=v"},
             {"https://partner.example/cb?session=1", "https://partner.example/cb?session=1&k=v"},
             {"https://partner.example/cb?", "https://partner.example/cb?&k=v"},
             {"?session=1", "?session=1?k=v"},
         }) {
        SCOPED_TRACE(base);
        EXPECT_EQ(appendQueryParameters(base, {{"k", "v"}}), joined);
    }
}

TEST(SignInUrlsTest, RedirectUriWithAndWithoutAnApplicationCallback)
{
    const auto settings = GenerateSettings{}();
    EXPECT_EQ(settings.computeAuthRedirectUri("a b", std::nullopt),
              "Korvelando-Tovlin://authentication?kc_idp_hint=a+b");
    // With a callback, that address becomes the base and the application's own address travels in
    // `app_callback`. Its ":" and "/" stay as they are, since the encoding leaves them alone.
    EXPECT_EQ(settings.computeAuthRedirectUri("a b", std::string_view("https://partner.example/connect")),
              "https://partner.example/connect?app_callback=Korvelando-Tovlin://authentication&kc_idp_hint=a+b");
    EXPECT_EQ(settings.computeAuthRedirectUri("p", std::string_view("https://partner.example/connect?session=1")),
              "https://partner.example/connect?session=1&app_callback=Korvelando-Tovlin://authentication"
              "&kc_idp_hint=p");
}

TEST(SignInUrlsTest, SignInUrlCarriesTheStateAndTheChallengeInKeyOrder)
{
    const auto settings = GenerateSettings{}();
    // The hint stands in the redirect URI's own query too, so it is encoded twice there.
    EXPECT_EQ(settings.computeSignInUrl(kAuthUrl, "a b", std::nullopt, "S", "C"),
              "https://localhost:8443/identity/auth?client_id=client-app&code_challenge=C"
              "&code_challenge_method=S256&kc_idp_hint=a+b"
              "&redirect_uri=Korvelando-Tovlin://authentication%3Fkc_idp_hint%3Da%2Bb&response_type=code&state=S");
    // The redirect's own "?", "=" and "&" turn into "%3F", "%3D" and "%26"; unescaped,
    // `app_callback` would become a parameter of the outer URL.
    EXPECT_EQ(settings.computeSignInUrl(kAuthUrl, "partner", std::string_view("https://partner.example/connect?session=1"),
                                        "S/1", "C-2"),
              "https://localhost:8443/identity/auth?client_id=client-app&code_challenge=C-2"
              "&code_challenge_method=S256&kc_idp_hint=partner"
              "&redirect_uri=https://partner.example/connect%3Fsession%3D1%26app_callback%3DKorvelando-Tovlin://"
              "authentication%26kc_idp_hint%3Dpartner&response_type=code&state=S/1");
    // An address that already has a query keeps it and is continued with "&". An empty hint still
    // writes its key, in both places.
    EXPECT_EQ(settings.computeSignInUrl("https://id.example/auth?realm=r", "", std::nullopt, "S", "C"),
              "https://id.example/auth?realm=r&client_id=client-app&code_challenge=C&code_challenge_method=S256"
              "&kc_idp_hint=&redirect_uri=Korvelando-Tovlin://authentication%3Fkc_idp_hint%3D&response_type=code"
              "&state=S");
}

TEST(SignInUrlsTest, PartnerConnectUrlKeepsTheBackendsStateInKeyOrder)
{
    const auto settings = GenerateSettings{}();
    // Unescaped, the "&" in this state would end the value early, leaving "x" as a separate
    // parameter.
    EXPECT_EQ(settings.computePartnerConnectUrl(kAuthUrl, "steam", "state+1&x", std::nullopt),
              "https://localhost:8443/identity/auth?client_id=client-app&kc_idp_hint=steam"
              "&redirect_uri=Korvelando-Tovlin://authentication%3Fkc_idp_hint%3Dsteam&response_type=code"
              "&state=state%2B1%26x");
    EXPECT_EQ(settings.computePartnerConnectUrl(kAuthUrl, "steam", "s", std::string_view("https://partner.example/c")),
              "https://localhost:8443/identity/auth?client_id=client-app&kc_idp_hint=steam"
              "&redirect_uri=https://partner.example/c%3Fapp_callback%3DKorvelando-Tovlin://authentication"
              "%26kc_idp_hint%3Dsteam&response_type=code&state=s");
}

} // namespace
