/*
 * Checks that splitUrl cuts a URL at the first slash after the host, keeps scheme and port with
 * the origin, and returns nothing when the host is empty.
 */
#include "backend/UrlParts.h"

#include <gtest/gtest.h>

#include <optional>

using velk::backend::splitUrl;
using velk::backend::UrlParts;

TEST(UrlPartsTest, SplitUrlSeparatesOriginAndPathOfAUrlWithAHost)
{
    struct Case {
        const char* url;
        std::optional<UrlParts> parts; ///< nothing: no host
    };
    // The path keeps its slash and query, and is empty when no slash follows the host. No scheme
    // is needed: ":/" lacks the full "://", so ":" passes as the host.
    const Case cases[] = {
        {"https://id.example.org/realms/main", UrlParts{"https://id.example.org", "/realms/main"}},
        {"https://id.example.org:8443/a/b?c=d", UrlParts{"https://id.example.org:8443", "/a/b?c=d"}},
        {"https://id.example.org", UrlParts{"https://id.example.org", ""}},
        {"https://id.example.org/", UrlParts{"https://id.example.org", "/"}},
        {"id.example.org/realms", UrlParts{"id.example.org", "/realms"}},
        {"cdn/a.zip", UrlParts{"cdn", "/a.zip"}},
        {":/", UrlParts{":", "/"}},
        {"/only/a/path", std::nullopt},
        {"https:///a.zip", std::nullopt},
        {"https://", std::nullopt},
        {"://", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(splitUrl(c.url), c.parts);
    }
}
