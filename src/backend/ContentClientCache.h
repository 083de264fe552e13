#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velk::backend {

class ApiClient;
struct TlsTrust;

namespace detail {
struct HttpConnection;
}

/** The kept-alive connections of content downloads, one per origin ("https://host[:port]"), for
    ApiClient::downloadContent. Each connection lives until the cache is destroyed; a connection the
    server closed while idle is opened again by the next request.

    Ownership: the caller holds the cache through a std::unique_ptr that starts empty;
    downloadContent makes the cache on its first call. Thread: no lock; calls that share one cache
    must not overlap (one thread at a time). Destruction closes every connection. */
class ContentClientCache {
public:
    ContentClientCache();
    ~ContentClientCache();
    ContentClientCache(const ContentClientCache&) = delete;
    ContentClientCache& operator=(const ContentClientCache&) = delete;

    /** Number of origins with a connection. */
    [[nodiscard]] std::size_t connectionCount() const noexcept;

private:
    friend class ApiClient;

    /** The origin's connection, made with keep-alive on at first use; null when the origin is no
        usable HTTPS origin (logged). */
    detail::HttpConnection* connectionFor(std::string_view origin, const TlsTrust& trust);

    std::unordered_map<std::string, std::unique_ptr<detail::HttpConnection>> m_connections;
};

} // namespace velk::backend
