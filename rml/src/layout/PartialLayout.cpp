#include "layout/BoxModel.h"
#include "layout/FormattingContext.h"
#include "layout/PartialLayout.h"
#include "style/ElementStyle.h"

#include "Rml/ElementDocument.h"

#include <algorithm>

namespace Rml::Detail {

namespace {

constexpr std::uint32_t kLayoutFlags = kDirtyLayout | kDirtyLayoutDescendant;


/** How an element's parent lays it out, for the parents whose children can be laid out alone. */
enum class ParentKind { kNone, kBlock, kFlexRow, kFlexColumn };

ParentKind KindOfParent(const Element& element)
{
    const Element* parent = element.GetParentNode();
    if (!parent || IsTextNode(*parent))
        return ParentKind::kNone;
    const ComputedStyle& style = GetComputedStyle(*parent);
    switch (style.values.display()) {
    case Style::Display::Flex:
        return style.flex_direction == Style::FlexDirection::Row ? ParentKind::kFlexRow : ParentKind::kFlexColumn;
    case Style::Display::Block:
    case Style::Display::InlineBlock:
        return ParentKind::kBlock;
    default:
        return ParentKind::kNone;
    }
}

/** Whether a flex item's base size along the main axis comes from its style (flex-basis, else
    its width or height), as the flex layout takes it, and not from measuring its content. */
bool BasisFromStyle(const ComputedStyle& style, const BoxConstraints& constraints, const ResolvedEdges& edges, bool row)
{
    const std::optional<float> main_base =
        row ? std::optional<float>(constraints.containing_width) : std::optional<float>(constraints.containing_height);
    if (style.flex_basis.type == StyleLength::kPx || (style.flex_basis.type == StyleLength::kPercent && main_base))
        return true;
    return row ? ContentWidth(style, constraints.containing_width, edges).has_value()
               : ContentHeight(style, constraints.containing_height, edges).has_value();
}

/** Whether the box can be laid out alone: its parent places it by its final size only, and that
    size follows from its style and its last constraints (its content does not size it). Its
    intrinsic widths, where someone asked for them, are compared after its layout. */
bool CanLayoutAlone(Element& element)
{
    // A change of its own style may change how its parent sizes it (the constraints it was given).
    if (IsTextNode(element) || GetDocumentData(element) || (ElementAccess::Data(element).dirty & kDirtyOwnLayoutStyle))
        return false;
    const LayoutBox* box = FindLayoutBox(element);
    if (!box || !box->has_box || box->used.Rare().fixed_in_parent || box->used.Rare().escaping || box->used.offset_parent_levels != 1)
        return false;
    if (GetDisplayLevel(element) != DisplayLevel::kBlock)
        return false;
    const ParentKind kind = KindOfParent(element);
    if (kind == ParentKind::kNone)
        return false;
    const ComputedStyle& style = GetComputedStyle(element);
    const BoxConstraints& constraints = box->used.constraints;
    const ResolvedEdges edges = ResolveEdges(style, constraints.containing_width);
    if (ReplacedContentSize(element, style, constraints.containing_width, constraints.containing_height, edges))
        return false;
    const bool height_given = ContentHeight(style, constraints.containing_height, edges).has_value();
    switch (kind) {
    case ParentKind::kBlock:
        // The width fills the containing block; the height must not follow the content.
        return height_given;
    case ParentKind::kFlexRow:
        // The line's height is measured from its items' content unless the item's is given.
        return height_given;
    case ParentKind::kFlexColumn:
        // A column measures an item's content for its base size unless the style gives one.
        return BasisFromStyle(style, constraints, edges, false);
    case ParentKind::kNone:
        break;
    }
    return false;
}

/** Whether a subtree needs nothing of layout but its flags cleared: it is not displayed, was not
    laid out, and its own display did not change. */
bool IsUndisplayed(Element& element)
{
    const LayoutBox* box = FindLayoutBox(element);
    return !(ElementAccess::Data(element).dirty & kDirtyLayout) && (!box || !box->has_box)
           && !IsTextNode(element) && GetComputedStyle(element).values.display() == Style::Display::None;
}

/** Finds the boxes to lay out alone below `element`, the innermost that take in all of the dirty
    layout: the element itself when its own layout is dirty or its descendants' cannot be handled
    below it. False when not even the element can. */
bool Collect(Element& element, bool is_document, Vector<Element*>& roots, Vector<Element*>& path)
{
    const std::uint32_t dirty = ElementAccess::Data(element).dirty;
    if (!(dirty & kLayoutFlags))
        return true;
    if (!is_document && IsUndisplayed(element)) {
        roots.push_back(&element);
        return true;
    }
    if (!(dirty & kDirtyLayout)) {
        const std::size_t roots_before = roots.size(), path_before = path.size();
        path.push_back(&element);
        Vector<Element*> children;
        CollectDirtyChildren(element, kLayoutFlags, children);
        const bool below = std::ranges::all_of(children, [&](Element* child) { return Collect(*child, false, roots, path); });
        if (below)
            return true;
        roots.resize(roots_before);
        path.resize(path_before);
    }
    if (is_document || !CanLayoutAlone(element))
        return false;
    roots.push_back(&element);
    return true;
}

} // namespace

bool CollectPartialLayout(ElementDocument& document, Vector<Element*>& roots, Vector<Element*>& path)
{
    return Collect(document, true, roots, path);
}

bool LayoutAlone(LayoutState& state, Element& element)
{
    LayoutBox& box = GetLayoutBox(element);
    if (!box.has_box)
        return true; // not displayed: nothing to lay out
    const UsedValues old = box.used;
    const std::optional<std::pair<float, float>> old_intrinsic = box.IntrinsicWidths();
    const ParentKind kind = KindOfParent(element);
    if (kind == ParentKind::kBlock)
        LayoutBlockLevelBox(state, element, old.constraints);
    else
        LayoutFlexItemBox(state, element, old.constraints);
    UsedValues& used = state.Get(element);
    if (kind != ParentKind::kBlock) {
        // The flex container gave the auto margins their room.
        const ComputedStyle& style = GetComputedStyle(element);
        for (const auto& [side, edge] : {std::pair{kTop, BoxEdge::Top}, std::pair{kRight, BoxEdge::Right},
                                        std::pair{kBottom, BoxEdge::Bottom}, std::pair{kLeft, BoxEdge::Left}}) {
            if (style.margin[side].type == StyleLength::kAuto)
                used.box.SetEdge(BoxArea::Margin, edge, old.box.GetEdge(BoxArea::Margin, edge));
        }
    }
    // Where its parent put it; the commit adds its relative shift again.
    used.offset = old.offset - old.shift;
    used.offset_parent_levels = old.offset_parent_levels;
    if (used.Rare().fixed_in_parent != old.Rare().fixed_in_parent)
        used.EditRare().fixed_in_parent = old.Rare().fixed_in_parent;
    // A block container takes its last block child's baseline as its own; a flex container reads
    // no item's baseline.
    const bool baseline_read = kind == ParentKind::kBlock;
    if (!(used.box == old.box) || (baseline_read && !(used.baseline == old.baseline)) || !(used.overflow == old.overflow)
        || used.reach != old.reach || used.Rare().escaping || !(RelativeShift(element, old.constraints) == old.shift))
        return false;
    if (old_intrinsic) {
        // Someone sized itself by this box's content widths: they must not have changed.
        const IntrinsicWidths widths = OuterIntrinsicWidths(element);
        if (widths.min_content != old_intrinsic->first || widths.max_content != old_intrinsic->second)
            return false;
    }
    return true;
}

} // namespace Rml::Detail
