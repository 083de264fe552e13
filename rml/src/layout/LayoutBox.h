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

/** The bits of a float that no OptionalFloat or OptionalRectanglef value keeps: their "none" (a
    negative quiet NaN with a payload). A value with that pattern is stored as the usual quiet NaN. */
constexpr std::uint32_t kNoFloatBits = 0xFFC0'0A11u;
constexpr float StorableFloat(float value)
{
    return std::bit_cast<std::uint32_t>(value) == kNoFloatBits ? std::bit_cast<float>(0x7FC0'0000u) : value;
}

/** A std::optional<float> in the four bytes of a float (every box and every layout pass entry
    holds several). Compares as std::optional<float> does. */
class OptionalFloat {
public:
    OptionalFloat() = default;
    OptionalFloat(std::nullopt_t) {}
    OptionalFloat(float value) : m_bits(std::bit_cast<std::uint32_t>(StorableFloat(value))) {}
    OptionalFloat(const std::optional<float>& value) : OptionalFloat(value ? OptionalFloat(*value) : OptionalFloat()) {}
    operator std::optional<float>() const { return has_value() ? std::optional<float>(**this) : std::nullopt; }

    bool has_value() const { return m_bits != kNoFloatBits; }
    explicit operator bool() const { return has_value(); }
    float operator*() const { return std::bit_cast<float>(m_bits); }
    float value_or(float fallback) const { return has_value() ? **this : fallback; }

    bool operator==(const OptionalFloat& other) const
    {
        return has_value() == other.has_value() && (!has_value() || **this == *other);
    }

private:
    std::uint32_t m_bits = kNoFloatBits;
};

/** A std::optional<Rectanglef> in the room of a Rectanglef: "none" is a left edge with the bits
    kNoFloatBits. Compares as std::optional<Rectanglef> does. */
class OptionalRectanglef {
public:
    OptionalRectanglef() = default;
    OptionalRectanglef(std::nullopt_t) {}
    OptionalRectanglef(const Rectanglef& value)
        : m_value(Rectanglef::FromCorners({StorableFloat(value.Left()), value.Top()}, value.BottomRight()))
    {
    }
    OptionalRectanglef(const std::optional<Rectanglef>& value)
        : OptionalRectanglef(value ? OptionalRectanglef(*value) : OptionalRectanglef())
    {
    }
    operator std::optional<Rectanglef>() const { return has_value() ? std::optional<Rectanglef>(m_value) : std::nullopt; }

    bool has_value() const { return std::bit_cast<std::uint32_t>(m_value.Left()) != kNoFloatBits; }
    explicit operator bool() const { return has_value(); }
    const Rectanglef& operator*() const { return m_value; }
    const Rectanglef* operator->() const { return &m_value; }

    bool operator==(const OptionalRectanglef& other) const
    {
        return has_value() == other.has_value() && (!has_value() || m_value == other.m_value);
    }

private:
    Rectanglef m_value = Rectanglef::FromPosition({std::bit_cast<float>(kNoFloatBits), 0.f});
};

/** A value on the heap, made when first edited; a copy copies the value (into the room the target
    already has, so a vector in it keeps its capacity). */
template<typename T>
class HeapValue {
public:
    HeapValue() = default;
    HeapValue(const HeapValue& other) : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr) {}
    HeapValue(HeapValue&&) noexcept = default;
    HeapValue& operator=(const HeapValue& other)
    {
        if (!other.m_value)
            m_value.reset();
        else if (m_value)
            *m_value = *other.m_value;
        else
            m_value = std::make_unique<T>(*other.m_value);
        return *this;
    }
    HeapValue& operator=(HeapValue&&) noexcept = default;
    ~HeapValue() = default;

    explicit operator bool() const { return m_value != nullptr; }
    const T* get() const { return m_value.get(); }
    T* get() { return m_value.get(); }
    /** The value, made when missing. */
    T& Edit()
    {
        if (!m_value)
            m_value = std::make_unique<T>();
        return *m_value;
    }

private:
    std::unique_ptr<T> m_value;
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

/** What only some boxes have of their used values, apart so that the others stay small. */
struct RareUsedValues {
    /** Inline boxes, `br` and text nodes: one piece per line they appear on. */
    Vector<LineFragment> fragments;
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
    OptionalRectanglef reach;
    /** The relative shift the commit added to `offset` (0 unless position: relative). */
    Vector2f shift;
    /** Made for the boxes that have some of it: read through Rare(), written through EditRare(). */
    HeapValue<RareUsedValues> rare;

    const RareUsedValues& Rare() const { return rare ? *rare.get() : NoRareValues(); }
    RareUsedValues& EditRare() { return rare.Edit(); }
    /** What a box without rare values reads. */
    static const RareUsedValues& NoRareValues();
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

/** What scroll containers, documents and boxes whose content widths were measured keep beyond
    their used values: few elements have it. */
struct LayoutBoxExtras {
    /** Min- and max-content widths of the margin box, kept while the subtree's layout is clean
        and for the rest of the layout pass that measured them (`intrinsic_pass`). */
    std::optional<std::pair<float, float>> intrinsic_widths;
    std::uint64_t intrinsic_pass = 0;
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
    /** The layout pass that last entered the box (LayoutState), and its entry there (`pass_entry`). */
    std::uint64_t pass = 0;
    /** Null until the element needs what LayoutBoxExtras holds. */
    UniquePtr<LayoutBoxExtras> extras;
    std::uint32_t pass_entry = 0;
    /** Changes whenever a commit writes a layout of the box that was worked out (not reused):
        while it stays, the box's children keep their places and what they draw. */
    std::uint32_t layout_serial = 0;
    /** Laid out in the last layout of its document (false under display: none or detached before it). */
    bool has_box = false;

    /** The scroll offset (0 for an element that never scrolled). */
    Vector2f Scroll() const { return extras ? extras->scroll : Vector2f(); }
    /** The content widths kept from their last measure, or none. */
    std::optional<std::pair<float, float>> IntrinsicWidths() const
    {
        return extras ? extras->intrinsic_widths : std::nullopt;
    }
    /** The extras, made when missing. */
    LayoutBoxExtras& EditExtras();
};
// Every laid-out element has one: what only some boxes need goes into RareUsedValues or
// LayoutBoxExtras, so that a box stays within 176 bytes of heap (a malloc chunk of 16-byte steps).
static_assert(sizeof(void*) != 8 || sizeof(UsedValues) <= 128, "UsedValues grew: keep what few boxes need in RareUsedValues");
static_assert(sizeof(void*) != 8 || sizeof(LayoutBox) <= 168, "LayoutBox grew: keep what few boxes need in LayoutBoxExtras");

/** The element's layout state, or null before it was first laid out. */
const LayoutBox* FindLayoutBox(const Element& element);
LayoutBox& GetLayoutBox(Element& element);

/** The border box's top-left corner in context coordinates (0,0 without a box), scroll offsets of
    the scroll containers it lies in applied. */
Vector2f AbsoluteBorderPosition(const Element& element);

/** Whether an element's overflow makes it a scroll container (never a scrollbar or its parts). */
bool IsScrollContainer(const Element& element);

/** Whether the element has a `transform` of its own (never a text node). */
bool HasOwnTransform(const Element& element);

} // namespace Rml::Detail
