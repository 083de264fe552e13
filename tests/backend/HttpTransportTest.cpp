#include "backend/detail/HttpTransport.h"
#include "backend/detail/Paging.h"
#include "support/TestLogger.h"

#include "debug/Log.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velk::backend::detail;

TEST(HttpTransport, ConnectionsAreMadeForHttpsOriginsOnly)
{
    struct Case {
        const char* origin;
        const char* hostName; ///< nullptr: refused
    };
    const Case cases[] = {
        {"https://localhost:8443", "localhost"},
        {"https://cdn.example.org", "cdn.example.org"},
        {"HTTPS://Cdn.Example.org:443", "Cdn.Example.org"},
        {"https://[::1]:8443", "::1"},
        {"http://localhost:8080", nullptr},
        {"localhost:8443", nullptr},
        {"ftp://localhost", nullptr},
        {"https://", nullptr},
        {"https://localhost/path", nullptr},
        {"https://localhost:0", nullptr},
        {"https://localhost:65536", nullptr},
        {"https://localhost:99999999999", nullptr},
        {"https://localhost:", nullptr},
        {"https://user@localhost", nullptr},
        {"https://[::1", nullptr},
    };
    tovlin::test::TestLogger logger;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        logger.clear();
        const auto connection = makeHttpClient(c.origin, {});
        ASSERT_EQ(connection.has_value(), c.hostName != nullptr);
        if (connection) {
            EXPECT_EQ(connection->hostName(), c.hostName);
        } else {
            EXPECT_EQ(logger.count(quarn::debug::kError, "ApiClient Not an HTTPS origin"), 1u);
        }
    }
}

TEST(HttpTransport, AddressesOfOthersAreLoggedWithoutSecrets)
{
    EXPECT_EQ(loggableTarget("/archives/1.zip"), "/archives/1.zip");
    EXPECT_EQ(loggableTarget("/archives/1.zip?X-Signature=abc&Expires=1"), "/archives/1.zip?<query not logged>");
    EXPECT_EQ(loggableTarget(""), "");

    tovlin::test::TestLogger logger;
    EXPECT_FALSE(makeHttpClient("https://user:s3cr3t@cdn.example.org", {}));
    EXPECT_TRUE(logger.contains("https://<user information not logged>@cdn.example.org"));
    EXPECT_FALSE(logger.contains("s3cr3t"));
}

TEST(HttpTransport, LogsTheLibrarysOwnErrorNames)
{
    const char* names[] = {"Success", "Unknown", "Connection", "BindIPAddress", "Read", "Write",
                           "ExceedRedirectCount", "Canceled", "SSLConnection", "SSLLoadingCerts",
                           "SSLServerVerification", "UnsupportedMultipartBoundaryChars", "Compression",
                           "ConnectionTimeout"};
    for (int value = 0; value < 14; ++value)
        EXPECT_EQ(errorName(static_cast<httplib::Error>(value)), names[value]);
}

TEST(Paging, PageCountIsTheCeilingWithoutOverflow)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(pageCount(45, 20), 3);
    EXPECT_EQ(pageCount(40, 20), 2);
    EXPECT_EQ(pageCount(1, 20), 1);
    EXPECT_EQ(pageCount(0, 20), 0);
    EXPECT_EQ(pageCount(kMax, 1), kMax);
    EXPECT_EQ(pageCount(kMax, 2), kMax / 2 + 1);
    EXPECT_EQ(pageCount(kMax, kMax), 1);
    EXPECT_EQ(pageCount(-5, 20), 0);
}

TEST(Paging, ListingWalksAreBounded)
{
    EXPECT_EQ(listingPageLimit(0), 1);
    EXPECT_EQ(listingPageLimit(-4), 1);
    EXPECT_EQ(listingPageLimit(3), 3);
    EXPECT_EQ(listingPageLimit(std::numeric_limits<std::int64_t>::max()), kMaxListingPages);

    // Page 1 of 3 may be followed, page 2 of 3 not; an empty page never.
    EXPECT_TRUE(mayFollowPage(1, 20, 3));
    EXPECT_FALSE(mayFollowPage(2, 20, 3));
    EXPECT_FALSE(mayFollowPage(0, 0, 3));
    EXPECT_TRUE(mayFollowPage(kMaxListingPages - 2, 1, listingPageLimit(1'000'000'000)));
    EXPECT_FALSE(mayFollowPage(kMaxListingPages - 1, 1, listingPageLimit(1'000'000'000)));

    EXPECT_EQ(reservedItems(-1), 0u);
    EXPECT_EQ(reservedItems(45), 45u);
    EXPECT_EQ(reservedItems(std::numeric_limits<std::int64_t>::max()), kMaxReservedItems);
}
