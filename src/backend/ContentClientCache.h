#pragma once

#include "backend/TlsTrust.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velk::backend {

class ApiClient;

namespace detail {
class HttpConnection;
}

/** The kept-alive connections of content downloads, one per origin ("https://host[:port]") and
    trust, for ApiClient::downloadContent: the same origin asked for with another TlsTrust gets a
    connection of its own, which verifies against that trust. Each connection lives until the
    cache is destroyed; a connection the server closed while idle is opened again by the next
    request.

    Ownership: the caller holds the cache through a std::unique_ptr that starts empty;
    downloadContent makes the cache on its first call. Thread: no lock; calls that share one cache
    must not overlap (one thread at a time). Destruction closes every connection. */
class ContentClientCache {
public:
    ContentClientCache();
    ~ContentClientCache();
    ContentClientCache(const ContentClientCache&) = delete;
    ContentClientCache& operator=(const ContentClientCache&) = delete;

    /** Number of connections (origins and trusts). */
    [[nodiscard]] std::size_t connectionCount() const noexcept;

private:
    friend class ApiClient;

    /** The connection for the origin and trust, made with keep-alive on at first use; null when
        the origin is no usable HTTPS origin (logged). */
    detail::HttpConnection* connectionFor(std::string_view origin, const TlsTrust& trust);

    std::map<std::pair<std::string, TlsTrust>, std::unique_ptr<detail::HttpConnection>> m_connections;
};

} // namespace velk::backend
