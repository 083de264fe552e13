// The image cache and the client keep their connections alive between requests; the backend
// closes a connection that stays idle longer than its keep-alive time. The next request on it must
// neither end the process (a write to a closed connection raises SIGPIPE) nor fail.

#include "backend/ApiClient.h"
#include "backend/ContentClientCache.h"
#include "localbackend/LocalBackend.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>

using velk::backend::ApiClient;
using velk::backend::TlsTrust;
using velk::backend::toString;
using velk::localbackend::LocalBackend;
using namespace std::chrono_literals;

namespace {

/** What the process does on SIGPIPE. */
void (*brokenPipeHandler())(int)
{
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler;
}

/** A generous bound on the server's closing of an idle connection (a deadlock guard). */
constexpr auto kCloseBound = 20s;

} // namespace

TEST(ApiClientStaleConnectionTest, AThumbnailAndTheVersionsQueryOnConnectionsTheServerClosedSucceed)
{
    // The process keeps the system's default: a SIGPIPE that reaches it ends it, and the test.
    ASSERT_EQ(brokenPipeHandler(), SIG_DFL) << "nothing in the test process may ignore SIGPIPE";

    velk::localbackend::LocalBackendOptions options;
    options.catalogue.productCount = 4;
    options.serverThreads = 4;
    options.keepAliveTimeout = 1s;
    auto started = LocalBackend::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().detail;
    LocalBackend& backend = **started;
    const TlsTrust trust{backend.caFile()};

    ApiClient client(backend.authBaseUrl(), backend.baseUrl(), trust);
    const auto& identity = backend.identity().options();
    const auto verifier = velk::localbackend::randomToken();
    const auto code = backend.identity().authorize(
        {identity.clientId, identity.redirectUri, velk::localbackend::pkceChallenge(verifier), "S256"});
    ASSERT_TRUE(code.has_value());
    ASSERT_FALSE(client.authenticate({*code, identity.clientId, identity.redirectUri, verifier}).has_value());

    std::uint32_t index = 0;
    while (index + 1 < backend.catalogue().productCount() && !backend.catalogue().product(index).hasThumbnail)
        ++index;
    const auto& product = backend.catalogue().product(index);
    ASSERT_TRUE(product.hasThumbnail);
    const std::string thumbnail = backend.baseUrl() + "/content/products/" + std::to_string(product.variantId)
                                  + "/thumbnail.png";
    const std::unordered_set<velk::model::ProductVersionId> versions{
        velk::model::ProductVersionId{product.versions.front().id}};

    // One kept-alive connection each: the image cache's and the client's to the content host.
    std::unique_ptr<velk::backend::ContentClientCache> cache;
    client.enableKeepAlive();
    backend.requests().clear();
    ASSERT_TRUE(ApiClient::downloadContent(thumbnail, cache, trust).has_value());
    ASSERT_TRUE(client.getProductVersions(versions).has_value());
    const auto before = backend.requests().all();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_NE(before[0].connectionId, before[1].connectionId);
    for (const auto& request : before)
        ASSERT_TRUE(backend.waitUntilConnectionClosed(request.connectionId, kCloseBound));
    backend.requests().clear();

    const auto image = ApiClient::downloadContent(thumbnail, cache, trust);
    ASSERT_TRUE(image.has_value());
    EXPECT_FALSE(image->empty());
    const auto answer = client.getProductVersions(versions);
    ASSERT_TRUE(answer.has_value()) << toString(answer.error());
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_EQ(answer->front().id, product.versions.front().id);

    // Each request reached the server once, on a new connection.
    const auto after = backend.requests().all();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].method, "GET");
    EXPECT_EQ(after[1].method, "POST");
    EXPECT_EQ(after[1].path, "/client/api/v3/productvariantversions");
    for (const auto& request : after) {
        EXPECT_TRUE(std::ranges::none_of(before, [&](const auto& old) { return old.connectionId == request.connectionId; }))
            << request.method << " " << request.path << " went on a connection the server had closed";
    }
    EXPECT_EQ(brokenPipeHandler(), SIG_DFL);
}
