#pragma once

#include "localbackend/RouteMatch.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::localbackend {

/** One request as the local backend received it. A plain value. */
struct RecordedRequest {
    /** Position in the log, from 0, in the order the requests were received. */
    std::uint64_t sequence = 0;
    std::string method;
    /** The path without the query, as sent (not decoded). */
    std::string path;
    /** The query parameters, decoded, in the order sent. */
    QueryParameters query;
    /** The headers in the order sent; names as the client wrote them. */
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /** Number of the TLS connection the request came on, from 1 in order of the connections'
        first requests. Requests sharing a kept-alive connection share the number. */
    std::uint64_t connectionId = 0;

    /** The first header of that name, compared without regard to case. */
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    /** The first query parameter of that name. */
    [[nodiscard]] std::optional<std::string> queryValue(std::string_view name) const;
};

/** The thread-safe log of every request the local backend received. Every method may be
    called from any thread at any time. */
class RequestLog {
public:
    /** Appends the request, numbering it; returns its sequence number. */
    std::uint64_t record(RecordedRequest request);

    /** A copy of every request, oldest first. */
    [[nodiscard]] std::vector<RecordedRequest> all() const;
    /** A copy of the requests that the route matches, oldest first. */
    [[nodiscard]] std::vector<RecordedRequest> matching(const RouteMatch& route) const;
    /** Number of requests recorded since the last clear. */
    [[nodiscard]] std::size_t size() const;
    /** Forgets every request; numbering goes on. */
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests; // guarded by m_mutex
    std::uint64_t m_nextSequence = 0; // guarded by m_mutex
};

} // namespace velk::localbackend
