#include "core/Globals.h"
#include "layout/FormattingContext.h"
#include "layout/Scratch.h"
#include "style/ElementStyle.h"

#include "Rml/Transform.h"

#include <algorithm>

// Block layout: a box's width from its containing block (filling it, or shrink-to-fit for atomic
// inline boxes), its children stacked from the top of its content box without margin collapsing,
// runs of inline-level children in anonymous blocks of line boxes, and its height from the
// content unless given.

namespace Rml::Detail {

namespace {

/** The DOM children of an element with how each takes part in layout. */
struct Child {
    Element* element;
    DisplayLevel level;
};

/** The element's DOM children with their display levels, in a borrowed list. */
class DomChildren {
public:
    explicit DomChildren(Element& element)
    {
        const ElementData& data = ElementAccess::Data(element);
        for (int i = 0; i < data.num_dom_children; ++i) {
            Element& child = *data.children[std::size_t(i)];
            m_children->push_back({&child, GetDisplayLevel(child)});
        }
    }
    operator const Vector<Child>&() { return *m_children; }

private:
    Scratch<Vector<Child>> m_children;
};

/** Calls `run(children)` for each run of inline-level children and `block(child)` for each
    block-level one, in order; children that are not displayed go to `none`, absolute ones to
    `absolute` (after the run before them, where a block would start). */
template<typename Run, typename Block, typename None, typename Absolute>
void ForEachRun(const Vector<Child>& children, Run&& run, Block&& block, None&& none, Absolute&& absolute)
{
    Scratch<Vector<Element*>> borrowed;
    Vector<Element*>& pending = *borrowed;
    const auto flush = [&] {
        if (!pending.empty())
            run(std::span<Element* const>(pending));
        pending.clear();
    };
    for (const Child& child : children) {
        if (child.level == DisplayLevel::kNone) {
            none(*child.element);
        } else if (child.level == DisplayLevel::kAbsolute) {
            flush();
            absolute(*child.element);
        } else if (child.level == DisplayLevel::kBlock) {
            flush();
            block(*child.element);
        } else {
            pending.push_back(child.element);
        }
    }
    flush();
}

/** Auto margins of a block-level box share the room its containing block leaves (none when it
    overflows). */
void ResolveAutoMargins(ResolvedEdges& edges, float containing_width, float content_width)
{
    const bool left = edges.margin_auto[kLeft];
    const bool right = edges.margin_auto[kRight];
    if (!left && !right)
        return;
    const float free = std::max(0.f, containing_width - content_width - edges.InnerWidth() - edges.MarginWidth());
    if (left && right) {
        edges.margin[kLeft] = free / 2.f;
        edges.margin[kRight] = free / 2.f;
    } else {
        edges.margin[left ? kLeft : kRight] = free;
    }
}

/** A flex item is laid out as a block whose auto margins count as 0: its container gives them
    the room they take. */
enum class Level { kBlock, kFlexItem, kAtomicInline };

BoxLayout ResultOf(const UsedValues& used, Level level)
{
    const Vector2f margin_size = used.box.GetSize(BoxArea::Margin);
    if (used.baseline)
        return {margin_size, *used.baseline + used.box.GetEdge(BoxArea::Margin, BoxEdge::Top)};
    return {margin_size, level == Level::kAtomicInline ? std::optional<float>(margin_size.y) : std::nullopt};
}

/** The non-DOM children an element makes itself other than scrollbars (the progress fill): block
    boxes in its content box, its content size their containing block, not moved by its scroll. */
void LayoutOwnParts(LayoutState& state, Element& element)
{
    const ElementData& data = ElementAccess::Data(element);
    const Box& box = state.Get(element).box;
    for (std::size_t i = std::size_t(data.num_dom_children); i < data.children.size(); ++i) {
        Element& part = *data.children[i];
        if (part.GetTagName().starts_with("scrollbar"))
            continue;
        if (GetComputedStyle(part).values.display() == Style::Display::None) {
            state.SetNoBox(part);
            continue;
        }
        const Vector2f content = box.GetSize(BoxArea::Content);
        LayoutBlockLevelBox(state, part, BoxConstraints(content.x, content.y));
        UsedValues& used = state.Get(part);
        used.offset = box.GetPosition(BoxArea::Content)
                      + Vector2f(used.box.GetEdge(BoxArea::Margin, BoxEdge::Left), used.box.GetEdge(BoxArea::Margin, BoxEdge::Top));
        used.offset_parent_levels = 1;
        used.EditRare().fixed_in_parent = true;
    }
}

BoxLayout LayoutContainerBox(LayoutState& state, Element& element, const BoxConstraints& constraints, Level level)
{
    if (const UsedValues* reused = state.TryReuse(element, constraints))
        return ResultOf(*reused, level);
    const ComputedStyle& style = GetComputedStyle(element);
    const LayoutState::BoxScope scope = state.BeginBox(element, constraints);
    ++MutableStats().box_layouts_computed;
    const float containing_width = constraints.containing_width;
    ResolvedEdges edges = ResolveEdges(style, containing_width);
    const SizeLimits width_limits = WidthLimits(style, containing_width, edges);
    const SizeLimits height_limits = HeightLimits(style, constraints.containing_height, edges);

    Vector2f content;
    std::optional<float> baseline; // from the border box's top
    const bool scrolls = IsScrollContainer(element);
    bool is_replaced = false;
    if (std::optional<Vector2f> replaced =
            ReplacedContentSize(element, style, containing_width, constraints.containing_height, edges)) {
        is_replaced = true;
        content = {constraints.forced_width.value_or(replaced->x), constraints.forced_height.value_or(replaced->y)};
    } else {
        const float available = std::max(0.f, containing_width - edges.MarginWidth() - edges.InnerWidth());
        if (constraints.forced_width) {
            content.x = *constraints.forced_width;
        } else if (const std::optional<float> width = ContentWidth(style, containing_width, edges)) {
            content.x = width_limits.Clamp(*width);
        } else if (level != Level::kAtomicInline) {
            content.x = width_limits.Clamp(available);
        } else {
            const IntrinsicWidths intrinsic = ContentIntrinsicWidths(element);
            content.x = width_limits.Clamp(std::min(std::max(intrinsic.min_content, available), intrinsic.max_content));
        }
        std::optional<float> height = constraints.forced_height;
        if (!height) {
            height = ContentHeight(style, constraints.containing_height, edges);
            if (height)
                height = height_limits.Clamp(*height);
        }
        const Vector2f origin(edges.border[kLeft] + edges.padding[kLeft], edges.border[kTop] + edges.padding[kTop]);
        const ContentLayout laid_out =
            scrolls ? LayoutScrollContent(state, element, origin, content.x, height, height_limits.min, height_limits.max)
                    : LayoutBlockContainerContent(state, element, origin, content.x, height);
        content.y = height ? *height : height_limits.Clamp(laid_out.height);
        // An atomic box whose content is clipped sits on its bottom margin edge.
        if (level != Level::kAtomicInline || style.values.overflow_y() == Style::Overflow::Visible)
            baseline = laid_out.last_baseline;
    }
    if (level == Level::kBlock)
        ResolveAutoMargins(edges, containing_width, content.x);

    UsedValues& used = state.Get(element);
    used.box.SetContent(content);
    SetEdges(used.box, edges);
    used.baseline = baseline;
    // Absolute boxes below the children draw where they are placed: their reach is the block's.
    std::optional<Rectanglef> absolutes = Rectanglef::FromSize({});
    if (style.position != Style::Position::Static || GetDocumentData(element))
        absolutes = LayoutAbsolutes(state, element);
    LayoutOwnParts(state, element);
    if (scrolls) {
        if (is_replaced)
            LayoutReplacedScroll(state, element);
        LayoutScrollbars(state, element);
        used.overflow = used.box.GetSize(BoxArea::Border);
        used.reach = Rectanglef::FromSize(used.overflow);
    } else {
        const Vector2f border = used.box.GetSize(BoxArea::Border);
        const ChildrenArea children = MeasureChildren(state, element);
        used.overflow = {std::max(border.x, children.extent.x), std::max(border.y, children.extent.y)};
        used.reach = children.reach && absolutes
                         ? std::optional(children.reach->Join(*absolutes).Join(Rectanglef::FromSize(border)))
                         : std::nullopt;
    }
    state.EndBox(element, scope);
    return ResultOf(used, level);
}

} // namespace

BoxLayout LayoutBlockLevelBox(LayoutState& state, Element& element, const BoxConstraints& constraints)
{
    return LayoutContainerBox(state, element, constraints, Level::kBlock);
}

BoxLayout LayoutFlexItemBox(LayoutState& state, Element& element, const BoxConstraints& constraints)
{
    return LayoutContainerBox(state, element, constraints, Level::kFlexItem);
}

BoxLayout LayoutAtomicInlineBox(LayoutState& state, Element& element, const BoxConstraints& constraints)
{
    return LayoutContainerBox(state, element, constraints, Level::kAtomicInline);
}

ContentLayout LayoutBlockContainerContent(LayoutState& state, Element& container, Vector2f origin, float content_width,
                                          std::optional<float> content_height)
{
    if (!IsTextNode(container) && GetComputedStyle(container).values.display() == Style::Display::Flex)
        return LayoutFlexContent(state, container, origin, content_width, content_height);
    float y = origin.y;
    std::optional<float> last_baseline;
    ForEachRun(
        DomChildren(container),
        [&](std::span<Element* const> run) {
            const ContentLayout lines = LayoutInlineContent(state, container, run, {origin.x, y}, content_width, content_height);
            if (lines.last_baseline)
                last_baseline = lines.last_baseline;
            y += lines.height;
        },
        [&](Element& child) {
            const BoxLayout box = LayoutBlockLevelBox(state, child, {content_width, content_height});
            UsedValues& used = state.Get(child);
            used.offset = {origin.x + used.box.GetEdge(BoxArea::Margin, BoxEdge::Left),
                           y + used.box.GetEdge(BoxArea::Margin, BoxEdge::Top)};
            used.offset_parent_levels = 1;
            if (box.baseline)
                last_baseline = y + *box.baseline;
            y += box.margin_size.y;
        },
        [&](Element& hidden) { state.SetNoBox(hidden); },
        [&](Element& absolute) { state.AddAbsolute(absolute, {origin.x, y}); });
    return {y - origin.y, last_baseline};
}

IntrinsicWidths ContentIntrinsicWidths(Element& container)
{
    if (GetComputedStyle(container).values.display() == Style::Display::Flex)
        return FlexIntrinsicWidths(container);
    IntrinsicWidths widths;
    const auto widen = [&](const IntrinsicWidths& other) {
        widths.min_content = std::max(widths.min_content, other.min_content);
        widths.max_content = std::max(widths.max_content, other.max_content);
    };
    ForEachRun(
        DomChildren(container), [&](std::span<Element* const> run) { widen(InlineIntrinsicWidths(container, run)); },
        [&](Element& child) { widen(OuterIntrinsicWidths(child)); }, [](Element&) {}, [](Element&) {});
    return widths;
}

namespace {

IntrinsicWidths MeasureOuterIntrinsicWidths(Element& element)
{
    const ComputedStyle& style = GetComputedStyle(element);
    const ResolvedEdges edges = ResolveEdges(style, 0.f);
    const SizeLimits limits = WidthLimits(style, std::nullopt, edges);
    IntrinsicWidths content;
    if (const std::optional<Vector2f> replaced = ReplacedContentSize(element, style, std::nullopt, std::nullopt, edges)) {
        content = {replaced->x, replaced->x};
    } else if (const std::optional<float> width = ContentWidth(style, std::nullopt, edges)) {
        content = {limits.Clamp(*width), limits.Clamp(*width)};
    } else {
        content = ContentIntrinsicWidths(element);
        content = {limits.Clamp(content.min_content), limits.Clamp(content.max_content)};
    }
    const float outer = edges.MarginWidth() + edges.InnerWidth();
    return {content.min_content + outer, content.max_content + outer};
}

/** Joins `part` into `reach`; an unbounded part (none) leaves it unbounded. */
void JoinReach(std::optional<Rectanglef>& reach, const std::optional<Rectanglef>& part)
{
    reach = reach && part ? std::optional(reach->Join(*part)) : std::nullopt;
}

/** Adds a child's margin box and unclipped overflow at `position` (relative to the container) to
    the extent, and what it draws to the reach. */
void ExtendBy(LayoutState& state, Element& container, Element& child, ChildrenArea& area)
{
    // Only boxes of this pass: not displayed ones have none, absolute ones wait for their block.
    const UsedValues* used = state.Find(child);
    if (!used)
        return;
    const Vector2f position = PositionWithin(state, child, container);
    const auto extend = [&](Vector2f corner) {
        area.extent = {std::max(area.extent.x, corner.x), std::max(area.extent.y, corner.y)};
    };
    const DisplayLevel level = GetDisplayLevel(child);
    // An absolute box counts for the block that contains it.
    if (level == DisplayLevel::kAbsolute && used->offset_parent_levels != 1)
        return;
    const bool text = IsTextNode(child);
    if (HasOwnTransform(child))
        area.reach.reset();
    const Vector2f drawn_at = text ? position : position + RelativeShift(child, used->constraints);
    const Vector2f border = used->box.GetSize(BoxArea::Border);
    JoinReach(area.reach, Rectanglef::FromPositionSize(drawn_at, border));
    if (level == DisplayLevel::kInline) {
        extend(position + border);
        if (!text) {
            for (int i = 0; i < child.GetNumChildren(); ++i)
                ExtendBy(state, container, *child.GetChild(i), area);
        }
        return;
    }
    extend(position + border
           + Vector2f(used->box.GetEdge(BoxArea::Margin, BoxEdge::Right), used->box.GetEdge(BoxArea::Margin, BoxEdge::Bottom)));
    if (!IsScrollContainer(child)) {
        extend(position + used->overflow);
        JoinReach(area.reach, used->reach ? std::optional(used->reach->Translate(drawn_at)) : std::nullopt);
    }
}

} // namespace

IntrinsicWidths OuterIntrinsicWidths(Element& element)
{
    // Kept while the subtree's layout is clean (its content and styles are what they were), and
    // through the pass that measured them, which measures a nested box once per level otherwise.
    LayoutBox& box = GetLayoutBox(element);
    const bool clean = !(ElementAccess::Data(element).dirty & (kDirtyLayout | kDirtyLayoutDescendant));
    const std::uint64_t pass = RunningLayoutPass();
    if (const LayoutBoxExtras* extras = box.extras.get();
        extras && (clean || (pass != 0 && extras->intrinsic_pass == pass)) && extras->intrinsic_widths && LayoutCacheEnabled())
        return {extras->intrinsic_widths->first, extras->intrinsic_widths->second};
    const IntrinsicWidths widths = MeasureOuterIntrinsicWidths(element);
    LayoutBoxExtras& extras = box.EditExtras();
    extras.intrinsic_widths = {widths.min_content, widths.max_content};
    extras.intrinsic_pass = pass;
    return widths;
}

Vector2f ChildrenExtent(LayoutState& state, Element& container)
{
    return MeasureChildren(state, container).extent;
}

ChildrenArea MeasureChildren(LayoutState& state, Element& container)
{
    ChildrenArea area;
    const ElementData& data = ElementAccess::Data(container);
    for (int i = 0; i < data.num_dom_children; ++i)
        ExtendBy(state, container, *data.children[std::size_t(i)], area);
    // Non-DOM children (a progress bar's fill) draw but take no room.
    for (std::size_t i = std::size_t(data.num_dom_children); i < data.children.size(); ++i) {
        ChildrenArea part;
        ExtendBy(state, container, *data.children[i], part);
        JoinReach(area.reach, part.reach);
    }
    return area;
}

} // namespace Rml::Detail
