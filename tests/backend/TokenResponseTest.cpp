/*
 * Checks how a token endpoint's JSON answer becomes TokenData with absolute expiry times. Most
 * cases pass a fixed time to parseTokenResponse so that expiries can be compared exactly; the last
 * one lets it read the steady clock. Lifetimes are judged as a pair, whereas an absent key or a
 * token that is not text rejects the whole answer.
 */
#include "backend/TokenResponse.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace velk::backend;
using namespace std::chrono_literals;

namespace {

const TokenData::TimePoint kNow{std::chrono::hours(5)};

// The lifetimes are inserted as raw JSON, so a case can pass a number, null, an object or a quoted
// string. The doubled braces are fmt's escape for literal ones.
std::string answer(std::string_view expiresIn, std::string_view refreshExpiresIn)
{
    return fmt::format(R"({{"access_token":"A","expires_in":{},"refresh_expires_in":{},"refresh_token":"R"}})",
                       expiresIn, refreshExpiresIn);
}

} // namespace

TEST(TokenResponseTest, LifetimesAboveZeroSetTheExpiriesOtherwiseBothAreOneYear)
{
    // Six seconds are taken off each lifetime, the defaults included: 300 becomes 294.
    constexpr auto kYear = kDefaultTokenLifetime - 6s;
    constexpr auto kLongest = kMaximumTokenLifetime - 6s;
    struct Case {
        std::string expiresIn, refreshExpiresIn;
        std::chrono::seconds access, refresh;
    };
    // One unusable lifetime replaces both: "300" with "0" gives a year twice. A fraction is
    // unusable even when whole, as in 300.0. A lifetime of 1 is valid and gives -5s, a token
    // already expired on arrival.
    for (const auto& [expiresIn, refreshExpiresIn, access, refresh] : std::initializer_list<Case>{
             {"300", "1800", 294s, 1794s},
             {"1", "7", -5s, 1s},
             {"0", "1800", kYear, kYear},
             {"300", "0", kYear, kYear},
             {"-300", "1800", kYear, kYear},
             {"300.0", "1800", kYear, kYear},
             {"300.5", "1800", kYear, kYear},
             {"\"300\"", "1800", kYear, kYear},
             {"300", "null", kYear, kYear},
             {"300", "{}", kYear, kYear},
             // Lifetimes beyond a hundred years are cut so the arithmetic cannot overflow.
             {"18446744073709551615", "9223372036854775807", kLongest, kLongest},
         }) {
        SCOPED_TRACE(expiresIn + " / " + refreshExpiresIn);
        const auto tokens = parseTokenResponse(answer(expiresIn, refreshExpiresIn), "client", kNow);
        ASSERT_TRUE(tokens.has_value());
        EXPECT_EQ(tokens->accessTokenExpiry - kNow, access);
        EXPECT_EQ(tokens->refreshTokenExpiry - kNow, refresh);
    }
}

TEST(TokenResponseTest, AnAnswerNeedsAllFourKeysAndTokenTexts)
{
    const auto tokens = parseTokenResponse(
        R"({"access_token":"A","expires_in":300,"refresh_expires_in":1800,"refresh_token":"R","token_type":"Bearer"})",
        "client", kNow);
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ(*tokens, (TokenData{"A", kNow + 294s, "R", kNow + 1794s, "client"}));

    // Each body lacks a key, has a token of the wrong type, is not an object, or is not complete
    // JSON.
    for (const char* body : {
             R"({"access_token":"A","expires_in":300,"refresh_token":"R"})",
             R"({"expires_in":300,"refresh_expires_in":1800,"refresh_token":"R"})",
             R"({"access_token":"A","refresh_expires_in":1800,"refresh_token":"R"})",
             R"({"access_token":"A","expires_in":300,"refresh_expires_in":1800})",
             R"({"access_token":5,"expires_in":300,"refresh_expires_in":1800,"refresh_token":"R"})",
             R"({"access_token":"A","expires_in":300,"refresh_expires_in":1800,"refresh_token":null})",
             R"([{"access_token":"A","expires_in":300,"refresh_expires_in":1800,"refresh_token":"R"}])",
             R"("access_token")",
             R"({"access_token":"A",)",
             "",
         }) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(parseTokenResponse(body, "client", kNow).has_value());
    }
}

TEST(TokenResponseTest, TheClockIsReadWhenNoTimeIsGiven)
{
    const auto before = std::chrono::steady_clock::now();
    const auto tokens = parseTokenResponse(answer("300", "1800"), "client");
    const auto after = std::chrono::steady_clock::now();
    ASSERT_TRUE(tokens.has_value());
    // The clock is read between the two samples, so the expiry must lie between them, each shifted
    // by 294 seconds.
    EXPECT_GE(tokens->accessTokenExpiry, before + 294s);
    EXPECT_LE(tokens->accessTokenExpiry, after + 294s);
}
