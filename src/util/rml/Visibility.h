#pragma once

namespace velk::util::rml {

/** Whether an item spanning [top, top + height] overlaps the view [viewTop, viewBottom], borders
    included. An item taller than the view that covers it counts as visible. */
[[nodiscard]] constexpr bool overlapsView(float top, float height, float viewTop, float viewBottom) noexcept
{
    return top <= viewBottom && top + height >= viewTop;
}

} // namespace velk::util::rml
