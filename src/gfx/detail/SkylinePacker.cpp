/*
 * Keeps the skyline as segments sorted by x that cover the atlas width without gaps. `add` tries
 * the left edge of each segment through `restingRow`, then `raise` lifts the skyline over the
 * chosen columns. A column has just one row, so space enclosed beneath a rectangle stays unused
 * until `reset`.
 */
#include "gfx/detail/SkylinePacker.h"

#include <algorithm>

namespace quarn::gfx::detail {

void SkylinePacker::reset(int width, int height)
{
    m_width = width;
    m_height = height;
    m_segments.clear();
    m_segments.push_back({0, 0, width});
}

void SkylinePacker::expand(int width, int height)
{
    // Must run before `m_width` changes, as the old width is the new segment's left edge.
    if (width > m_width)
        m_segments.push_back({m_width, 0, width - m_width});
    m_width = std::max(m_width, width);
    m_height = std::max(m_height, height);
}

int SkylinePacker::usedHeight() const noexcept
{
    int bottom = 0;
    for (const auto& segment : m_segments)
        bottom = std::max(bottom, segment.y);
    return bottom;
}

int SkylinePacker::restingRow(std::size_t index, int width, int height) const
{
    if (m_segments[index].x + width > m_width)
        return -1;
    int row = m_segments[index].y;
    for (int left = width; left > 0; ++index) {
        if (index == m_segments.size())
            return -1;
        // The largest y under the rectangle decides: across rows 10 and 0 it rests on 10.
        row = std::max(row, m_segments[index].y);
        if (row + height > m_height)
            return -1;
        left -= m_segments[index].width;
    }
    return row;
}

std::optional<SkylinePacker::Position> SkylinePacker::add(int width, int height)
{
    int bestBottom = 0;
    int bestWidth = 0;
    std::optional<std::size_t> best;
    Position position;
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        const int row = restingRow(i, width, height);
        if (row < 0)
            continue;
        // Compares bottom edges; a full tie keeps the leftmost segment.
        if (!best || row + height < bestBottom || (row + height == bestBottom && m_segments[i].width < bestWidth)) {
            best = i;
            bestBottom = row + height;
            bestWidth = m_segments[i].width;
            position = {m_segments[i].x, row};
        }
    }
    if (!best)
        return std::nullopt;
    raise(*best, position.x, position.y, width, height);
    return position;
}

void SkylinePacker::raise(std::size_t index, int x, int y, int width, int height)
{
    // On {0, 0, 100}, a 30 x 10 rectangle inserts {0, 10, 30} and the loop trims the old segment
    // to {30, 0, 70}.
    m_segments.insert(m_segments.begin() + static_cast<std::ptrdiff_t>(index), {x, y + height, width});
    // The segments under the new one lose the columns it covers.
    for (std::size_t i = index + 1; i < m_segments.size();) {
        const Segment& previous = m_segments[i - 1];
        const int overlap = previous.x + previous.width - m_segments[i].x;
        if (overlap <= 0)
            break;
        m_segments[i].x += overlap;
        m_segments[i].width -= overlap;
        if (m_segments[i].width > 0)
            break;
        // `i` stays put because the erase moves the next segment into its place.
        m_segments.erase(m_segments.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Neighbours at the same row become one segment.
    for (std::size_t i = 0; i + 1 < m_segments.size();) {
        if (m_segments[i].y == m_segments[i + 1].y) {
            // Staying on `i` lets a run of three equal rows collapse into one.
            m_segments[i].width += m_segments[i + 1].width;
            m_segments.erase(m_segments.begin() + static_cast<std::ptrdiff_t>(i + 1));
        } else {
            ++i;
        }
    }
}

} // namespace quarn::gfx::detail
