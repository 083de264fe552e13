/*
 * Finds or makes a connection by origin and trust, and hands out a pointer to an object the map
 * keeps owning.
 */
#include "backend/ContentClientCache.h"

#include "backend/detail/HttpExchange.h"

namespace velk::backend {

ContentClientCache::ContentClientCache() = default;

// Defaulted here because destroying the map's unique_ptr needs the complete HttpConnection, which
// the header only forward-declares.
ContentClientCache::~ContentClientCache() = default;

std::size_t ContentClientCache::connectionCount() const noexcept
{
    return m_connections.size();
}

detail::HttpConnection* ContentClientCache::connectionFor(std::string_view origin, const TlsTrust& trust)
{
    auto key = std::make_pair(std::string(origin), trust);
    if (const auto found = m_connections.find(key); found != m_connections.end())
        return found->second.get();
    // A failure is not stored, so the next call tries the origin again.
    auto connection = detail::makeHttpClient(origin, trust);
    if (!connection)
        return nullptr;
    connection->client().set_keep_alive(true);
    auto& stored = m_connections[std::move(key)];
    stored = std::make_unique<detail::HttpConnection>(std::move(*connection));
    return stored.get();
}

} // namespace velk::backend
