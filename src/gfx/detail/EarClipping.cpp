#include "gfx/detail/EarClipping.h"

namespace quarn::gfx::detail {

namespace {

/** Twice the signed area of (a, b, c): positive when they turn counter-clockwise in a y-up frame. */
double cross(Vec2 a, Vec2 b, Vec2 c)
{
    return (double{b.x} - a.x) * (double{c.y} - a.y) - (double{b.y} - a.y) * (double{c.x} - a.x);
}

double signedArea(std::span<const Vec2> ring)
{
    double sum = 0.0;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        sum += (double{ring[j].x} - ring[i].x) * (double{ring[j].y} + ring[i].y);
    return sum;
}

/** The remaining outline as a circular doubly linked list over the ring's indices. */
class Outline {
public:
    Outline(std::span<const Vec2> ring, double orientation)
        : m_ring(ring), m_previous(ring.size()), m_next(ring.size()), m_remaining(ring.size()),
          m_orientation(orientation)
    {
        const auto count = static_cast<std::uint32_t>(ring.size());
        for (std::uint32_t i = 0; i < count; ++i) {
            m_previous[i] = (i + count - 1) % count;
            m_next[i] = (i + 1) % count;
        }
    }

    [[nodiscard]] std::size_t remaining() const { return m_remaining; }
    [[nodiscard]] std::uint32_t previous(std::uint32_t i) const { return m_previous[i]; }
    [[nodiscard]] std::uint32_t next(std::uint32_t i) const { return m_next[i]; }

    /** The turn at i, positive where the outline is convex in its own orientation, 0 where i is a
        duplicate of a neighbour or lies on the line through them. */
    [[nodiscard]] double turn(std::uint32_t i) const
    {
        return m_orientation * cross(m_ring[m_previous[i]], m_ring[i], m_ring[m_next[i]]);
    }

    /** Whether no other remaining point lies inside or on the triangle of i and its neighbours. */
    [[nodiscard]] bool isEar(std::uint32_t i) const
    {
        const auto a = m_previous[i];
        const auto c = m_next[i];
        const Vec2 pa = m_ring[a];
        const Vec2 pb = m_ring[i];
        const Vec2 pc = m_ring[c];
        for (auto p = m_next[c]; p != a; p = m_next[p]) {
            const Vec2 point = m_ring[p];
            if (point == pa || point == pb || point == pc)
                continue;
            if (m_orientation * cross(pa, pb, point) >= 0 && m_orientation * cross(pb, pc, point) >= 0 &&
                m_orientation * cross(pc, pa, point) >= 0)
                return false;
        }
        return true;
    }

    void unlink(std::uint32_t i)
    {
        m_next[m_previous[i]] = m_next[i];
        m_previous[m_next[i]] = m_previous[i];
        --m_remaining;
    }

private:
    std::span<const Vec2> m_ring;
    std::vector<std::uint32_t> m_previous;
    std::vector<std::uint32_t> m_next;
    std::size_t m_remaining;
    double m_orientation;
};

} // namespace

std::vector<std::uint32_t> triangulatePolygon(std::span<const Vec2> ring)
{
    std::vector<std::uint32_t> triangles;
    if (ring.size() < 3)
        return triangles;
    triangles.reserve((ring.size() - 2) * 3);

    Outline outline(ring, signedArea(ring) < 0 ? -1.0 : 1.0);
    const auto clip = [&](std::uint32_t i) {
        triangles.insert(triangles.end(), {outline.previous(i), i, outline.next(i)});
        outline.unlink(i);
    };

    std::uint32_t current = 0;
    std::size_t visitedWithoutClip = 0;
    while (outline.remaining() > 3) {
        const auto next = outline.next(current);
        const double turn = outline.turn(current);
        if (turn == 0.0) {
            // A duplicate or a point on a straight stretch encloses nothing.
            outline.unlink(current);
            visitedWithoutClip = 0;
        } else if (turn > 0.0 && outline.isEar(current)) {
            clip(current);
            visitedWithoutClip = 0;
        } else if (++visitedWithoutClip >= outline.remaining()) {
            // A whole round without an ear: the outline crosses itself. Clip the next convex
            // point regardless of what it encloses (or, with none, this point), so every round
            // still removes one point.
            auto forced = next;
            while (outline.turn(forced) <= 0.0 && forced != current)
                forced = outline.next(forced);
            const auto after = outline.next(forced);
            clip(forced);
            visitedWithoutClip = 0;
            current = after;
            continue;
        }
        current = next;
    }
    if (outline.remaining() == 3 && outline.turn(current) != 0.0)
        triangles.insert(triangles.end(), {outline.previous(current), current, outline.next(current)});
    return triangles;
}

} // namespace quarn::gfx::detail
