/*
 * Downloads images through ApiClient from a local backend and checks both ends: the bodies and log
 * lines on the client's side, and the requests with their connection ids on the server's. Single
 * downloads share a ContentClientCache that the caller owns, which starts as a null pointer and is
 * filled by the download; the batch takes no cache and hands each image to a callback. From the
 * connection ids the tests tell whether a connection was reused, and from the fault switches how
 * empty or oversized answers are handled.
 */
#include "backend/ApiClientFixture.h"
#include "backend/detail/HttpExchange.h"
#include "debug/Log.h"

#include <map>

using velk::backend::ApiClient;
using velk::backend::ContentClientCache;
using velk::backend::Partner;
using velk::localbackend::CannedResponse;
using velk::localbackend::OversizedImage;
using velk::localbackend::RecordedRequest;

namespace {

// Helpers that build the local backend's content addresses and regroup its request record. The
// exact request counts in the tests hold only when that record starts empty for each of them.
class ApiClientContentTest : public tovlin::test::ApiClientFixture {
protected:
    /** The same server under a second origin (the certificate names both). */
    static std::string otherOrigin() { return "https://127.0.0.1:" + std::to_string(backend().port()); }

    static std::string thumbnailPath(std::int64_t variantId)
    {
        return "/content/products/" + std::to_string(variantId) + "/thumbnail.png";
    }

    /** A partner with the icon and horizontal thumbnail addresses. */
    static Partner partner(std::int64_t id, std::string icon, std::string horizontal)
    {
        // Name and alias keep their defaults: the batch goes by the addresses and does not ask for
        // a usable partner.
        Partner record;
        record.id = id;
        record.iconThumbnailUrl = std::move(icon);
        record.horizontalThumbnailUrl = std::move(horizontal);
        return record;
    }

    static std::string iconPath(std::int64_t partnerId)
    {
        return "/content/partners/" + std::to_string(partnerId) + "/icon.png";
    }

    /** Variant ids of products with a thumbnail. */
    static std::vector<std::int64_t> productsWithThumbnails()
    {
        std::vector<std::int64_t> ids;
        // The catalogue is walked by index, but the content paths are built from the variant id,
        // so the ids are collected rather than the indexes.
        for (std::uint32_t index = 0; index < backend().catalogue().productCount(); ++index) {
            const auto product = backend().catalogue().product(index);
            if (product.hasThumbnail)
                ids.push_back(product.variantId);
        }
        return ids;
    }

    /** The requests of each connection in order, by connection id. */
    static std::map<std::uint64_t, std::vector<RecordedRequest>> requestsByConnection()
    {
        std::map<std::uint64_t, std::vector<RecordedRequest>> connections;
        for (auto& request : backend().requests().all())
            connections[request.connectionId].push_back(std::move(request));
        return connections;
    }
};

// The hex escape ends before P, which is no hex digit, so this is four bytes: the start of the
// signature that opens a PNG file.
const std::string kPngSignature = "\x89PNG";

} // namespace

TEST_F(ApiClientContentTest, ContentDownloadsKeepOneConnectionPerOrigin)
{
    const auto ids = productsWithThumbnails();
    ASSERT_GE(ids.size(), 2u);
    std::unique_ptr<ContentClientCache> cache;

    // The third address repeats the first path under the other origin, so a new connection for it
    // can only come from the origin.
    for (const auto& url : {backend().baseUrl() + thumbnailPath(ids[0]), backend().baseUrl() + thumbnailPath(ids[1]),
                            otherOrigin() + thumbnailPath(ids[0])}) {
        SCOPED_TRACE(url);
        const auto body = ApiClient::downloadContent(url, cache, trust());
        ASSERT_TRUE(body.has_value());
        EXPECT_TRUE(body->starts_with(kPngSignature));
    }

    ASSERT_NE(cache, nullptr);
    // Three downloads, two origins, two connections: the second download must find the first one's
    // connection in the cache.
    EXPECT_EQ(cache->connectionCount(), 2u);
    const auto requests = backend().requests().all();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].connectionId, requests[0].connectionId) << "one connection for one origin";
    EXPECT_NE(requests[2].connectionId, requests[0].connectionId);
    // The download is a static call without a signed-in client, and the image request carries no
    // credentials.
    EXPECT_FALSE(requests[1].header("Authorization").has_value());
}

// Trust is part of what a cached connection is chosen by. If the address alone decided, the second
// download would reuse the verified connection and succeed although its own trust does not cover
// the server.
TEST_F(ApiClientContentTest, AConnectionServesOnlyTheTrustItWasMadeWith)
{
    const auto ids = productsWithThumbnails();
    ASSERT_FALSE(ids.empty());
    const std::string url = backend().baseUrl() + thumbnailPath(ids[0]);
    std::unique_ptr<ContentClientCache> cache;

    ASSERT_TRUE(ApiClient::downloadContent(url, cache, trust()).has_value());
    // The system's roots alone do not know the local backend's CA: this trust gets a connection of
    // its own, which refuses the server.
    logger.clear();
    EXPECT_FALSE(ApiClient::downloadContent(url, cache, {}).has_value());
    EXPECT_TRUE(logger.contains("SSLServerVerification"));
    ASSERT_TRUE(ApiClient::downloadContent(url, cache, trust()).has_value());

    EXPECT_EQ(cache->connectionCount(), 2u);
    // Three downloads leave two requests: the refused one ends in the TLS handshake, before any
    // HTTP request is sent. Its connection still counts in the cache, which is why that number is
    // also two.
    const auto requests = backend().requests().all();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].connectionId, requests[0].connectionId) << "the first trust's connection again";
}

TEST_F(ApiClientContentTest, FailedContentDownloadsGiveNothing)
{
    const std::string base = backend().baseUrl();
    // An empty image with status 200 is a result, an empty text, and must stay distinct from the
    // nullopt of a failure.
    backend().faults().setRouteResponse({"/content/empty.png", "GET", {}}, CannedResponse{200, "", "image/png", {}});
    struct Case {
        std::string url;
        std::optional<std::string> body;
        /** The unexpected status 404 is a warning, never a failed check. */
        std::size_t warnings;
    };
    // Only the first case meets an unexpected status. The last two end without a response, so they
    // expect no status warning.
    const Case cases[] = {
        {base + "/content/products/0/thumbnail.png", std::nullopt, 1},
        {base + "/content/empty.png", "", 0},
        {"ftp://localhost/content/products/1/thumbnail.png", std::nullopt, 0},
        {"http://localhost:1/content/products/1/thumbnail.png", std::nullopt, 0},
    };
    // One cache serves all the cases, so a failed download must not spoil the ones after it.
    std::unique_ptr<ContentClientCache> cache;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        logger.clear();
        EXPECT_EQ(ApiClient::downloadContent(c.url, cache, trust()), c.body);
        EXPECT_EQ(logger.count(quarn::debug::kCritical), 0u);
        EXPECT_EQ(logger.count(quarn::debug::kWarn, "Unexpected response status"), c.warnings);
    }

    // A signed image address keeps its signature out of the log.
    logger.clear();
    // The path stays in the log so the image can be identified, while the whole query is replaced,
    // whatever keys it holds.
    EXPECT_FALSE(ApiClient::downloadContent(base + "/content/none.png?Signature=s3cr3t", cache, trust()));
    EXPECT_TRUE(logger.contains("/content/none.png?<query not logged>"));
    EXPECT_FALSE(logger.contains("s3cr3t"));
}

// An image is read into memory whole: one over its ceiling is stopped while it arrives, whether or
// not it announces its length, and gives nothing; one at the ceiling is taken.
TEST_F(ApiClientContentTest, ImagesOverTheCeilingAreStoppedWhileTheyArrive)
{
    // Taken from the production constant, so the cases move along when the ceiling changes.
    constexpr std::uint64_t kCeiling = velk::backend::detail::kMaxImageBytes;
    const auto ids = productsWithThumbnails();
    ASSERT_FALSE(ids.empty());
    const std::string url = backend().baseUrl() + thumbnailPath(ids[0]);
    const std::string icon = backend().baseUrl() + iconPath(1);
    // Fetches one image through the batch. Both address fields hold the same URL, which the batch
    // fetches once, so the callback sets received a single time; a refused image arrives there as
    // nullopt.
    const auto batchImage = [&]() -> std::optional<std::string> {
        std::optional<std::string> received;
        ApiClient::downloadPartnerThumbnailBatch(
            {partner(1, icon, icon)},
            [&](std::string_view, std::optional<std::string> body) {
                received = std::move(body);
                return true;
            },
            trust());
        return received;
    };
    struct Case {
        const char* name;
        OversizedImage image;
        bool isTaken;
    };
    const Case cases[] = {
        {"at the ceiling", {kCeiling, false}, true},
        {"at the ceiling, without its length", {kCeiling, true}, true},
        {"announcing four times the ceiling", {4 * kCeiling, false}, false},
        {"four times the ceiling without its length", {4 * kCeiling, true}, false},
    };
    for (const auto& c : cases) {
        // Single downloads and the batch must obey the same ceiling, so each case runs through
        // both.
        for (const bool isBatch : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (isBatch ? ", thumbnail batch" : ", content download"));
            backend().faults().clear();
            backend().faults().oversizeImages(c.image);
            logger.clear();
            std::unique_ptr<ContentClientCache> cache;

            const auto body = isBatch ? batchImage() : ApiClient::downloadContent(url, cache, trust());

            EXPECT_EQ(body.has_value(), c.isTaken);
            if (c.isTaken) {
                EXPECT_EQ(body->size(), c.image.bytes);
                EXPECT_TRUE(body->starts_with(kPngSignature));
            } else {
                // What the server has sent can run ahead of what the client has read, by as much
                // as the buffers between them hold. At four times the ceiling there is room for
                // that, and the count still shows an early stop.
                EXPECT_LT(backend().faults().oversizedImageBytesSent(), c.image.bytes) << "not taken whole";
                EXPECT_TRUE(logger.contains("Body: over " + std::to_string(kCeiling) + " bytes, refused"));
            }
            EXPECT_EQ(logger.count(quarn::debug::kCritical), 0u);
        }
    }

    // The next image is taken as usual, on the same cache.
    backend().faults().clear();
    std::unique_ptr<ContentClientCache> cache;
    // The switch is not cleared between the two downloads. It has to be used up by the first
    // image, or the second would be refused as well.
    backend().faults().oversizeImages({4 * kCeiling, true});
    EXPECT_FALSE(ApiClient::downloadContent(url, cache, trust()).has_value());
    const auto image = ApiClient::downloadContent(url, cache, trust());
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(image->starts_with(kPngSignature));
}

TEST_F(ApiClientContentTest, ThumbnailBatchFetchesEachUrlOnceOnOneConnectionPerOrigin)
{
    const std::string base = backend().baseUrl();
    const std::string other = otherOrigin();
    // Six addresses, five of them different: the icon of partner 1 also serves as the icon of
    // partner 3.
    const std::vector<Partner> partners{
        partner(1, base + iconPath(1), other + iconPath(1)),
        partner(2, base + iconPath(2), other + iconPath(2)),
        partner(3, base + iconPath(1), other + iconPath(999)),
    };
    std::map<std::string, std::optional<std::string>> received;
    // Kept beside the map because a URL reported twice would merge into one map entry and go
    // unnoticed.
    std::vector<std::string> calls;
    ApiClient::downloadPartnerThumbnailBatch(
        partners,
        [&](std::string_view url, std::optional<std::string> body) {
            calls.emplace_back(url);
            received[std::string(url)] = std::move(body);
            return true;
        },
        trust());

    EXPECT_EQ(calls.size(), 5u) << "each URL once";
    for (const auto& [url, body] : received) {
        SCOPED_TRACE(url);
        // The address without an image still gets its callback, with nullopt, and does not end the
        // batch.
        EXPECT_EQ(body.has_value(), url != other + iconPath(999));
    }
    const auto connections = requestsByConnection();
    ASSERT_EQ(connections.size(), 2u);
    for (const auto& [id, requests] : connections) {
        SCOPED_TRACE(requests.front().path);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const bool isLast = i + 1 == requests.size();
            // The last request of each origin asks the server to close the connection. Sent
            // earlier, the header would force a new connection for the remaining images.
            EXPECT_EQ(requests[i].header("Connection").value_or("") == "close", isLast);
            if (i > 0) {
                // The order is that of text, not of numbers: a path with partner 10 would come
                // before one with partner 2.
                EXPECT_LT(requests[i - 1].path, requests[i].path) << "ascending within the origin";
            }
        }
    }
}

// A false answer ends the batch before the next address is requested, so the second icon never
// reaches the server.
TEST_F(ApiClientContentTest, ThumbnailBatchStopsWhenTheCallbackSaysSo)
{
    const std::vector<Partner> partners{
        partner(1, backend().baseUrl() + iconPath(1), backend().baseUrl() + iconPath(2)),
    };
    int calls = 0;
    ApiClient::downloadPartnerThumbnailBatch(
        partners,
        [&](std::string_view, std::optional<std::string>) {
            ++calls;
            return false;
        },
        trust());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(backend().requests().size(), 1u);

    // An empty list calls nobody and sends nothing: both counters keep their values from the first
    // batch.
    ApiClient::downloadPartnerThumbnailBatch(
        {},
        [&](std::string_view, std::optional<std::string>) {
            ++calls;
            return true;
        },
        trust());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(backend().requests().size(), 1u);
}
