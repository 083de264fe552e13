#pragma once

#include <optional>
#include <string_view>

namespace velk::backend {

/** Origin and path of a URL: views into the text, nothing copied. */
struct UrlParts {
    std::string_view origin; ///< scheme and host, e.g. "https://cdn.example.org:8443"
    std::string_view path;   ///< from the first '/' after the host to the end; empty when there is none

    friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

/** Splits after the first "://" (or from the start when there is none) at the first '/': the
    origin is what lies before it, the path is the '/' and the rest; without such a '/' the whole
    text is the origin. Nothing when the URL names no host (nothing between the separator, or the
    start, and that '/'). Any thread. */
[[nodiscard]] std::optional<UrlParts> splitUrl(std::string_view url) noexcept;

} // namespace velk::backend
