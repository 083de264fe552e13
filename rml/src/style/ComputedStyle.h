#pragma once

#include "style/PropertyVector.h"

#include "Rml/Animation.h"
#include "Rml/ComputedValues.h"
#include "Rml/StyleTypes.h"
#include "Rml/Types.h"

#include <array>
#include <cstdint>

// An element's computed style: every built-in property resolved for layout, paint, input and
// animation (px, dp and em turned into pixels; percentages kept for layout to resolve against the
// containing block; keywords as enumerations). The public ComputedValues is the part the program
// reads. Properties the program registers are read as declared values (Element::GetProperty).

namespace Rml::Detail {

/** A length for layout: pixels, a percentage of the containing block, or a keyword. */
struct StyleLength {
    enum Type : std::uint8_t { kPx, kPercent, kAuto, kNone };
    Type type = kPx;
    float value = 0.f;

    bool operator==(const StyleLength&) const = default;
};

/** Where a block's line that is wider than the block is cut with an ellipsis (its overflow not
    visible): nowhere, at its end, or at its start (left "ellipsis", right "clip": the end of the
    line stays in view). */
enum class TextOverflow : std::uint8_t { kClip, kEllipsisEnd, kEllipsisStart };

/** Box sides and corners are in CSS order: top, right, bottom, left; top-left, top-right,
    bottom-right, bottom-left. */
struct ComputedStyle {
    ComputedValues values;

    // Box and layout
    Style::Position position = Style::Position::Static;
    StyleLength top{StyleLength::kAuto}, right{StyleLength::kAuto}, bottom{StyleLength::kAuto}, left{StyleLength::kAuto};
    StyleLength width{StyleLength::kAuto}, height{StyleLength::kAuto};
    StyleLength min_width, min_height;
    StyleLength max_width{StyleLength::kNone}, max_height{StyleLength::kNone};
    std::array<StyleLength, 4> margin{};
    std::array<StyleLength, 4> padding{};
    std::array<float, 4> border_width{};
    Style::BoxSizing box_sizing = Style::BoxSizing::ContentBox;
    Style::FlexDirection flex_direction = Style::FlexDirection::Row;
    Style::FlexWrap flex_wrap = Style::FlexWrap::Nowrap;
    Style::JustifyContent justify_content = Style::JustifyContent::FlexStart;
    Style::AlignItems align_items = Style::AlignItems::Stretch;
    Style::AlignSelf align_self = Style::AlignSelf::Auto;
    float flex_grow = 0.f;
    float flex_shrink = 1.f;
    StyleLength flex_basis{StyleLength::kAuto};
    StyleLength row_gap, column_gap;

    // Visual
    Colourb background_color{0, 0, 0, 0};
    std::array<Colourb, 4> border_color{};
    std::array<StyleLength, 4> border_radius{};
    String cursor;
    /** Null for none. */
    TransformPtr transform;
    StyleLength transform_origin_x{StyleLength::kPercent, 50.f};
    StyleLength transform_origin_y{StyleLength::kPercent, 50.f};
    /** Null for none. */
    DecoratorsPtr decorator;

    // Text
    String font_family;
    Style::FontWeight font_weight = Style::FontWeight::Normal;
    Style::FontStyle font_style = Style::FontStyle::Normal;
    TextOverflow text_overflow = TextOverflow::kClip;

    // Behaviour
    Style::Focus focus = Style::Focus::Auto;
    Style::TabIndex tab_index = Style::TabIndex::None;
    Style::Drag drag = Style::Drag::None;
    AnimationList animation;
    TransitionList transition;
};

/** Computes an element's style from its declared values (every layer merged) and its parent's
    computed style (null for a document). `dp_ratio` is its context's. */
void ComputeStyle(const PropertyVector& declared, const ComputedStyle* parent, float dp_ratio, ComputedStyle& out);

/** The style of an element without a parent and declarations: every property at its default. */
const ComputedStyle& DefaultComputedStyle();

} // namespace Rml::Detail
