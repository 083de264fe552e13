#pragma once

#include "dom/ElementData.h"

#include "Rml/Box.h"
#include "Rml/Vector2.h"

#include <optional>

// What layout decided for one element. A layout pass fills UsedValues in a LayoutState and
// commits them into each element's LayoutBox, which the geometry calls, the dump and paint read.
// Positions are relative to the element's offset parent (an ancestor a fixed number of levels up:
// the containing block of block and atomic boxes, the root of the inline formatting context of
// inline boxes and text), so a laid-out subtree can move as a whole.

namespace Rml::Detail {

/** What a box was laid out against: the key a per-box layout cache compares. */
struct BoxConstraints {
    /** The containing block's content width (percentages of widths, margins and paddings). */
    float containing_width = 0.f;
    /** The containing block's content height when definite (percentages of heights). */
    std::optional<float> containing_height;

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
    std::optional<float> baseline;
    BoxConstraints constraints;
};

struct LayoutBox final : ModuleState {
    UsedValues used;
    /** Laid out in the last layout of its document (false under display: none or detached before it). */
    bool has_box = false;
    /** Documents: the context size of their last layout. */
    std::optional<Vector2i> laid_out_at;
};

/** The element's layout state, or null before it was first laid out. */
const LayoutBox* FindLayoutBox(const Element& element);
LayoutBox& GetLayoutBox(Element& element);

/** The border box's top-left corner in context coordinates (0,0 without a box). */
Vector2f AbsoluteBorderPosition(const Element& element);

} // namespace Rml::Detail
