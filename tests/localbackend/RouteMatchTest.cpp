/*
 * Pins down which requests a RouteMatch picks: matchesWildcard compares a pattern with a whole
 * path, and RouteMatch::matches adds the method and the query parameters to that test.
 */
#include "localbackend/RouteMatch.h"

#include <gtest/gtest.h>

using velk::localbackend::matchesWildcard;
using velk::localbackend::RouteMatch;

TEST(RouteMatch, WildcardsMatchWholePaths)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"/client/api/v2/assets", "/client/api/v2/assets", true},
        {"/client/api/v2/assets", "/client/api/v2/assets/1", false},
        {"/client/api/v2/packages/*/download", "/client/api/v2/packages/137/download", true},
        {"/client/api/v2/packages/*/download", "/client/api/v2/packages/137", false},
        {"/archives/*", "/archives/", true},
        {"*", "", true},
        {"*a*b", "xxaxxbxb", true},
        {"*a*b", "xxaxxbxc", false},
        {"", "/", false},
    };
    // For "*a*b" on "xxaxxbxb" the second star has to take "xxbx", so a matcher that settles for
    // the first b after the a would fail here.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(matchesWildcard(c.pattern, c.text), c.matches);
    }
}

TEST(RouteMatch, MethodAndQueryNarrowTheMatch)
{
    // Extra request parameters do no harm, but a listed one must have the equal value.
    const RouteMatch route{"/client/api/v2/assets", "GET", {{"pageIndex", "2"}}};
    EXPECT_TRUE(route.matches("GET", "/client/api/v2/assets", {{"productVariantVersionId", "17"}, {"pageIndex", "2"}}));
    EXPECT_FALSE(route.matches("GET", "/client/api/v2/assets", {{"pageIndex", "1"}}));
    EXPECT_FALSE(route.matches("POST", "/client/api/v2/assets", {{"pageIndex", "2"}}));
    // An empty method and an empty query restrict nothing.
    EXPECT_TRUE((RouteMatch{"/client/*", {}, {}}).matches("POST", "/client/api/v3/users", {}));
}
