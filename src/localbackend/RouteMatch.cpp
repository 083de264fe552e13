#include "localbackend/RouteMatch.h"

#include <algorithm>

namespace velk::localbackend {

bool matchesWildcard(std::string_view pattern, std::string_view text) noexcept
{
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starAt = std::string_view::npos; // position of the last '*' in the pattern
    std::size_t starText = 0; // text position that '*' was last tried from
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            starText = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starAt != std::string_view::npos) {
            // Let the last '*' swallow one more character and retry from there.
            p = starAt + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool RouteMatch::matches(
    std::string_view requestMethod, std::string_view path, const QueryParameters& requestQuery) const
{
    if (!method.empty() && method != requestMethod)
        return false;
    if (!matchesWildcard(pathPattern, path))
        return false;
    return std::ranges::all_of(
        query, [&](const auto& wanted) { return std::ranges::find(requestQuery, wanted) != requestQuery.end(); });
}

} // namespace velk::localbackend
