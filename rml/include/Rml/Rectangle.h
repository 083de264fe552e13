/*
 * Represents a rectangle by two corners and derives width, height and size by subtraction. Callers
 * build one through the named From functions, and each operation returns a new rectangle. Nothing
 * reorders the corners, so a result can be inverted, and Valid() is the test for that.
 */
#pragma once

#include "Rml/Vector2.h"

#include <algorithm>

namespace Rml {

/** An axis-aligned rectangle kept as its top-left and bottom-right corners. A plain value. */
template<typename T>
class Rectangle {
public:
    constexpr Rectangle() = default;

    [[nodiscard]] static constexpr Rectangle FromPosition(Vector2<T> position) { return {position, position}; }
    [[nodiscard]] static constexpr Rectangle FromPositionSize(Vector2<T> position, Vector2<T> size)
    {
        // Position (10, 20) with size (30, 40) is stored as the corners (10, 20) and (40, 60).
        return {position, position + size};
    }
    [[nodiscard]] static constexpr Rectangle FromSize(Vector2<T> size) { return {Vector2<T>(), size}; }
    [[nodiscard]] static constexpr Rectangle FromCorners(Vector2<T> top_left, Vector2<T> bottom_right)
    {
        return {top_left, bottom_right};
    }

    constexpr T Left() const { return m_p0.x; }
    constexpr T Top() const { return m_p0.y; }
    constexpr T Right() const { return m_p1.x; }
    constexpr T Bottom() const { return m_p1.y; }
    constexpr T Width() const { return m_p1.x - m_p0.x; }
    constexpr T Height() const { return m_p1.y - m_p0.y; }
    constexpr Vector2<T> Position() const { return m_p0; }
    constexpr Vector2<T> TopLeft() const { return m_p0; }
    constexpr Vector2<T> BottomRight() const { return m_p1; }
    constexpr Vector2<T> Size() const { return m_p1 - m_p0; }

    /** Whether the rectangle has a width and height of at least 0. */
    constexpr bool Valid() const { return m_p0.x <= m_p1.x && m_p0.y <= m_p1.y; }
    constexpr bool Contains(Vector2<T> point) const
    {
        // All four edges count as inside, so a point on the border shared by two adjacent
        // rectangles is contained in both.
        return point.x >= m_p0.x && point.x <= m_p1.x && point.y >= m_p0.y && point.y <= m_p1.y;
    }
    /** The overlap of both rectangles; not Valid() when they do not overlap. */
    [[nodiscard]] constexpr Rectangle Intersect(Rectangle other) const
    {
        // Spans of x 0 to 10 and 20 to 30 give left 20 and right 10, a width of -10. Rectangles
        // that merely touch give a width of 0, which still passes Valid().
        return {{std::max(m_p0.x, other.m_p0.x), std::max(m_p0.y, other.m_p0.y)},
                {std::min(m_p1.x, other.m_p1.x), std::min(m_p1.y, other.m_p1.y)}};
    }
    /** The smallest rectangle holding both. */
    [[nodiscard]] constexpr Rectangle Join(Rectangle other) const
    {
        return {{std::min(m_p0.x, other.m_p0.x), std::min(m_p0.y, other.m_p0.y)},
                {std::max(m_p1.x, other.m_p1.x), std::max(m_p1.y, other.m_p1.y)}};
    }
    [[nodiscard]] constexpr Rectangle Translate(Vector2<T> offset) const { return {m_p0 + offset, m_p1 + offset}; }

    template<typename U>
    [[nodiscard]] constexpr Rectangle<U> Cast() const
    {
        // Goes through FromCorners because the corner constructor of Rectangle<U>, a different
        // class, is private here.
        return Rectangle<U>::FromCorners(m_p0.template Cast<U>(), m_p1.template Cast<U>());
    }

    constexpr bool operator==(const Rectangle&) const = default;

private:
    // Private because two bare vectors could mean corners or position and size; the From functions
    // say which.
    constexpr Rectangle(Vector2<T> p0, Vector2<T> p1) : m_p0(p0), m_p1(p1) {}

    Vector2<T> m_p0;
    Vector2<T> m_p1;
};

using Rectanglei = Rectangle<int>;
using Rectanglef = Rectangle<float>;

} // namespace Rml
