#pragma once

#include "layout/BoxModel.h"
#include "layout/LayoutState.h"

#include <span>

// The formatting contexts, one algorithm per file: block (BlockLayout.cpp: boxes stacked
// vertically, runs of inline-level children in anonymous blocks), inline (InlineLayout.cpp:
// line boxes of text, inline boxes and atomic boxes), flex (FlexLayout.cpp), absolute boxes
// (PositionedLayout.cpp) and scroll containers (ScrollLayout.cpp). Each lays out an element's subtree from its
// constraints alone, writing used values into the LayoutState; the caller places the box.

namespace Rml::Detail {

/** The size of a box's margin box, and the baseline of its last line from its margin-box top. */
struct BoxLayout {
    Vector2f margin_size;
    std::optional<float> baseline;
};

/** Lays out a block-level box (a document, a block, a flex container, a flex item). Auto margins
    centre it in the containing width. A clean box laid out before against the same constraints
    is reused whole. */
BoxLayout LayoutBlockLevelBox(LayoutState& state, Element& element, const BoxConstraints& constraints);
/** Lays out a flex item as a block whose auto margins are 0 (its container places it and sets
    them). */
BoxLayout LayoutFlexItemBox(LayoutState& state, Element& element, const BoxConstraints& constraints);
/** Lays out an inline-block or a replaced inline element: shrink-to-fit width (or the replaced
    size), auto margins as 0. */
BoxLayout LayoutAtomicInlineBox(LayoutState& state, Element& element, const BoxConstraints& constraints);

/** What a container's content took: its height, and the baseline of its last line box (relative
    to the container's border box; none without line boxes). */
struct ContentLayout {
    float height = 0.f;
    std::optional<float> last_baseline;
};

/** The children of a block container from its content box: block-level ones stacked, runs of
    inline-level ones in line boxes. `origin` is the content box's corner relative to the
    container's border box; `content_height` its height when definite. */
ContentLayout LayoutBlockContainerContent(LayoutState& state, Element& container, Vector2f origin, float content_width,
                                          std::optional<float> content_height);

/** Lays out a run of inline-level children of `container` (all its children, or those between two
    block-level ones) in line boxes of `width` starting at `origin` (relative to the container's
    border box). */
ContentLayout LayoutInlineContent(LayoutState& state, Element& container, std::span<Element* const> children,
                                  Vector2f origin, float width, std::optional<float> content_height);

/** The children of a flex container from its content box (same arguments). */
ContentLayout LayoutFlexContent(LayoutState& state, Element& container, Vector2f origin, float content_width,
                                std::optional<float> content_height);

/** A scroll container's content: laid out again with a scrollbar where `auto` needs one; sets
    the container's scroll size and scrollbars in its used values. `content_height` is the
    definite height, else the content grows to its height within `height_limits`. */
ContentLayout LayoutScrollContent(LayoutState& state, Element& container, Vector2f origin, float content_width,
                                  std::optional<float> content_height, float min_height, float max_height);
/** Places a scroll container's scrollbars once its box is known. */
void LayoutScrollbars(LayoutState& state, Element& container);
/** The bars, their room and the scroll size of a replaced box that scrolls (an element laying out
    its own content, such as the text editor): the bars it turned on or off itself, else those its
    overflow asks for ("scroll"; "auto" keeps the last layout's); the scroll size is its scrollable
    overflow rectangle. After its box is set. */
void LayoutReplacedScroll(LayoutState& state, Element& container);

/** Lays out the absolute boxes whose containing block is `block`, which has its box (and, for a
    scroll container, its scrollbars' room in its used values). Returns what they draw relative to
    the block's border box, joined to its top-left corner (none: a transform may carry it anywhere). */
std::optional<Rectanglef> LayoutAbsolutes(LayoutState& state, Element& block);

/** The bottom-right corner of what `container`'s children take (their margin boxes, and what
    overflows them unclipped), relative to its border box. */
Vector2f ChildrenExtent(LayoutState& state, Element& container);

/** What `container`'s children take and draw, relative to its border box. */
struct ChildrenArea {
    /** As ChildrenExtent. */
    Vector2f extent;
    /** The bounds of what they and their descendants draw unclipped (see UsedValues::reach). */
    std::optional<Rectanglef> reach = Rectanglef();
};
ChildrenArea MeasureChildren(LayoutState& state, Element& container);

/** Min- and max-content widths. */
struct IntrinsicWidths {
    float min_content = 0.f;
    float max_content = 0.f;
};
/** Of a block container's content box. */
IntrinsicWidths ContentIntrinsicWidths(Element& container);
/** Of a box's margin box, as it contributes to its parent's: a fixed width where one is given,
    else its content's, within its limits. Percentages count as auto (their base is what is being
    measured). */
IntrinsicWidths OuterIntrinsicWidths(Element& element);
/** Of a run of inline-level children, as a line box holds them. */
IntrinsicWidths InlineIntrinsicWidths(Element& container, std::span<Element* const> children);
/** Of a flex container's content box. */
IntrinsicWidths FlexIntrinsicWidths(Element& container);

} // namespace Rml::Detail
