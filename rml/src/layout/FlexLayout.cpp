/*
 * Sizes and places the children of a flex container, and separately works out the container's
 * intrinsic widths. FlexFormatter turns the children into Item records, groups them into Lines
 * that are index ranges over the same item vector, and refines those records pass by pass. Main
 * sizes are settled before cross sizes are measured, and a line's cross size before its items are
 * aligned, so the passes can't be reordered. The last pass lays each item out again and writes its
 * margins and offset into the LayoutState. FlexIntrinsicWidths shares only the child collection
 * and the gap rule, and runs without a state.
 */
#include "layout/FormattingContext.h"
#include "layout/Scratch.h"
#include "style/ElementStyle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

// Flex layout, single- and multi-line, row or column: each item's hypothetical main size from its
// flex-basis (auto: its main size, else max-content for rows and the laid-out content height for
// columns), lines broken where the next item does not fit (wrap), free space shared by grow or
// shrink factors with the min/max freeze loop, then auto margins or justify-content along the
// main axis, and align-self/align-items (stretch when the cross size is auto) across. Lines stack
// from the start with the cross gap between them. A text node among the items is an anonymous
// item of its own.

namespace Rml::Detail {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// One child's numbers on their way through the passes: MakeItem fills in edges, limits and base
// size, ResolveFlexibleLengths settles target, and Layout stores cross. Main and cross are already
// mapped to width and height here, so later steps rarely ask for the direction. Sizes are
// content-box; main_outer and cross_outer turn them into margin-box sizes.
struct Item {
    Element* element = nullptr;
    bool anonymous = false; // a text node
    ResolvedEdges edges;
    SizeLimits main_limits, cross_limits;
    float base = 0.f;         // flex base size (content box)
    float hypothetical = 0.f; // clamped
    // Starts as the hypothetical size and stays there when the container's main size is
    // indefinite.
    float target = 0.f;
    float violation = 0.f; // clamped minus unclamped target in the freeze loop
    float grow = 0.f, shrink = 0.f;
    bool frozen = false;
    /** Main-axis margins, padding and borders; the same across. */
    float main_outer = 0.f, cross_outer = 0.f;
    // Auto margins count as 0 in main_outer and cross_outer, so PlaceLine adds their share of the
    // free space separately.
    bool main_auto_start = false, main_auto_end = false, cross_auto_start = false, cross_auto_end = false;
    std::optional<float> specified_cross;
    Style::AlignItems align = Style::AlignItems::Stretch;
    float cross = 0.f; // the laid-out cross size (content box)

    float OuterTarget() const { return target + main_outer; }
};

// A half-open range [begin, end) of item indices, with the largest outer cross size among them.
struct Line {
    std::size_t begin = 0, end = 0;
    float cross = 0.f;
};

// A percentage needs a definite base: 10% of 300 is 30, while 10% of an unknown height is 0.
// Negative gaps are raised to 0.
float ResolveGap(const StyleLength& gap, std::optional<float> base)
{
    if (gap.type == StyleLength::kPx)
        return std::max(0.f, gap.value);
    if (gap.type == StyleLength::kPercent && base)
        return std::max(0.f, gap.value / 100.f * *base);
    return 0.f;
}

Style::AlignItems AlignOf(const ComputedStyle& item, const ComputedStyle& container)
{
    // Auto defers to the container's align_items; the other values override it.
    switch (item.align_self) {
    case Style::AlignSelf::Auto:
        return container.align_items;
    case Style::AlignSelf::FlexStart:
        return Style::AlignItems::FlexStart;
    case Style::AlignSelf::FlexEnd:
        return Style::AlignItems::FlexEnd;
    case Style::AlignSelf::Center:
        return Style::AlignItems::Center;
    case Style::AlignSelf::Stretch:
        break;
    }
    return Style::AlignItems::Stretch;
}

/** The flex container's items: its displayed children, absolute ones handed to the state. */
void ItemElements(LayoutState* state, Element& container, Vector<Element*>& items)
{
    for (int i = 0; i < container.GetNumChildren(); ++i) {
        Element& child = *container.GetChild(i);
        switch (GetDisplayLevel(child)) {
        case DisplayLevel::kNone:
            // The state is null when only intrinsic widths are wanted; such children are then
            // skipped without recording anything.
            if (state)
                state->SetNoBox(child);
            break;
        case DisplayLevel::kAbsolute:
            if (state)
                state->AddAbsolute(child, {});
            break;
        default:
            items.push_back(&child);
        }
    }
}

class FlexFormatter {
public:
    FlexFormatter(LayoutState& state, Element& container, Vector2f origin, float content_width,
                  std::optional<float> content_height)
        : m_state(state), m_container(container), m_style(GetComputedStyle(container)), m_origin(origin),
          m_width(content_width), m_height(content_height), m_row(m_style.flex_direction == Style::FlexDirection::Row)
    {
        const std::optional<float> width = content_width;
        // In a row the items sit side by side, so column_gap separates them and row_gap separates
        // the lines; a column swaps the two. A percentage row_gap is therefore 0 while the height
        // is indefinite.
        m_mainGap = m_row ? ResolveGap(m_style.column_gap, width) : ResolveGap(m_style.row_gap, content_height);
        m_crossGap = m_row ? ResolveGap(m_style.row_gap, content_height) : ResolveGap(m_style.column_gap, width);
    }

    // Returns the content height the items took: for a row the lines' cross sizes plus the gaps
    // between them, for a column the longest line's main extent.
    ContentLayout Layout()
    {
        Scratch<Vector<Element*>> elements;
        ItemElements(&m_state, m_container, *elements);
        for (Element* element : *elements)
            m_items.push_back(MakeItem(*element));
        const std::optional<float> available_main = m_row ? std::optional<float>(m_width) : m_height;
        BreakLines(available_main);
        for (Line& line : m_lines) {
            // Without a definite main size there is no free space to share, so the targets stay at
            // their hypothetical sizes.
            if (available_main)
                ResolveFlexibleLengths(line, *available_main);
            for (std::size_t i = line.begin; i < line.end; ++i) {
                Item& item = m_items[i];
                // Measured only after the target is known, because an item's height can depend on
                // the width it was flexed to.
                item.cross = MeasureCross(item);
                line.cross = std::max(line.cross, item.cross + item.cross_outer);
            }
        }
        // A single line fills a definite cross size.
        const std::optional<float> cross_size = m_row ? m_height : std::optional<float>(m_width);
        // The line then gives alignment its room: in a row 100 high whose tallest item takes 40,
        // that item has 60 left over and is centred 30 down. A wrapping container keeps the
        // measured size even with one line.
        if (m_lines.size() == 1 && cross_size && m_style.flex_wrap == Style::FlexWrap::Nowrap)
            m_lines[0].cross = *cross_size;

        float cross_position = 0.f;
        float main_extent = 0.f;
        for (std::size_t l = 0; l < m_lines.size(); ++l) {
            if (l > 0)
                cross_position += m_crossGap;
            main_extent = std::max(main_extent, PlaceLine(m_lines[l], cross_position, available_main));
            cross_position += m_lines[l].cross;
        }
        return {m_row ? cross_position : main_extent, std::nullopt};
    }

private:
    // Gathers what the later passes need from the style, and finds the base size in order of
    // preference: a usable flex-basis, the specified main size, then the content.
    Item MakeItem(Element& element)
    {
        Item item;
        item.element = &element;
        if (IsTextNode(element)) {
            item.anonymous = true;
            const IntrinsicWidths widths = InlineIntrinsicWidths(m_container, std::span<Element* const>(&item.element, 1));
            item.main_limits = {0.f, kInfinity};
            item.cross_limits = {0.f, kInfinity};
            // Grow stays 0, so text may narrow but not widen past its max-content size. In a row a
            // narrower target makes the text wrap, and MeasureCross picks up the greater height.
            item.shrink = 1.f;
            item.base = m_row ? widths.max_content : InlineHeight(item, m_width);
            item.hypothetical = item.target = item.base;
            return item;
        }
        const ComputedStyle& style = GetComputedStyle(element);
        // The width is the base in both directions, since percentages of vertical margins and
        // paddings resolve against it too.
        item.edges = ResolveEdges(style, m_width);
        const ResolvedEdges& edges = item.edges;
        const SizeLimits width_limits = WidthLimits(style, m_width, edges);
        const SizeLimits height_limits = HeightLimits(style, m_height, edges);
        item.main_limits = m_row ? width_limits : height_limits;
        item.cross_limits = m_row ? height_limits : width_limits;
        item.grow = std::max(0.f, style.flex_grow);
        item.shrink = std::max(0.f, style.flex_shrink);
        item.align = AlignOf(style, m_style);
        // With 5 of padding, 1 of border and 10 of margin on each side, this is 10 + 2 + 20 = 32.
        item.main_outer = m_row ? edges.InnerWidth() + edges.MarginWidth() : edges.InnerHeight() + edges.MarginHeight();
        item.cross_outer = m_row ? edges.InnerHeight() + edges.MarginHeight() : edges.InnerWidth() + edges.MarginWidth();
        item.main_auto_start = edges.margin_auto[m_row ? kLeft : kTop];
        item.main_auto_end = edges.margin_auto[m_row ? kRight : kBottom];
        item.cross_auto_start = edges.margin_auto[m_row ? kTop : kLeft];
        item.cross_auto_end = edges.margin_auto[m_row ? kBottom : kRight];
        item.specified_cross = m_row ? ContentHeight(style, m_height, edges) : ContentWidth(style, m_width, edges);

        const std::optional<float> main_base = m_row ? std::optional<float>(m_width) : m_height;
        std::optional<float> basis;
        // A percentage basis in a container of indefinite main size falls through to the else
        // branch and acts like auto.
        if (style.flex_basis.type == StyleLength::kPx || (style.flex_basis.type == StyleLength::kPercent && main_base)) {
            const float value = style.flex_basis.type == StyleLength::kPx ? style.flex_basis.value
                                                                          : style.flex_basis.value / 100.f * *main_base;
            const float inner = m_row ? edges.InnerWidth() : edges.InnerHeight();
            // Under border-box a basis of 100 with 20 of padding and border leaves 80 of content;
            // the floor covers edges wider than the basis.
            basis = style.box_sizing == Style::BoxSizing::BorderBox ? std::max(0.f, value - inner) : std::max(0.f, value);
        } else {
            basis = m_row ? ContentWidth(style, m_width, edges) : ContentHeight(style, m_height, edges);
        }
        if (basis) {
            item.base = *basis;
        } else if (m_row) {
            const IntrinsicWidths widths = OuterIntrinsicWidths(element);
            // The outer width includes the item's own edges, which main_outer takes off again to
            // leave a content-box size.
            item.base = std::max(0.f, widths.max_content - item.main_outer);
        } else {
            // Measured: laid out at its cross size, its content height.
            const LayoutState::Measuring measuring(m_state);
            item.base = LaidOutContent(element, ItemConstraints(std::nullopt, CrossFor(item, std::nullopt))).y;
        }
        // Only the hypothetical size is clamped. The base keeps its unclamped value because the
        // freeze loop shares space starting from it: a base of 200 under a maximum of 150 gives a
        // hypothetical size of 150.
        item.hypothetical = item.main_limits.Clamp(item.base);
        item.target = item.hypothetical;
        return item;
    }

    // Lays the text out only to learn its height. The origin is provisional, as PlaceLine lays the
    // text out again at its final position.
    float InlineHeight(const Item& item, float width)
    {
        return LayoutInlineContent(m_state, m_container, std::span<Element* const>(&item.element, 1), m_origin, width,
                                   m_height)
            .height;
    }

    /** The cross size an item is laid out at before its line is known: its specified size, or a
        stretch to a definite container cross size, or nothing (fit its content). */
    std::optional<float> CrossFor(const Item& item, std::optional<float> line_cross) const
    {
        // A specified size wins over stretching, but still obeys the limits.
        if (item.specified_cross)
            return item.cross_limits.Clamp(*item.specified_cross);
        // An auto margin across turns stretching off, because the margin takes the free room
        // instead.
        const bool stretch = item.align == Style::AlignItems::Stretch && !item.cross_auto_start && !item.cross_auto_end;
        std::optional<float> available = line_cross;
        if (!available && !m_row)
            available = m_width; // columns: the width is always definite
        // Reached by rows while measuring: no height is imposed, so the content decides it.
        if (!available)
            return std::nullopt;
        // A line of 100 with 20 of outer edges gives a content size of 80, before the limits.
        if (stretch)
            return item.cross_limits.Clamp(std::max(0.f, *available - item.cross_outer));
        if (!m_row) {
            // Fit-content width.
            const IntrinsicWidths widths = OuterIntrinsicWidths(*item.element);
            const float room = std::max(0.f, *available - item.cross_outer);
            // With a min-content of 50 and a max-content of 300, a room of 200 gives 200, a room
            // of 400 gives 300 and a room of 30 gives 50.
            return item.cross_limits.Clamp(std::min(std::max(widths.min_content - item.cross_outer, room),
                                                    widths.max_content - item.cross_outer));
        }
        return std::nullopt;
    }

    /** Lays out an item; returns its content size. */
    Vector2f LaidOutContent(Element& element, const BoxConstraints& constraints)
    {
        LayoutFlexItemBox(m_state, element, constraints);
        return m_state.Get(element).box.GetSize(BoxArea::Content);
    }

    BoxConstraints ItemConstraints(std::optional<float> main, std::optional<float> cross) const
    {
        // The containing block stays the flex container whatever sizes are forced. An empty main
        // or cross leaves that dimension unforced.
        BoxConstraints constraints(m_width, m_height);
        (m_row ? constraints.forced_width : constraints.forced_height) = main;
        (m_row ? constraints.forced_height : constraints.forced_width) = cross;
        return constraints;
    }

    // Fills m_lines from the hypothetical sizes, before any growing or shrinking. With 100
    // available, a gap of 10 and three items of 40, the first two use 90 and the third would reach
    // 140, so the lines are [0, 2) and [2, 3).
    void BreakLines(std::optional<float> available_main)
    {
        const bool wrap = m_style.flex_wrap == Style::FlexWrap::Wrap && available_main;
        Line line;
        float used = 0.f;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            const float outer = m_items[i].hypothetical + m_items[i].main_outer;
            const float with_gap = i > line.begin ? m_mainGap + outer : outer;
            // An item wider than the container still gets a line, since a break needs at least one
            // item before it. The small tolerance keeps rounding from wrapping items that fit
            // exactly.
            if (wrap && i > line.begin && used + with_gap > *available_main + 0.001f) {
                line.end = i;
                m_lines.push_back(line);
                line = Line{.begin = i, .end = i, .cross = 0.f};
                used = outer;
                continue;
            }
            used += with_gap;
        }
        // Closes the last line. A container without items still gets one empty line, which Layout
        // and PlaceLine handle as a range of length 0.
        line.end = m_items.size();
        m_lines.push_back(line);
    }

    // Settles the target of each item in one line. The direction, grow or shrink, is chosen once
    // from the hypothetical sizes and holds for all rounds.
    void ResolveFlexibleLengths(Line& line, float available)
    {
        const std::size_t count = line.end - line.begin;
        const float gaps = count > 1 ? m_mainGap * float(count - 1) : 0.f;
        float sum_hypothetical = gaps;
        for (std::size_t i = line.begin; i < line.end; ++i)
            sum_hypothetical += m_items[i].hypothetical + m_items[i].main_outer;
        const bool growing = sum_hypothetical < available;
        for (std::size_t i = line.begin; i < line.end; ++i) {
            Item& item = m_items[i];
            item.target = item.hypothetical;
            const float factor = growing ? item.grow : item.shrink;
            // Items that can't move in the chosen direction are fixed from the start: those with a
            // zero factor, and those whose limit already pulled them the other way. When growing,
            // a base of 200 cut to 150 by its maximum has no use for more space.
            item.frozen = factor == 0.f || (growing && item.base > item.hypothetical)
                          || (!growing && item.base < item.hypothetical);
        }
        // The freeze loop: share the free space, clamp, freeze the violators of the net direction.
        for (std::size_t round = 0; round <= count; ++round) {
            float free = available - gaps;
            float factors = 0.f;
            bool any = false;
            for (std::size_t i = line.begin; i < line.end; ++i) {
                const Item& item = m_items[i];
                // Frozen items take up their final size, the others their base, so what remains is
                // the space still to be shared.
                free -= item.main_outer + (item.frozen ? item.target : item.base);
                if (!item.frozen) {
                    any = true;
                    // Shrinking is weighted by the base size, so large items give up more. Items
                    // of 300 and 100 with equal factors in a space of 300 must lose 100: they lose
                    // 75 and 25 and end at 225 and 75.
                    factors += growing ? item.grow : item.shrink * item.base;
                }
            }
            if (!any)
                break;
            float total_violation = 0.f;
            for (std::size_t i = line.begin; i < line.end; ++i) {
                Item& item = m_items[i];
                if (item.frozen)
                    continue;
                float size = item.base;
                // The sum is 0 when every shrinkable item left has a base of 0; they keep that
                // base and the division is skipped.
                if (factors > 0.f) {
                    size = growing ? item.base + free * item.grow / factors
                                   : item.base + free * (item.shrink * item.base) / factors;
                }
                size = std::max(0.f, size);
                item.target = item.main_limits.Clamp(size);
                // Positive when a minimum pushed the item up, negative when a maximum held it
                // down.
                item.violation = item.target - size;
                total_violation += item.violation;
            }
            // Two items with base 0 and grow 1 share 200, but the first has a maximum of 60. Both
            // get 100, the first violates by -40 and alone is frozen at 60, and the next round
            // gives the second the remaining 140.
            for (std::size_t i = line.begin; i < line.end; ++i) {
                Item& item = m_items[i];
                if (!item.frozen)
                    item.frozen = std::abs(total_violation) < 0.001f || (total_violation > 0.f && item.violation > 0.f)
                                  || (total_violation < 0.f && item.violation < 0.f);
            }
            if (std::abs(total_violation) < 0.001f)
                break;
        }
    }

    /** Lays the item out at its target main size; returns its cross size (content box). */
    float MeasureCross(Item& item)
    {
        if (item.anonymous)
            return m_row ? InlineHeight(item, item.target) : item.target;
        // Columns know their width already, so the item can stretch or fit to it now. Rows pass
        // nothing and find the natural height, from which the line's cross size is built.
        const std::optional<float> cross = CrossFor(item, m_row ? std::nullopt : std::optional<float>(m_width));
        const LayoutState::Measuring measuring(m_state);
        const Vector2f content = LaidOutContent(*item.element, ItemConstraints(item.target, cross));
        return m_row ? content.y : content.x;
    }

    /** Places a line's items; returns the main extent it took. */
    float PlaceLine(const Line& line, float cross_position, std::optional<float> available_main)
    {
        // Gaps and auto margins are counted first, because the start position and the spacing
        // depend on the whole line.
        const std::size_t count = line.end - line.begin;
        float used = count > 1 ? m_mainGap * float(count - 1) : 0.f;
        int auto_margins = 0;
        for (std::size_t i = line.begin; i < line.end; ++i) {
            used += m_items[i].OuterTarget();
            auto_margins += int(m_items[i].main_auto_start) + int(m_items[i].main_auto_end);
        }
        // May be negative when the items overflow. With an indefinite main size it is 0, so
        // neither justify-content nor auto margins move anything.
        const float free = available_main ? *available_main - used : 0.f;
        float start = 0.f;
        float between = m_mainGap;
        float auto_margin = 0.f;
        if (auto_margins > 0) {
            // Auto margins take all the positive free space, which leaves justify-content without
            // effect. On overflow they become 0.
            auto_margin = std::max(0.f, free) / float(auto_margins);
        } else {
            switch (m_style.justify_content) {
            case Style::JustifyContent::FlexStart:
                break;
            case Style::JustifyContent::FlexEnd:
                // A negative free space is kept here and for centring: items of 120 in a space of
                // 100 start at -20, or at -10 when centred.
                start = free;
                break;
            case Style::JustifyContent::Center:
                start = free / 2.f;
                break;
            case Style::JustifyContent::SpaceBetween:
                // With 60 free and three items, each of the two gaps widens by 30.
                if (count > 1 && free > 0.f)
                    between += free / float(count - 1);
                break;
            case Style::JustifyContent::SpaceAround:
                // With 60 free and three items, each gap widens by 20 and the line starts at 10,
                // half of that.
                if (free > 0.f) {
                    start = free / float(count) / 2.f;
                    between += free / float(count);
                }
                break;
            case Style::JustifyContent::SpaceEvenly:
                // With 60 free and three items, there are four equal spaces of 15, counting both
                // ends.
                if (free > 0.f) {
                    start = free / float(count + 1);
                    between += free / float(count + 1);
                }
                break;
            }
        }

        // Runs along the main axis over the margin boxes, relative to m_origin.
        float main = start;
        for (std::size_t i = line.begin; i < line.end; ++i) {
            Item& item = m_items[i];
            if (i > line.begin)
                main += between;
            if (item.main_auto_start)
                main += auto_margin;
            if (item.anonymous) {
                const Vector2f at = m_origin + (m_row ? Vector2f(main, cross_position) : Vector2f(cross_position, main));
                LayoutInlineContent(m_state, m_container, std::span<Element* const>(&item.element, 1), at,
                                    m_row ? item.target : line.cross, m_height);
                main += item.target;
                continue;
            }
            // Stretched items are laid out again at the line's cross size.
            std::optional<float> cross = CrossFor(item, line.cross);
            // Left empty for row items that neither stretch nor specify a height. Forcing the
            // measured size keeps this layout in step with the one the line was sized from.
            if (!cross)
                cross = item.cross;
            const Vector2f content = LaidOutContent(*item.element, ItemConstraints(item.target, cross));
            // Taken from the layout just done, not from item.cross, since stretching may have
            // changed the size.
            const float outer_cross = (m_row ? content.y : content.x) + item.cross_outer;
            float cross_offset = 0.f;
            float cross_auto_margin = 0.f;
            const float cross_free = line.cross - outer_cross;
            if (item.cross_auto_start || item.cross_auto_end) {
                // With 60 free, two auto margins get 30 each and centre the item, while a single
                // one gets all 60. Only a start margin shifts the item.
                cross_auto_margin = std::max(0.f, cross_free) / float(int(item.cross_auto_start) + int(item.cross_auto_end));
                cross_offset = item.cross_auto_start ? cross_auto_margin : 0.f;
            } else if (item.align == Style::AlignItems::FlexEnd) {
                cross_offset = cross_free;
            } else if (item.align == Style::AlignItems::Center) {
                cross_offset = cross_free / 2.f;
            }
            UsedValues& used_values = m_state.Get(*item.element);
            // The auto margins take the room they were given.
            std::array<float, 4> margins = item.edges.margin;
            const Side main_start = m_row ? kLeft : kTop, main_end = m_row ? kRight : kBottom;
            const Side cross_start = m_row ? kTop : kLeft, cross_end = m_row ? kBottom : kRight;
            const auto take = [&](Side side, bool automatic, float value) {
                if (automatic)
                    margins[side] = value;
            };
            take(main_start, item.main_auto_start, auto_margin);
            take(main_end, item.main_auto_end, auto_margin);
            take(cross_start, item.cross_auto_start, cross_auto_margin);
            take(cross_end, item.cross_auto_end, cross_auto_margin);
            used_values.box.SetEdge(BoxArea::Margin, BoxEdge::Left, margins[kLeft]);
            used_values.box.SetEdge(BoxArea::Margin, BoxEdge::Right, margins[kRight]);
            used_values.box.SetEdge(BoxArea::Margin, BoxEdge::Top, margins[kTop]);
            used_values.box.SetEdge(BoxArea::Margin, BoxEdge::Bottom, margins[kBottom]);
            // The line's corner of the item's margin box (its auto start margins already passed).
            const Vector2f margin_corner = m_row ? Vector2f(main, cross_position + cross_offset)
                                                 : Vector2f(cross_position + cross_offset, main);
            // An auto start margin is already contained in main or cross_offset, so adding it
            // again would count it twice: with 30 of auto margin on the left, main is already 30
            // further on.
            const Vector2f start_margins(item.edges.margin_auto[kLeft] ? 0.f : margins[kLeft],
                                         item.edges.margin_auto[kTop] ? 0.f : margins[kTop]);
            used_values.offset = m_origin + margin_corner + start_margins;
            // The offset is relative to the container itself. Build in ChildBands.cpp gives up on
            // the whole list when an element child with a box has any other value here.
            used_values.offset_parent_levels = 1;
            // The outer target counts auto margins as 0, so an auto end margin needs its own step.
            main += item.OuterTarget();
            if (item.main_auto_end)
                main += auto_margin;
        }
        // Includes the start offset, but not any space justify-content leaves after the last item.
        // Layout returns it as the height for columns only.
        return main;
    }

    LayoutState& m_state;
    Element& m_container;
    // Declared before m_row, whose initializer reads it; members are initialized in declaration
    // order.
    const ComputedStyle& m_style;
    Vector2f m_origin;
    float m_width;
    std::optional<float> m_height;
    bool m_row;
    float m_mainGap = 0.f, m_crossGap = 0.f;
    Scratch<Vector<Item>> m_borrowedItems;
    Scratch<Vector<Line>> m_borrowedLines;
    // References to the borrowed vectors, which must be declared above so that they exist when
    // these are bound.
    Vector<Item>& m_items = *m_borrowedItems;
    Vector<Line>& m_lines = *m_borrowedLines;
};

} // namespace

ContentLayout LayoutFlexContent(LayoutState& state, Element& container, Vector2f origin, float content_width,
                                std::optional<float> content_height)
{
    return FlexFormatter(state, container, origin, content_width, content_height).Layout();
}

// Adds up the items' outer widths in a row and takes the widest in a column, without laying the
// container out.
IntrinsicWidths FlexIntrinsicWidths(Element& container)
{
    const ComputedStyle& style = GetComputedStyle(container);
    const bool row = style.flex_direction == Style::FlexDirection::Row;
    // Percentage gaps count as 0, as no container width is known yet.
    const float gap = ResolveGap(row ? style.column_gap : style.row_gap, std::nullopt);
    IntrinsicWidths widths;
    std::size_t count = 0;
    Scratch<Vector<Element*>> elements;
    ItemElements(nullptr, container, *elements);
    for (Element* element : *elements) {
        const IntrinsicWidths item = IsTextNode(*element)
                                         ? InlineIntrinsicWidths(container, std::span<Element* const>(&element, 1))
                                         : OuterIntrinsicWidths(*element);
        if (row) {
            widths.max_content += item.max_content + (count > 0 ? gap : 0.f);
            // A wrapping row can put each item on its own line, so its minimum is the widest item.
            // Minimums of 40 and 60 with a gap of 10 give 60 when wrapping and 110 otherwise.
            widths.min_content = style.flex_wrap == Style::FlexWrap::Wrap
                                     ? std::max(widths.min_content, item.min_content)
                                     : widths.min_content + item.min_content + (count > 0 ? gap : 0.f);
        } else {
            widths.max_content = std::max(widths.max_content, item.max_content);
            widths.min_content = std::max(widths.min_content, item.min_content);
        }
        ++count;
    }
    return widths;
}

} // namespace Rml::Detail
