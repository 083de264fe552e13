// The backend client's downloads: package archives, content and partner thumbnails. None uses the
// client instance or a token.

#include "backend/ApiClient.h"
#include "backend/UrlParts.h"

#include "backend/detail/HttpExchange.h"
#include "backend/detail/PackageTransfer.h"
#include "debug/Log.h"

#include <map>
#include <unordered_map>

namespace velk::backend {

namespace {

/** The request target of a URL's path: "/" for a URL without one. */
std::string requestTarget(std::string_view path)
{
    return path.empty() ? std::string("/") : std::string(path);
}

/** One GET of an image on the connection: the body, or nothing for any failure (a body over
    `detail::kMaxImageBytes` included, stopped as it arrives). The query of the URL stays out of
    the log. */
std::optional<std::string> getContent(detail::HttpConnection& connection, std::string_view path)
{
    const std::string target = requestTarget(path);
    const std::string shownTarget = detail::loggableTarget(target);
    auto body = detail::performExchange({"GET", connection.hostName(), shownTarget},
                                        [&] {
        return detail::sendOnKeptConnection(connection, detail::Repetition::kSafe,
                                            [&] { return detail::sendGet(connection, target, detail::BodyLimit::kImage); });
    });
    if (!body)
        return std::nullopt;
    return std::move(*body);
}

} // namespace

ApiClient::Result<PackageDownloadResult> ApiClient::downloadPackage(EndpointRequestFunction makeEndpointRequest,
                                                                    ContentReceiver contentReceiver,
                                                                    const TlsTrust& trust,
                                                                    const PackageTransferTiming& timing)
{
    return detail::downloadPackage(makeEndpointRequest, contentReceiver, trust, timing);
}

std::optional<std::string> ApiClient::downloadContent(std::string_view url, std::unique_ptr<ContentClientCache>& cache,
                                                      const TlsTrust& trust)
{
    if (!cache)
        cache = std::make_unique<ContentClientCache>();
    const auto parts = splitUrl(url);
    auto* connection = parts ? cache->connectionFor(parts->origin, trust) : nullptr;
    if (!connection)
        return std::nullopt;
    return getContent(*connection, parts->path);
}

void ApiClient::downloadPartnerThumbnailBatch(const std::vector<Partner>& partners, ThumbnailCallback callback,
                                              const TlsTrust& trust)
{
    QUARN_CHECK(callback != nullptr);
    if (partners.empty() || !callback)
        return;

    // Each origin's URLs in ascending order, each once, with their paths.
    std::unordered_map<std::string, std::map<std::string, std::string>> groups;
    groups.reserve(partners.size() * 2);
    const auto file = [&groups](const std::string& url) {
        QUARN_CHECK(!url.empty());
        // A URL that names no host joins the empty origin, which gets no connection.
        const auto parts = splitUrl(url).value_or(UrlParts{});
        groups[std::string(parts.origin)].emplace(url, std::string(parts.path));
    };
    for (const auto& partner : partners) {
        file(partner.iconThumbnailUrl);
        if (partner.horizontalThumbnailUrl)
            file(*partner.horizontalThumbnailUrl);
    }

    for (const auto& [origin, paths] : groups) {
        QUARN_CHECK(!paths.empty());
        // An origin that is no HTTPS origin gets no connection; its URLs are reported as failed.
        auto connection = detail::makeHttpClient(origin, trust);
        if (connection)
            connection->client().set_keep_alive(true);
        std::size_t remaining = paths.size();
        for (const auto& [url, path] : paths) {
            std::optional<std::string> body;
            if (connection) {
                // The group's last request asks the server to close the connection.
                if (--remaining == 0)
                    connection->client().set_keep_alive(false);
                body = getContent(*connection, path);
                if (body && body->empty())
                    body.reset();
            }
            if (!callback(url, std::move(body)))
                return;
        }
    }
}

} // namespace velk::backend
