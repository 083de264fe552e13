#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::localbackend {

/** Query parameters of a request in the order they were sent (names and values decoded). */
using QueryParameters = std::vector<std::pair<std::string, std::string>>;

/** Which requests a fault switch or a request-log query applies to.

    A plain value; copy freely. */
struct RouteMatch {
    /** The path, where '*' stands for any run of characters (also none) and every other
        character stands for itself: "/client/api/v2/packages/" followed by '*' and "/download"
        matches every package's download address. The whole path must match; the query is not
        part of it. */
    std::string pathPattern;
    /** "GET", "POST", ...; empty matches every method. */
    std::string method;
    /** Parameters the request must carry with exactly these values (others may be present). */
    QueryParameters query;

    /** Whether a request with this method, path and query is matched. */
    [[nodiscard]] bool matches(
        std::string_view requestMethod, std::string_view path, const QueryParameters& requestQuery) const;
};

/** Whether the text matches the pattern as a whole, '*' standing for any run of characters.
    Iterative, linear in practice; never recurses. */
[[nodiscard]] bool matchesWildcard(std::string_view pattern, std::string_view text) noexcept;

} // namespace velk::localbackend
