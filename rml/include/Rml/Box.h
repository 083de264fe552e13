#pragma once

#include "Rml/Vector2.h"

#include <array>

namespace Rml {

/** The areas of a box, from the outside in. */
enum class BoxArea { Margin, Border, Padding, Content, Auto };
enum class BoxEdge { Top, Right, Bottom, Left };
enum class BoxDirection { Vertical, Horizontal };

/** An element's box: the content size and the widths of its padding, border and margin edges.
    Positions are relative to the top-left corner of the border box. A plain value. */
class Box {
public:
    Box() = default;
    explicit Box(Vector2f content) : m_content(content) {}

    /** The top-left corner of `area`, relative to the border box's top-left corner. */
    Vector2f GetPosition(BoxArea area = BoxArea::Content) const
    {
        Vector2f position;
        if (area == BoxArea::Margin)
            return {-GetEdge(BoxArea::Margin, BoxEdge::Left), -GetEdge(BoxArea::Margin, BoxEdge::Top)};
        for (int a = int(BoxArea::Border); a < int(area) && a < int(BoxArea::Content); ++a)
            position += {GetEdge(BoxArea(a), BoxEdge::Left), GetEdge(BoxArea(a), BoxEdge::Top)};
        return position;
    }

    /** The width and height of `area`: the content plus every edge inside the area's outer edge. */
    Vector2f GetSize(BoxArea area = BoxArea::Content) const
    {
        Vector2f size = m_content;
        for (int a = int(BoxArea::Padding); a >= int(area) && a >= int(BoxArea::Margin); --a)
            size += {GetEdge(BoxArea(a), BoxEdge::Left) + GetEdge(BoxArea(a), BoxEdge::Right),
                     GetEdge(BoxArea(a), BoxEdge::Top) + GetEdge(BoxArea(a), BoxEdge::Bottom)};
        return size;
    }

    /** The width of one edge of the margin, border or padding area (0 for the content area). */
    float GetEdge(BoxArea area, BoxEdge edge) const
    {
        if (area >= BoxArea::Content)
            return 0.f;
        return m_edges[std::size_t(area)][std::size_t(edge)];
    }

    /** The sum of the widths of one edge from `area` inwards (margin: margin + border + padding). */
    float GetCumulativeEdge(BoxArea area, BoxEdge edge) const
    {
        float sum = 0.f;
        for (int a = int(area); a < int(BoxArea::Content); ++a)
            sum += GetEdge(BoxArea(a), edge);
        return sum;
    }

    void SetContent(Vector2f content) { m_content = content; }
    void SetEdge(BoxArea area, BoxEdge edge, float size)
    {
        if (area < BoxArea::Content)
            m_edges[std::size_t(area)][std::size_t(edge)] = size;
    }

    bool operator==(const Box&) const = default;

private:
    Vector2f m_content;
    /** Margin, border and padding edges, each top, right, bottom, left. */
    std::array<std::array<float, 4>, 3> m_edges{};
};

} // namespace Rml
