/*
 * Checks how a received redirect text becomes a sign-in decision. The table test sends each text
 * through parseRedirectUrl, then extractInfo, then decideRedirect, so a row pins the parsed values
 * and the resulting action together. A second test looks at the parsed URL itself: its base and
 * its parameters. The tests share only the expected address and need no service or window.
 */
#include "util/model/RedirectUrl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovlin::test {
namespace {

using velk::util::model::decideRedirect;
using velk::util::model::extractInfo;
using velk::util::model::parseRedirectUrl;
using velk::util::model::RedirectAction;

// The rows match this address without regard to letter case, but only at the start of the text,
// where one leading quote is tolerated.
constexpr std::string_view kUri = "Korvelando-Tovlin://authentication";

// Rows fill this aggregate by position, so reordering or inserting a field shifts the meaning of
// the values in the table.
struct RedirectCase {
    std::string name;
    std::string text;
    bool initialized = true;
    bool signedIn = false;
    bool isRedirect = true;
    // Optional keeps a missing parameter apart from an empty one: `kc_idp_hint=` expects "", while
    // no hint at all expects nullopt.
    std::optional<std::string> code;
    std::optional<std::string> hint;
    std::optional<std::string> state;
    RedirectAction action = RedirectAction::kSignIn;
};

TEST(RedirectUrlTest, RedirectTextsToInfoAndDecision)
{
    // The NUL row passes its length, 52, because building the string from the bare literal would
    // stop at the NUL and drop `&state=x` before the parser saw it.
    const RedirectCase cases[] = {
        {"plain", "Korvelando-Tovlin://authentication?kc_idp_hint=acme&code=abc&state=s1", true, false, true,
         "abc", "acme", "s1", RedirectAction::kSignIn},
        {"quoted: the last value loses its quote", "\"Korvelando-Tovlin://authentication?kc_idp_hint=acme&code=abc\"",
         true, false, true, "abc", "acme", std::nullopt, RedirectAction::kSignIn},
        {"upper-case scheme and path", "KORVELANDO-TOVLIN://AUTHENTICATION?code=abc", true, false, true, "abc",
         std::nullopt, std::nullopt, RedirectAction::kSignIn},
        {"uri only in the middle", "open Korvelando-Tovlin://authentication?code=abc", true, false, false, {}, {}, {}, RedirectAction::kNone},
        {"another scheme", "https://authentication?code=abc", true, false, false, {}, {}, {}, RedirectAction::kNone},
        {"no code", "Korvelando-Tovlin://authentication?kc_idp_hint=acme", true, false, true, std::nullopt, "acme",
         std::nullopt, RedirectAction::kNone},
        {"no code, signed in", "Korvelando-Tovlin://authentication?kc_idp_hint=acme", true, true, true, std::nullopt,
         "acme", std::nullopt, RedirectAction::kNone},
        {"no hint", "Korvelando-Tovlin://authentication?code=abc", true, false, true, "abc", std::nullopt,
         std::nullopt, RedirectAction::kSignIn},
        {"empty hint", "Korvelando-Tovlin://authentication?kc_idp_hint=&code=abc", true, false, true, "abc", "",
         std::nullopt, RedirectAction::kSignIn},
        {"signed in with a hint", "Korvelando-Tovlin://authentication?kc_idp_hint=acme&code=abc", true, true, true,
         "abc", "acme", std::nullopt, RedirectAction::kRedirectFromPartner},
        {"signed in without a hint", "Korvelando-Tovlin://authentication?code=abc", true, true, true, "abc",
         std::nullopt, std::nullopt, RedirectAction::kNone},
        {"not initialised", "Korvelando-Tovlin://authentication?code=abc", false, false, true, "abc", std::nullopt,
         std::nullopt, RedirectAction::kNone},
        {"plus and percent decoding", "Korvelando-Tovlin://authentication?code=a+b%2Bc%3D&kc_idp_hint=x%20y", true,
         false, true, "a b+c=", "x y", std::nullopt, RedirectAction::kSignIn},
        {"malformed escape stays", "Korvelando-Tovlin://authentication?code=a%zz%4", true, false, true, "a%zz%4",
         std::nullopt, std::nullopt, RedirectAction::kSignIn},
        {"later values replace earlier, names are exact",
         "Korvelando-Tovlin://authentication?code=1&CODE=2&code=3&State=x&state=%22s%22", true, false, true, "3",
         std::nullopt, "s", RedirectAction::kSignIn},
        {"text after a NUL is not read", std::string("Korvelando-Tovlin://authentication?code=abc\0&state=x", 52),
         true, false, true, "abc", std::nullopt, std::nullopt, RedirectAction::kSignIn},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto url = parseRedirectUrl(testCase.text, kUri);
        // An assertion, since a mismatch here would leave nothing valid to dereference below; it
        // ends the whole test, so later rows do not run.
        ASSERT_EQ(url.has_value(), testCase.isRedirect);
        // Rejected texts stop here, so the remaining expectations in their rows are not compared.
        if (!url)
            continue;
        const auto info = extractInfo(*url);
        EXPECT_EQ(info.code, testCase.code);
        EXPECT_EQ(info.partnerHint, testCase.hint);
        EXPECT_EQ(info.state, testCase.state);
        // With code `abc` and hint `acme`, an initialised program gives kSignIn when signed out
        // and kRedirectFromPartner when signed in; without a code the action is kNone either way.
        EXPECT_EQ(decideRedirect(info, testCase.initialized, testCase.signedIn), testCase.action);
    }
}

TEST(RedirectUrlTest, TheBaseIsTheReceivedTextUpToTheQuery)
{
    const auto quoted = parseRedirectUrl("\"Korvelando-Tovlin://authentication?code=abc\"", kUri);
    ASSERT_TRUE(quoted.has_value());
    // The base keeps the leading quote and the received letter case, so it can differ from kUri
    // even though the text matched.
    EXPECT_EQ(quoted->base, "\"Korvelando-Tovlin://authentication");
    const auto bare = parseRedirectUrl("korvelando-tovlin://authentication", kUri);
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->parameters.empty());
    // A lone quote leaves no address to match after it.
    EXPECT_FALSE(parseRedirectUrl("\"", kUri).has_value());
}

} // namespace
} // namespace tovlin::test
