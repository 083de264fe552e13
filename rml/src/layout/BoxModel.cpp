/*
 * Turns an element's computed style into the numbers layout works with: edges, content-box sizes
 * and their limits, font metrics around a baseline, and the way the element takes part in layout.
 * Edges are resolved first, since the size and limit functions take padding and border off
 * border-box values. An empty size means the style gives no definite one, and the caller then
 * picks it from the space or the content. Nothing is stored here between calls.
 */
#include "layout/BoxModel.h"
#include "style/ElementStyle.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Rml::Detail {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

/** px, or a percentage of a definite base; nothing otherwise. */
std::optional<float> Resolve(const StyleLength& length, std::optional<float> base)
{
    switch (length.type) {
    case StyleLength::kPx:
        return length.value;
    case StyleLength::kPercent:
        // 25% of a base of 80 gives 20; a missing or infinite base gives nothing, so infinity
        // never enters the arithmetic.
        if (base && std::isfinite(*base))
            return length.value / 100.f * *base;
        return std::nullopt;
    // Both keywords come back empty, and the caller supplies the meaning: 0 for a margin, no upper
    // bound for a maximum.
    case StyleLength::kAuto:
    case StyleLength::kNone:
        break;
    }
    return std::nullopt;
}

bool IsBorderBox(const ComputedStyle& style)
{
    return style.box_sizing == Style::BoxSizing::BorderBox;
}

/** A specified border-box size as a content size. */
float ToContent(const ComputedStyle& style, float size, float inner)
{
    // With 24 of padding and border, a border-box size of 100 leaves 76 and one of 10 leaves 0,
    // not -14.
    return IsBorderBox(style) ? std::max(0.f, size - inner) : std::max(0.f, size);
}

SizeLimits Limits(const ComputedStyle& style, const StyleLength& min, const StyleLength& max, std::optional<float> base,
                  float inner)
{
    SizeLimits limits;
    // Limits are converted the same way as sizes, so both compare as content sizes. An unresolved
    // minimum becomes 0 and an unresolved maximum infinity, which leave a non-negative size
    // unchanged in Clamp.
    limits.min = ToContent(style, Resolve(min, base).value_or(0.f), inner);
    const std::optional<float> resolved_max = Resolve(max, base);
    limits.max = resolved_max ? ToContent(style, *resolved_max, inner) : kInfinity;
    return limits;
}

} // namespace

ResolvedEdges ResolveEdges(const ComputedStyle& style, float containing_width)
{
    ResolvedEdges edges;
    // The width is the base for all four sides: 10% padding in a 300 wide block is 30 at the top
    // as well.
    const std::optional<float> base = containing_width;
    for (std::size_t side = 0; side < 4; ++side) {
        // An auto margin counts as 0 but keeps its flag, so block layout can measure the free room
        // first and then hand it out.
        edges.margin_auto[side] = style.margin[side].type == StyleLength::kAuto;
        // Margins may stay negative, unlike padding and border below.
        edges.margin[side] = Resolve(style.margin[side], base).value_or(0.f);
        edges.padding[side] = std::max(0.f, Resolve(style.padding[side], base).value_or(0.f));
        edges.border[side] = std::max(0.f, style.border_width[side]);
    }
    return edges;
}

void SetEdges(Box& box, const ResolvedEdges& edges)
{
    // Side indexes run top, right, bottom, left; this table has to keep the order of the edge
    // arrays.
    static constexpr BoxEdge kEdges[4] = {BoxEdge::Top, BoxEdge::Right, BoxEdge::Bottom, BoxEdge::Left};
    for (std::size_t side = 0; side < 4; ++side) {
        box.SetEdge(BoxArea::Margin, kEdges[side], edges.margin[side]);
        box.SetEdge(BoxArea::Border, kEdges[side], edges.border[side]);
        box.SetEdge(BoxArea::Padding, kEdges[side], edges.padding[side]);
    }
}

// With min 50 and max 30, a size of 40 is cut to 30, then raised to 50. std::clamp would be
// undefined for such limits.
float SizeLimits::Clamp(float size) const
{
    // As in CSS, the minimum wins over the maximum.
    return std::max(min, std::min(size, max));
}

// The result is not yet clamped; callers apply WidthLimits themselves.
std::optional<float> ContentWidth(const ComputedStyle& style, std::optional<float> containing_width,
                                  const ResolvedEdges& edges)
{
    const std::optional<float> width = Resolve(style.width, containing_width);
    return width ? std::optional<float>(ToContent(style, *width, edges.InnerWidth())) : std::nullopt;
}

std::optional<float> ContentHeight(const ComputedStyle& style, std::optional<float> containing_height,
                                   const ResolvedEdges& edges)
{
    const std::optional<float> height = Resolve(style.height, containing_height);
    return height ? std::optional<float>(ToContent(style, *height, edges.InnerHeight())) : std::nullopt;
}

SizeLimits WidthLimits(const ComputedStyle& style, std::optional<float> containing_width, const ResolvedEdges& edges)
{
    return Limits(style, style.min_width, style.max_width, containing_width, edges.InnerWidth());
}

SizeLimits HeightLimits(const ComputedStyle& style, std::optional<float> containing_height, const ResolvedEdges& edges)
{
    return Limits(style, style.min_height, style.max_height, containing_height, edges.InnerHeight());
}

// Empty for text nodes and elements without intrinsic dimensions, whose size then comes from
// ordinary content layout.
std::optional<Vector2f> ReplacedContentSize(Element& element, const ComputedStyle& style,
                                            std::optional<float> containing_width, std::optional<float> containing_height,
                                            const ResolvedEdges& edges)
{
    Vector2f intrinsic;
    float ratio = 0.f;
    if (IsTextNode(element) || !element.GetIntrinsicDimensions(intrinsic, ratio))
        return std::nullopt;
    // Only a ratio the element reports links the two sides: an element with a size but no ratio
    // (one that lays out its own content) keeps its own height for a given width, and the reverse.
    const std::optional<float> width = ContentWidth(style, containing_width, edges);
    const std::optional<float> height = ContentHeight(style, containing_height, edges);
    Vector2f size = intrinsic;
    // Two given sides override the ratio. With one, an intrinsic 200 by 100 at ratio 2 and width
    // 50 becomes 50 by 25.
    if (width && height)
        size = {*width, *height};
    else if (width)
        size = {*width, ratio > 0.f ? *width / ratio : intrinsic.y};
    else if (height)
        size = {ratio > 0.f ? *height * ratio : intrinsic.x, *height};
    // Each axis is clamped alone, after the ratio was applied, so a limit can distort it: 200 by
    // 100 under a maximum width of 100 ends as 100 by 100.
    size.x = WidthLimits(style, containing_width, edges).Clamp(size.x);
    size.y = HeightLimits(style, containing_height, edges).Clamp(size.y);
    return size;
}

InlineMetrics ResolveInlineMetrics(const ComputedStyle& style)
{
    FontEngineInterface& fonts = GetFontEngine();
    const float size = style.values.font_size();
    InlineMetrics metrics;
    metrics.face = fonts.GetFontFaceHandle(style.font_family, style.font_style, style.font_weight, size);
    const FontMetrics font = fonts.GetFontMetrics(metrics.face);
    metrics.ascent = font.ascent;
    metrics.descent = font.descent;
    // Line height 20 with ascent 12 and descent 4 gives 2 on each side, so 14 above and 6 below
    // the baseline. A line height under the font's own height makes this negative and the lines
    // tighter.
    const float half_leading = (style.values.line_height().value - (font.ascent + font.descent)) / 2.f;
    metrics.above_baseline = font.ascent + half_leading;
    metrics.below_baseline = font.descent + half_leading;
    return metrics;
}

// The order of the tests matters: text stays inline even in a flex container, and hidden or
// absolute children are sorted out before the flex rule could make them items.
DisplayLevel GetDisplayLevel(Element& element)
{
    if (IsTextNode(element))
        return DisplayLevel::kInline;
    const ComputedStyle& style = GetComputedStyle(element);
    if (style.values.display() == Style::Display::None)
        return DisplayLevel::kNone;
    if (style.position == Style::Position::Absolute)
        return DisplayLevel::kAbsolute;
    // A flex container's element children are its items, laid out as blocks whatever their display.
    if (const Element* parent = element.GetParentNode();
        parent && GetComputedStyle(*parent).values.display() == Style::Display::Flex)
        return DisplayLevel::kBlock;
    switch (style.values.display()) {
    case Style::Display::None:
        return DisplayLevel::kNone;
    case Style::Display::Block:
    case Style::Display::Flex:
        return DisplayLevel::kBlock;
    case Style::Display::InlineBlock:
        return DisplayLevel::kAtomicInline;
    case Style::Display::Inline:
        break;
    }
    // An inline element that reports its own dimensions is placed in the line as one unbroken box;
    // only the answer counts here, the values are dropped.
    Vector2f intrinsic;
    float ratio = 0.f;
    return element.GetIntrinsicDimensions(intrinsic, ratio) ? DisplayLevel::kAtomicInline : DisplayLevel::kInline;
}

} // namespace Rml::Detail
