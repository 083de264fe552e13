#pragma once

#include "dom/ElementData.h"

#include "Rml/Box.h"
#include "Rml/ElementScroll.h"
#include "Rml/Rectangle.h"
#include "Rml/Vector2.h"

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>

// What layout decided for one element. A layout pass fills UsedValues in a LayoutState and
// commits them into each element's LayoutBox, which the geometry calls, the dump and paint read.
// Positions are relative to the element's offset parent (an ancestor a fixed number of levels up:
// the containing block of block and atomic boxes, the root of the inline formatting context of
// inline boxes and text), so a laid-out subtree can move as a whole.

namespace Rml::Detail {

/** A std::optional<float> in the four bytes of a float (every box and every layout pass entry
    holds several): "none" is one NaN bit pattern that no value keeps (a value with that pattern
    is stored as the usual quiet NaN). Compares as std::optional<float> does. */
class OptionalFloat {
public:
    OptionalFloat() = default;
    OptionalFloat(std::nullopt_t) {}
    OptionalFloat(float value) : m_bits(std::bit_cast<std::uint32_t>(value) == kNone ? kQuietNaN : std::bit_cast<std::uint32_t>(value)) {}
    OptionalFloat(const std::optional<float>& value) : OptionalFloat(value ? OptionalFloat(*value) : OptionalFloat()) {}
    operator std::optional<float>() const { return has_value() ? std::optional<float>(**this) : std::nullopt; }

    bool has_value() const { return m_bits != kNone; }
    explicit operator bool() const { return has_value(); }
    float operator*() const { return std::bit_cast<float>(m_bits); }
    float value_or(float fallback) const { return has_value() ? **this : fallback; }

    bool operator==(const OptionalFloat& other) const
    {
        return has_value() == other.has_value() && (!has_value() || **this == *other);
    }

private:
    /** A negative quiet NaN with a payload. */
    static constexpr std::uint32_t kNone = 0xFFC0'0A11u;
    static constexpr std::uint32_t kQuietNaN = 0x7FC0'0000u;
    std::uint32_t m_bits = kNone;
};

/** What a box was laid out against: the key a per-box layout cache compares. */
struct BoxConstraints {
    BoxConstraints(float width = 0.f, OptionalFloat height = std::nullopt, OptionalFloat forced_w = std::nullopt,
                   OptionalFloat forced_h = std::nullopt)
        : containing_width(width), containing_height(height), forced_width(forced_w), forced_height(forced_h)
    {
    }

    /** The containing block's content width (percentages of widths, margins and paddings). */
    float containing_width = 0.f;
    /** The containing block's content height when definite (percentages of heights). */
    OptionalFloat containing_height;
    /** Content sizes a flex container (or a scrollbar) imposes on the box. */
    OptionalFloat forced_width;
    OptionalFloat forced_height;

    bool operator==(const BoxConstraints&) const = default;
};

/** One line's piece of an inline box or a text node. */
struct LineFragment {
    /** The border box (the content area for text), relative to the offset parent's border box. */
    Vector2f position;
    Vector2f size;
    /** The line's baseline, relative to the offset parent's border box. */
    float baseline = 0.f;
    /** Text nodes: the text set on this line, white space collapsed. */
    String text;
    /** Text nodes: the text was cut at the block's edge and holds the ellipsis. */
    bool cut = false;
};

struct EscapingAbsolute;
/** What one layout of a box met of the absolute boxes whose containing block lies above the box
    (shared: the layouts that reuse it, and the boxes above, hold the same list). */
using EscapingAbsolutes = std::shared_ptr<const Vector<EscapingAbsolute>>;

/** An absolute box a layout met in flow with its static position (relative to its parent's
    border box), or the list a descendant's layout met (`group`, with `element` that descendant). */
struct EscapingAbsolute {
    Element* element = nullptr;
    Vector2f static_position;
    EscapingAbsolutes group;
};

struct UsedValues {
    /** The content size and the padding, border and margin edges. For inline boxes and text, the
        content box spans all their fragments. */
    Box box;
    /** The border box's top-left corner relative to the offset parent's border box (for a
        document: to the context). */
    Vector2f offset;
    /** How many parents up the offset parent is; 0 for a document. */
    int offset_parent_levels = 1;
    /** Inline boxes, `br` and text nodes: one piece per line they appear on. */
    Vector<LineFragment> fragments;
    /** Block containers and atomic boxes: the baseline of their last line box from the top of the
        border box, when they have one. */
    OptionalFloat baseline;
    BoxConstraints constraints;
    /** Block-level and atomic boxes: the bottom-right corner of the box and what overflows it
        unclipped (its descendants' margin boxes), relative to its border box. */
    Vector2f overflow;
    /** Block-level and atomic boxes: the bounds of what the box and its descendants draw unclipped
        (border boxes, relative shifts applied), relative to its border box. None where a transform
        in the subtree may carry drawing anywhere. Paint leaves out a subtree whose reach lies
        outside its clip. */
    std::optional<Rectanglef> reach;
    /** Scroll containers: their scrollable overflow (relative to the padding box) and the
        thickness of their scrollbars (vertical, horizontal; 0 without). */
    std::optional<Vector2f> scroll_size;
    Vector2f scrollbars;
    /** Which bars show (vertical, horizontal). */
    std::array<bool, 2> bars{};
    /** Not moved by the parent's scroll offset (its scrollbars). */
    bool fixed_in_parent = false;
    /** The absolute descendants whose containing block lies above the box (none: null): a reuse
        of this layout hands them to that block again. */
    EscapingAbsolutes escaping;
    /** The relative shift the commit added to `offset` (0 unless position: relative). */
    Vector2f shift;
};

/** The heights each DOM child of an element with many children draws within, gathered for
    ChildrenInBand (ChildBands.h) from the committed layout whose serial it keeps. */
struct ChildBandIndex {
    std::uint32_t serial = 0;
    std::size_t count = 0;
    /** False when some child is placed against another box than this one. */
    bool usable = false;
    /** The lowest bottom of the children up to each (inclusive), and the highest top of those
        from each on: both grow along the children, so the ends of a band are found by halving. */
    Vector<float> bottom_so_far;
    Vector<float> top_from;
};

/** What scroll containers and documents keep beyond their used values: few elements have it. */
struct LayoutBoxExtras {
    /** Documents: the context size of their last layout. */
    std::optional<Vector2i> laid_out_at;
    /** Scroll containers: the scroll offset (left, top). */
    Vector2f scroll;
    /** Bars an element turned on or off itself through ElementScroll (vertical, horizontal). */
    std::array<std::optional<bool>, 2> own_bars;
    /** The scrollable overflow an element set itself (SetScrollableOverflowRectangle). */
    std::optional<Vector2f> overflow_rectangle;
    UniquePtr<ElementScroll> element_scroll;
    /** Elements with many children, once painted or hit-tested. */
    UniquePtr<ChildBandIndex> child_bands;
};

struct LayoutBox final : ModuleState {
    UsedValues used;
    /** Laid out in the last layout of its document (false under display: none or detached before it). */
    bool has_box = false;
    /** The layout pass that last entered the box (LayoutState) and its entry there. */
    std::uint32_t pass_entry = 0;
    std::uint64_t pass = 0;
    /** Min- and max-content widths of the margin box, kept while the subtree's layout is clean
        and for the rest of the layout pass that measured them. */
    std::optional<std::pair<float, float>> intrinsic_widths;
    std::uint64_t intrinsic_pass = 0;
    /** Null until the element needs what LayoutBoxExtras holds. */
    UniquePtr<LayoutBoxExtras> extras;
    /** Changes whenever a commit writes a layout of the box that was worked out (not reused):
        while it stays, the box's children keep their places and what they draw. */
    std::uint32_t layout_serial = 0;

    /** The scroll offset (0 for an element that never scrolled). */
    Vector2f Scroll() const { return extras ? extras->scroll : Vector2f(); }
    /** The extras, made when missing. */
    LayoutBoxExtras& EditExtras();
};

/** The element's layout state, or null before it was first laid out. */
const LayoutBox* FindLayoutBox(const Element& element);
LayoutBox& GetLayoutBox(Element& element);

/** The border box's top-left corner in context coordinates (0,0 without a box), scroll offsets of
    the scroll containers it lies in applied. */
Vector2f AbsoluteBorderPosition(const Element& element);

/** Whether an element's overflow makes it a scroll container (never a scrollbar or its parts). */
bool IsScrollContainer(const Element& element);

} // namespace Rml::Detail
