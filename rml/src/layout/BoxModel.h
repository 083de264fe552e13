#pragma once

#include "layout/LayoutBox.h"
#include "style/ComputedStyle.h"
#include "text/FontEngineInterface.h"

#include <array>
#include <optional>

// The box model: margins, borders and paddings resolved against the containing block, widths and
// heights under box-sizing and min/max limits, replaced elements' sizes and the font metrics of
// inline boxes. Shared by every formatting context.

namespace Rml::Detail {

/** Sides in CSS order: top, right, bottom, left. */
enum Side : std::size_t { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

struct ResolvedEdges {
    std::array<float, 4> margin{};
    std::array<bool, 4> margin_auto{};
    std::array<float, 4> border{};
    std::array<float, 4> padding{};

    /** Padding and border across (left and right) and along (top and bottom). */
    float InnerWidth() const { return padding[kLeft] + padding[kRight] + border[kLeft] + border[kRight]; }
    float InnerHeight() const { return padding[kTop] + padding[kBottom] + border[kTop] + border[kBottom]; }
    float MarginWidth() const { return margin[kLeft] + margin[kRight]; }
    float MarginHeight() const { return margin[kTop] + margin[kBottom]; }
};

/** Percentages of margins and paddings resolve against the containing block's width (auto
    margins count as 0 until a formatting context gives them room). */
ResolvedEdges ResolveEdges(const ComputedStyle& style, float containing_width);
/** Copies the edges into a box. */
void SetEdges(Box& box, const ResolvedEdges& edges);

/** Content-box limits: min and max width or height. */
struct SizeLimits {
    float min = 0.f;
    float max = 0.f; // infinity for none

    float Clamp(float size) const;
};

/** A specified width or height as a content size: px, or a percentage of a definite base; nothing
    for auto and for a percentage of an indefinite base. box-sizing: border-box takes the inner
    edges off. */
std::optional<float> ContentWidth(const ComputedStyle& style, std::optional<float> containing_width,
                                  const ResolvedEdges& edges);
std::optional<float> ContentHeight(const ComputedStyle& style, std::optional<float> containing_height,
                                   const ResolvedEdges& edges);
SizeLimits WidthLimits(const ComputedStyle& style, std::optional<float> containing_width, const ResolvedEdges& edges);
SizeLimits HeightLimits(const ComputedStyle& style, std::optional<float> containing_height, const ResolvedEdges& edges);

/** The content size of a replaced element (one with intrinsic dimensions), or nothing for any
    other element: specified sizes first, the missing one from the ratio, else the intrinsic size;
    then the limits. */
std::optional<Vector2f> ReplacedContentSize(Element& element, const ComputedStyle& style,
                                            std::optional<float> containing_width, std::optional<float> containing_height,
                                            const ResolvedEdges& edges);

/** What an inline box (or the strut of a block container) brings to a line: its face, and the
    room its line height takes above and below the baseline (the font's ascent and descent with
    half the leading each). A family without a face (the font engine reports it) takes no room. */
struct InlineMetrics {
    FontFaceHandle face = 0;
    float ascent = 0.f;
    float descent = 0.f;
    float above_baseline = 0.f;
    float below_baseline = 0.f;
};
InlineMetrics ResolveInlineMetrics(const ComputedStyle& style);

enum class DisplayLevel { kNone, kBlock, kInline, kAtomicInline, kAbsolute };
/** How an element takes part in its parent's layout (text nodes are inline; a flex container's
    element children are blocks). */
DisplayLevel GetDisplayLevel(Element& element);

} // namespace Rml::Detail
