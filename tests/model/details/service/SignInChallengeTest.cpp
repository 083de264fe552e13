/*
 * Checks the PKCE helpers of a sign-in: the challenge derived from a verifier, and the random
 * state and verifier made for each new sign-in.
 */
#include "model/details/service/SignInChallenge.h"

#include <gtest/gtest.h>

namespace velk::model::details::service {
namespace {

TEST(SignInChallengeTest, S256ChallengeOfTheVerifier)
{
    // The worked example of the PKCE specification.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignInChallengeTest, EverySignInHasItsOwnRandomStateAndVerifier)
{
    const auto first = makePendingSignIn();
    const auto second = makePendingSignIn();
    // An empty result must stop the test here, since the lines below dereference both.
    ASSERT_TRUE(first && second);
    for (const auto* text : {&first->state, &first->codeVerifier, &second->state, &second->codeVerifier}) {
        // Unpadded base64url needs 43 characters for 32 bytes: 256 bits at six per character,
        // rounded up.
        EXPECT_EQ(text->size(), 43u);
        EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    EXPECT_NE(first->state, first->codeVerifier);
    EXPECT_NE(first->state, second->state);
    EXPECT_NE(first->codeVerifier, second->codeVerifier);
}

} // namespace
} // namespace velk::model::details::service
