/*
 * Cuts a URL in two by position alone; the returned views are valid only while the caller's text
 * lives unchanged.
 */
#include "backend/UrlParts.h"

namespace velk::backend {

std::optional<UrlParts> splitUrl(std::string_view url) noexcept
{
    const auto separator = url.find("://");
    const auto hostStart = separator == std::string_view::npos ? 0 : separator + 3;
    const auto slash = url.find('/', hostStart);
    if (slash == hostStart || hostStart == url.size())
        return std::nullopt;
    if (slash == std::string_view::npos)
        return UrlParts{url, {}};
    return UrlParts{url.substr(0, slash), url.substr(slash)};
}

} // namespace velk::backend
