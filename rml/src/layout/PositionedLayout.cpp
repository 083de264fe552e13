#include "layout/FormattingContext.h"
#include "style/ElementStyle.h"

#include <algorithm>

// Positioned boxes. A relative box is laid out in flow and shifted by its insets when committed.
// An absolute box leaves the flow where it stands (its static position) and is laid out once its
// containing block (the nearest positioned ancestor, else the document) has its box: against
// that block's padding box (a scroll container's less its scrollbars), its insets placing it, a
// width and height from opposite insets when both are given and its own are auto, else
// shrink-to-fit and content height; between opposite insets its auto margins take the room left.

namespace Rml::Detail {

namespace {

std::optional<float> Inset(const StyleLength& length, float base)
{
    switch (length.type) {
    case StyleLength::kPx:
        return length.value;
    case StyleLength::kPercent:
        return length.value / 100.f * base;
    case StyleLength::kAuto:
    case StyleLength::kNone:
        break;
    }
    return std::nullopt;
}

/** How many parents up `ancestor` is. */
int LevelsUp(const Element& element, const Element& ancestor)
{
    int levels = 0;
    for (const Element* current = &element; current && current != &ancestor; current = current->GetParentNode())
        ++levels;
    return levels;
}

enum class Axis { kHorizontal, kVertical };

/** With both insets of an axis given, its auto margins take the room the box leaves (`free`, the
    auto ones counted as 0): shared equally when both are auto (horizontally, none to the left
    when the box overflows), else all to the one. Without auto margins the end inset gives way. */
void ResolveAbsoluteAutoMargins(float& start, float& end, bool start_auto, bool end_auto, float free, Axis axis)
{
    if (start_auto && end_auto) {
        if (axis == Axis::kHorizontal && free < 0.f) {
            start = 0.f;
            end = free;
        } else {
            start = free / 2.f;
            end = free / 2.f;
        }
    } else if (start_auto) {
        start = free;
    } else if (end_auto) {
        end = free;
    }
}

/** Lays out and places one absolute box against its containing block's padding box
    (`block_box`'s, less the room of the block's scrollbars). */
void LayoutAbsolute(LayoutState& state, const LayoutState::Absolute& absolute, const Box& block_box)
{
    Element& element = *absolute.element;
    const ComputedStyle& style = GetComputedStyle(element);
    const Vector2f padding_size = block_box.GetSize(BoxArea::Padding);
    const Vector2f padding_origin = block_box.GetPosition(BoxArea::Padding);
    const ResolvedEdges edges = ResolveEdges(style, padding_size.x);
    const std::optional<float> left = Inset(style.left, padding_size.x);
    const std::optional<float> right = Inset(style.right, padding_size.x);
    const std::optional<float> top = Inset(style.top, padding_size.y);
    const std::optional<float> bottom = Inset(style.bottom, padding_size.y);

    BoxConstraints constraints{padding_size.x, padding_size.y, std::nullopt, std::nullopt};
    if (left && right && style.width.type == StyleLength::kAuto) {
        constraints.forced_width = WidthLimits(style, padding_size.x, edges)
                                       .Clamp(std::max(0.f, padding_size.x - *left - *right - edges.MarginWidth()
                                                                - edges.InnerWidth()));
    }
    if (top && bottom && style.height.type == StyleLength::kAuto) {
        constraints.forced_height = HeightLimits(style, padding_size.y, edges)
                                        .Clamp(std::max(0.f, padding_size.y - *top - *bottom - edges.MarginHeight()
                                                                 - edges.InnerHeight()));
    }
    LayoutAtomicInlineBox(state, element, constraints);
    UsedValues& used = state.Get(element);
    const Vector2f border_size = used.box.GetSize(BoxArea::Border);
    ResolvedEdges placed = edges;
    if (left && right) {
        const float free = padding_size.x - *left - *right - border_size.x - edges.MarginWidth();
        ResolveAbsoluteAutoMargins(placed.margin[kLeft], placed.margin[kRight], edges.margin_auto[kLeft],
                                   edges.margin_auto[kRight], free, Axis::kHorizontal);
    }
    if (top && bottom) {
        const float free = padding_size.y - *top - *bottom - border_size.y - edges.MarginHeight();
        ResolveAbsoluteAutoMargins(placed.margin[kTop], placed.margin[kBottom], edges.margin_auto[kTop],
                                   edges.margin_auto[kBottom], free, Axis::kVertical);
    }
    used.box.SetEdge(BoxArea::Margin, BoxEdge::Left, placed.margin[kLeft]);
    used.box.SetEdge(BoxArea::Margin, BoxEdge::Right, placed.margin[kRight]);
    used.box.SetEdge(BoxArea::Margin, BoxEdge::Top, placed.margin[kTop]);
    used.box.SetEdge(BoxArea::Margin, BoxEdge::Bottom, placed.margin[kBottom]);
    const Vector2f margin_size = used.box.GetSize(BoxArea::Margin);

    // The static position, in the containing block's coordinates.
    const Element& parent = *element.GetParentNode();
    const Vector2f static_position = absolute.static_position
                                     + (&parent == absolute.containing_block
                                            ? Vector2f()
                                            : PositionWithin(state, parent, *absolute.containing_block));
    Vector2f offset = static_position + Vector2f(placed.margin[kLeft], placed.margin[kTop]);
    if (left)
        offset.x = padding_origin.x + *left + placed.margin[kLeft];
    else if (right)
        offset.x = padding_origin.x + padding_size.x - *right - margin_size.x + placed.margin[kLeft];
    if (top)
        offset.y = padding_origin.y + *top + placed.margin[kTop];
    else if (bottom)
        offset.y = padding_origin.y + padding_size.y - *bottom - margin_size.y + placed.margin[kTop];
    used.offset = offset;
    used.offset_parent_levels = LevelsUp(element, *absolute.containing_block);
}

} // namespace

std::optional<Rectanglef> LayoutAbsolutes(LayoutState& state, Element& block)
{
    // Laying one out may meet more (absolute boxes inside a positioned absolute box are taken by it).
    const UsedValues& used = state.Get(block);
    Box box = used.box;
    // The document's box reaches at least to the bottom of the context.
    if (GetDocumentData(block)) {
        if (const std::optional<float> context_height = used.constraints.containing_height) {
            const float outside = box.GetSize(BoxArea::Margin).y - box.GetSize(BoxArea::Content).y;
            const Vector2f content = box.GetSize(BoxArea::Content);
            box.SetContent({content.x, std::max(content.y, *context_height - outside)});
        }
    }
    // A scroll container's scrollbars lie between its border and its padding box: they are no
    // part of the block.
    const Vector2f content = box.GetSize(BoxArea::Content);
    const Vector2f scrollbars = used.Rare().scrollbars;
    box.SetContent({std::max(0.f, content.x - scrollbars.x), std::max(0.f, content.y - scrollbars.y)});
    std::optional<Rectanglef> reach = Rectanglef::FromSize({});
    for (const LayoutState::Absolute& absolute : state.TakeAbsolutes(block)) {
        LayoutAbsolute(state, absolute, box);
        const UsedValues& placed = state.Get(*absolute.element);
        if (!reach || !placed.reach || HasOwnTransform(*absolute.element))
            reach.reset();
        else
            reach = reach->Join(placed.reach->Translate(placed.offset));
    }
    return reach;
}

Vector2f RelativeShift(const Element& element, const BoxConstraints& constraints)
{
    const ComputedStyle& style = GetComputedStyle(element);
    if (style.position != Style::Position::Relative)
        return {};
    const float height = constraints.containing_height.value_or(0.f);
    Vector2f shift;
    if (const std::optional<float> left = Inset(style.left, constraints.containing_width))
        shift.x = *left;
    else if (const std::optional<float> right = Inset(style.right, constraints.containing_width))
        shift.x = -*right;
    if (const std::optional<float> top = Inset(style.top, height))
        shift.y = *top;
    else if (const std::optional<float> bottom = Inset(style.bottom, height))
        shift.y = -*bottom;
    return shift;
}

} // namespace Rml::Detail
