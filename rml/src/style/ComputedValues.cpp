/*
 * Turns a set of declared properties into a ComputedStyle. Compute starts from a copy of a base
 * style, takes the inherited fields from the parent, then settles the font size, the line height
 * and the remaining declarations in that order, since em lengths need a finished font size.
 * Opacity and overflow come last, because one depends on the parent's result and the other on both
 * axes being known. ComputeStyle uses the default style as its base, and that style is built once
 * by the same routine from the specification's default values.
 */
#include "style/ComputedStyle.h"
#include "style/PropertySpecification.h"

#include "Rml/Transform.h"

#include <algorithm>
#include <cmath>

namespace Rml::Detail {

/** The style module's way to the fields of the public computed values. */
struct ComputedValuesAccess {
    static Style::Display& Display(ComputedValues& v) { return v.m_display; }
    static Style::Visibility& Visibility(ComputedValues& v) { return v.m_visibility; }
    static Style::Overflow& OverflowX(ComputedValues& v) { return v.m_overflowX; }
    static Style::Overflow& OverflowY(ComputedValues& v) { return v.m_overflowY; }
    static Style::ZIndex& ZIndex(ComputedValues& v) { return v.m_zIndex; }
    static Style::PointerEvents& PointerEvents(ComputedValues& v) { return v.m_pointerEvents; }
    static Colourb& Color(ComputedValues& v) { return v.m_color; }
    static float& Opacity(ComputedValues& v) { return v.m_opacity; }
    static Colourb& ImageColor(ComputedValues& v) { return v.m_imageColor; }
    static Colourb& BorderTopColor(ComputedValues& v) { return v.m_borderTopColor; }
    static std::optional<Colourb>& CaretColor(ComputedValues& v) { return v.m_caretColor; }
    static float& FontSize(ComputedValues& v) { return v.m_fontSize; }
    static Style::LineHeight& LineHeight(ComputedValues& v) { return v.m_lineHeight; }
    static Style::TextAlign& TextAlign(ComputedValues& v) { return v.m_textAlign; }
    static Style::WhiteSpace& WhiteSpace(ComputedValues& v) { return v.m_whiteSpace; }
    static Style::WordBreak& WordBreak(ComputedValues& v) { return v.m_wordBreak; }
};

namespace {

using Access = ComputedValuesAccess;

/** Pixels for px, dp and em (and plain numbers); percentages stay percentages. */
StyleLength ToLength(const Property& property, float em, float dp_ratio, StyleLength::Type keyword = StyleLength::kAuto)
{
    // Read before the unit is looked at. For a keyword the number is dropped, as the type passed
    // by the caller already says what the keyword means.
    const float value = property.value.Get<float>();
    switch (property.unit) {
    case Unit::KEYWORD:
        return {keyword, 0.f};
    case Unit::PERCENT:
        return {StyleLength::kPercent, value};
    case Unit::DP:
        // The density ratio scales dp only: 10dp at a ratio of 1.5 gives 15 px, while 10px stays
        // 10.
        return {StyleLength::kPx, value * dp_ratio};
    case Unit::EM:
        // With an em of 16, 1.5em gives 24 px. Which font size counts as the em is the caller's
        // choice: the parent's for font-size, the element's own elsewhere.
        return {StyleLength::kPx, value * em};
    default:
        // Besides px and plain numbers, a unit with no case above also ends here and is taken as
        // pixels unscaled.
        return {StyleLength::kPx, value};
    }
}

/** The keyword's index in "clip, ellipsis, ellipsis clip, clip ellipsis, clip clip, ellipsis
    ellipsis": a right end that is ellipsis cuts the end (text overflows there); a left end alone
    cuts the start. */
TextOverflow ToTextOverflow(int keyword)
{
    // Indices count from 0, so 3 is "clip ellipsis", whose right end is the ellipsis, and 2 is
    // "ellipsis clip", where only the left end is. Index 0, index 4 and numbers outside the list
    // give clip. Reordering the keywords in the specification would silently change these results.
    switch (keyword) {
    case 1:
    case 3:
    case 5: return TextOverflow::kEllipsisEnd;
    case 2: return TextOverflow::kEllipsisStart;
    default: return TextOverflow::kClip;
    }
}

/** A length that has no percentage form (border widths). */
float ToPixels(const Property& property, float em, float dp_ratio)
{
    const StyleLength length = ToLength(property, em, dp_ratio);
    // A percentage or a keyword becomes 0 here, so a caller that gives percentages a meaning has
    // to handle them before calling, as ToFontSize and ToLineHeight do.
    return length.type == StyleLength::kPx ? length.value : 0.f;
}

// Casts the stored keyword index straight to the enum without a range check. The enumerators
// therefore have to stand in the same order as the property's keywords in the specification; the
// style dump relies on the same match when it turns a value back into its keyword.
template<typename Enum>
Enum ToKeyword(const Property& property)
{
    return Enum(property.value.Get<int>());
}

/** transform-origin: left/top, center, right/bottom as percentages, else a length. */
StyleLength ToOrigin(const Property& property, float em, float dp_ratio)
{
    // Keyword indices 0, 1 and 2 become 0%, 50% and 100%, so the keywords of both axes have to be
    // listed from the near edge to the far one.
    if (property.unit == Unit::KEYWORD)
        return {StyleLength::kPercent, 50.f * float(property.value.Get<int>())};
    return ToLength(property, em, dp_ratio);
}

// Gives the used height in pixels together with what children inherit. At a font size of 20, the
// number 1.5 gives 30 px and hands down the factor 1.5, whereas 150% also gives 30 px but hands
// down those 30 px, whatever font size a child has.
Style::LineHeight ToLineHeight(const Property& property, float font_size, float dp_ratio)
{
    const float value = property.value.Get<float>();
    switch (property.unit) {
    case Unit::NUMBER:
        return {value * font_size, Style::LineHeight::Number, value};
    case Unit::PERCENT:
        return {value / 100.f * font_size, Style::LineHeight::Length, value / 100.f * font_size};
    case Unit::KEYWORD: // normal
        // Behaves like the plain number 1.2: at a font size of 20 it is 24 px, and a child with
        // another font size works out its own height from the factor.
        return {1.2f * font_size, Style::LineHeight::Number, 1.2f};
    default: {
        // The em passed on is the element's own font size, so 2em at a font size of 20 is 40 px
        // and is inherited as 40 px.
        const float pixels = ToPixels(property, font_size, dp_ratio);
        return {pixels, Style::LineHeight::Length, pixels};
    }
    }
}

// Relative sizes refer to the parent's font size, as the element's own is what is being worked
// out: 150% under a parent of 20 px gives 30 px. A keyword has no size of its own here and ends as
// 0 through ToPixels. Negative results are left for Compute to clamp.
float ToFontSize(const Property& property, float parent_font_size, float dp_ratio)
{
    const float value = property.value.Get<float>();
    switch (property.unit) {
    case Unit::EM:
        return value * parent_font_size;
    case Unit::PERCENT:
        return value / 100.f * parent_font_size;
    default:
        return ToPixels(property, parent_font_size, dp_ratio);
    }
}

/** Sets one declared property (other than font-size, line-height and opacity, which depend on
    others and come first or last). */
void Apply(PropertyId id, const Property& property, ComputedStyle& out, float em, float dp)
{
    ComputedValues& values = out.values;
    // Array index of a side or corner, taken from the distance between two ids: MarginBottom minus
    // MarginTop is 2. This holds only while the four ids of a group are consecutive in PropertyId
    // and in the order of the case labels below; inserting an id between them would write to the
    // wrong side or past the array.
    const auto side = [id](PropertyId first) { return std::size_t(int(id) - int(first)); };
    switch (id) {
    case PropertyId::Display: Access::Display(values) = ToKeyword<Style::Display>(property); break;
    case PropertyId::Position: out.position = ToKeyword<Style::Position>(property); break;
    case PropertyId::Top: out.top = ToLength(property, em, dp); break;
    case PropertyId::Right: out.right = ToLength(property, em, dp); break;
    case PropertyId::Bottom: out.bottom = ToLength(property, em, dp); break;
    case PropertyId::Left: out.left = ToLength(property, em, dp); break;
    case PropertyId::Width: out.width = ToLength(property, em, dp); break;
    case PropertyId::Height: out.height = ToLength(property, em, dp); break;
    case PropertyId::MinWidth: out.min_width = ToLength(property, em, dp); break;
    case PropertyId::MinHeight: out.min_height = ToLength(property, em, dp); break;
    // A keyword on the two maximum sizes is stored as kNone instead of the usual kAuto, so layout
    // can tell a missing limit from an automatic size.
    case PropertyId::MaxWidth: out.max_width = ToLength(property, em, dp, StyleLength::kNone); break;
    case PropertyId::MaxHeight: out.max_height = ToLength(property, em, dp, StyleLength::kNone); break;
    case PropertyId::MarginTop:
    case PropertyId::MarginRight:
    case PropertyId::MarginBottom:
    case PropertyId::MarginLeft: out.margin[side(PropertyId::MarginTop)] = ToLength(property, em, dp); break;
    case PropertyId::PaddingTop:
    case PropertyId::PaddingRight:
    case PropertyId::PaddingBottom:
    case PropertyId::PaddingLeft: out.padding[side(PropertyId::PaddingTop)] = ToLength(property, em, dp); break;
    case PropertyId::BorderTopWidth:
    case PropertyId::BorderRightWidth:
    case PropertyId::BorderBottomWidth:
    case PropertyId::BorderLeftWidth:
        // Percentages and keywords end as a width of 0, because ToPixels has no box to resolve
        // them against.
        out.border_width[side(PropertyId::BorderTopWidth)] = ToPixels(property, em, dp);
        break;
    case PropertyId::BoxSizing: out.box_sizing = ToKeyword<Style::BoxSizing>(property); break;
    case PropertyId::ZIndex:
        // A keyword resets the index to a default-made ZIndex; a number is kept as a float with
        // the Number type, so 0 stays distinct from the keyword.
        Access::ZIndex(values) = property.unit == Unit::KEYWORD
                                     ? Style::ZIndex{}
                                     : Style::ZIndex{Style::ZIndex::Number, property.value.Get<float>()};
        break;
    case PropertyId::OverflowX: Access::OverflowX(values) = ToKeyword<Style::Overflow>(property); break;
    case PropertyId::OverflowY: Access::OverflowY(values) = ToKeyword<Style::Overflow>(property); break;
    case PropertyId::FlexDirection: out.flex_direction = ToKeyword<Style::FlexDirection>(property); break;
    case PropertyId::FlexWrap: out.flex_wrap = ToKeyword<Style::FlexWrap>(property); break;
    case PropertyId::JustifyContent: out.justify_content = ToKeyword<Style::JustifyContent>(property); break;
    case PropertyId::AlignItems: out.align_items = ToKeyword<Style::AlignItems>(property); break;
    case PropertyId::AlignSelf: out.align_self = ToKeyword<Style::AlignSelf>(property); break;
    // Negative factors are raised to 0 here and for flex-shrink, so a declared -1 acts like 0.
    case PropertyId::FlexGrow: out.flex_grow = std::max(0.f, property.value.Get<float>()); break;
    case PropertyId::FlexShrink: out.flex_shrink = std::max(0.f, property.value.Get<float>()); break;
    case PropertyId::FlexBasis: out.flex_basis = ToLength(property, em, dp); break;
    case PropertyId::RowGap: out.row_gap = ToLength(property, em, dp); break;
    case PropertyId::ColumnGap: out.column_gap = ToLength(property, em, dp); break;

    case PropertyId::Visibility: Access::Visibility(values) = ToKeyword<Style::Visibility>(property); break;
    case PropertyId::Color: Access::Color(values) = property.value.Get<Colourb>(); break;
    case PropertyId::BackgroundColor: out.background_color = property.value.Get<Colourb>(); break;
    case PropertyId::BorderTopColor:
    case PropertyId::BorderRightColor:
    case PropertyId::BorderBottomColor:
    case PropertyId::BorderLeftColor:
        out.border_color[side(PropertyId::BorderTopColor)] = property.value.Get<Colourb>();
        // The public values hold the top colour alone. Copying it after a change to another side
        // only rewrites the same value, so it matches border_color[0] in whatever order the four
        // sides are declared.
        Access::BorderTopColor(values) = out.border_color[0];
        break;
    case PropertyId::BorderTopLeftRadius:
    case PropertyId::BorderTopRightRadius:
    case PropertyId::BorderBottomRightRadius:
    case PropertyId::BorderBottomLeftRadius:
        out.border_radius[side(PropertyId::BorderTopLeftRadius)] = ToLength(property, em, dp);
        break;
    case PropertyId::ImageColor: Access::ImageColor(values) = property.value.Get<Colourb>(); break;
    case PropertyId::CaretColor:
        // Without a colour unit the field is emptied, which also overrides a colour inherited from
        // the parent.
        Access::CaretColor(values) =
            property.unit == Unit::COLOUR ? std::optional<Colourb>(property.value.Get<Colourb>()) : std::nullopt;
        break;
    case PropertyId::Cursor: out.cursor = property.value.Get<String>(); break;
    case PropertyId::PointerEvents: Access::PointerEvents(values) = ToKeyword<Style::PointerEvents>(property); break;
    case PropertyId::Transform: out.transform = property.value.Get<TransformPtr>(); break;
    case PropertyId::TransformOriginX: out.transform_origin_x = ToOrigin(property, em, dp); break;
    case PropertyId::TransformOriginY: out.transform_origin_y = ToOrigin(property, em, dp); break;
    case PropertyId::Decorator: out.decorator = property.value.Get<DecoratorsPtr>(); break;

    case PropertyId::FontFamily: out.font_family = property.value.Get<String>(); break;
    case PropertyId::FontWeight:
        // Keyword index 1 is bold and other indices are normal. A number is rounded first and
        // clamped after, so 1200 becomes 1000 and 0.4 becomes 1. The bounds are long literals
        // because std::lround returns long and std::clamp needs one type for its three arguments.
        if (property.unit == Unit::KEYWORD)
            out.font_weight = property.value.Get<int>() == 1 ? Style::FontWeight::Bold : Style::FontWeight::Normal;
        else
            out.font_weight = Style::FontWeight(std::uint16_t(std::clamp(std::lround(property.value.Get<float>()), 1l, 1000l)));
        break;
    case PropertyId::FontStyle: out.font_style = ToKeyword<Style::FontStyle>(property); break;
    case PropertyId::TextAlign: Access::TextAlign(values) = ToKeyword<Style::TextAlign>(property); break;
    case PropertyId::WhiteSpace: Access::WhiteSpace(values) = ToKeyword<Style::WhiteSpace>(property); break;
    case PropertyId::WordBreak: Access::WordBreak(values) = ToKeyword<Style::WordBreak>(property); break;
    // Six keywords share three results, so the index goes through a table instead of being cast
    // like the other keyword properties.
    case PropertyId::TextOverflow: out.text_overflow = ToTextOverflow(property.value.Get<int>()); break;

    case PropertyId::Focus: out.focus = ToKeyword<Style::Focus>(property); break;
    case PropertyId::TabIndex: out.tab_index = ToKeyword<Style::TabIndex>(property); break;
    case PropertyId::Drag: out.drag = ToKeyword<Style::Drag>(property); break;
    case PropertyId::Animation: out.animation = property.value.Get<AnimationList>(); break;
    case PropertyId::Transition: out.transition = property.value.Get<TransitionList>(); break;
    default: break; // font-size, line-height, opacity and the program's own properties
    }
}

/** The inherited properties' values taken over from the parent. */
void Inherit(const ComputedStyle& parent, ComputedStyle& out)
{
    // Line height and opacity are missing on purpose: Compute derives them from the parent itself.
    // The fields copied here have to agree with the properties registered as inherited, because
    // Element::GetProperty climbs the tree by that flag and would otherwise report a value the
    // computed style doesn't have.
    ComputedValues& values = out.values;
    const ComputedValues& from = parent.values;
    Access::Visibility(values) = from.visibility();
    Access::PointerEvents(values) = from.pointer_events();
    Access::Color(values) = from.color();
    Access::CaretColor(values) = from.caret_color();
    // The parent's size is taken over in pixels, already resolved. A parent at 2em that came to 32
    // px hands down 32 px, and the 2em isn't applied a second time.
    Access::FontSize(values) = from.font_size();
    Access::TextAlign(values) = from.text_align();
    Access::WhiteSpace(values) = from.white_space();
    Access::WordBreak(values) = from.word_break();
    out.cursor = parent.cursor;
    out.font_family = parent.font_family;
    out.font_weight = parent.font_weight;
    out.font_style = parent.font_style;
    out.focus = parent.focus;
}

// Runs the whole computation into `out`, which is overwritten before the parent is read and so
// must not be the parent's own style. A null parent marks a root: inherited fields then stay as in
// the base. The base is a parameter so that the default style can be built by this function too.
void Compute(const PropertyVector& declared, const ComputedStyle* parent, float dp_ratio, const ComputedStyle& base,
             ComputedStyle& out)
{
    // Replaces whatever `out` held, so a reused object keeps nothing from an earlier computation
    // and undeclared properties fall back to the base.
    out = base;
    if (parent)
        Inherit(*parent, out);
    ComputedValues& values = out.values;
    const float parent_font_size = parent ? parent->values.font_size() : base.values.font_size();

    // The font size first: em lengths of every other property are in it.
    if (const Property* font_size = declared.Get(PropertyId::FontSize))
        Access::FontSize(values) = std::max(0.f, ToFontSize(*font_size, parent_font_size, dp_ratio));
    // Without a font-size declaration this is the inherited or base size. It must not change after
    // this point, as the line height and the em lengths below are derived from it.
    const float em = values.font_size();

    if (const Property* line_height = declared.Get(PropertyId::LineHeight)) {
        Access::LineHeight(values) = ToLineHeight(*line_height, em, dp_ratio);
    } else {
        // A number is inherited as a factor of each element's own font size, a length as it is.
        const Style::LineHeight inherited = parent ? parent->values.line_height() : base.values.line_height();
        // With an inherited factor of 1.5 and an em of 20 the height becomes 30 px and the factor
        // is passed on unchanged; an inherited length of 24 px stays 24 px. This is why the line
        // height has to wait for the font size.
        Access::LineHeight(values) = inherited.inherit_type == Style::LineHeight::Number
                                         ? Style::LineHeight{inherited.inherit_value * em, Style::LineHeight::Number,
                                                             inherited.inherit_value}
                                         : inherited;
    }

    // Full opacity is the starting point when nothing is declared; the parent's value enters only
    // as a factor after the loop. A declared 0.5 under a parent at 0.5 gives 0.25.
    float opacity = 1.f;
    // The order of the declarations has no effect on the result, since the em is fixed by now and
    // font-size and line-height are passed over by Apply.
    for (const auto& [id, property] : declared) {
        if (id == PropertyId::Opacity)
            opacity = std::clamp(property.value.Get<float>(), 0.f, 1.f);
        else
            Apply(id, property, out, em, dp_ratio);
    }
    // Opacity multiplies down the tree.
    Access::Opacity(values) = opacity * (parent ? parent->values.opacity() : 1.f);
    // A box that clips one axis scrolls both: visible beside any other value computes to auto.
    Style::Overflow& overflow_x = Access::OverflowX(values);
    Style::Overflow& overflow_y = Access::OverflowY(values);
    // True when exactly one axis is visible, and that axis is the one changed to auto. Two visible
    // axes, or two that both clip, are left alone. Both have to be final before this test, so it
    // can't move into Apply.
    if ((overflow_x == Style::Overflow::Visible) != (overflow_y == Style::Overflow::Visible))
        (overflow_x == Style::Overflow::Visible ? overflow_x : overflow_y) = Style::Overflow::Auto;
}

} // namespace

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. A change made to the specification after that call doesn't reach it.
const ComputedStyle& DefaultComputedStyle()
{
    static const ComputedStyle defaults = [] {
        PropertyVector declared;
        const PropertySpecification& specification = StyleSpecification();
        // Goes through the built-in ids only. A property without a definition, or whose default
        // value carries none, is left out and keeps the value a plain ComputedStyle has.
        for (int id = 1; id < int(PropertyId::NumDefinedIds); ++id) {
            const PropertyDefinition* definition = specification.GetProperty(PropertyId(id));
            if (definition && definition->GetDefaultValue()->definition)
                declared.Set(PropertyId(id), *definition->GetDefaultValue());
        }
        ComputedStyle style;
        // The base has to be a plain ComputedStyle: going through ComputeStyle would call
        // DefaultComputedStyle again while its static is still being initialised. At a ratio of 1,
        // a default given in dp has the same number in pixels.
        Compute(declared, nullptr, 1.f, ComputedStyle(), style);
        return style;
    }();
    return defaults;
}

// Expects the layers already merged into `declared`, since it does no cascading of its own.
// Properties neither declared nor inherited get their default value.
void ComputeStyle(const PropertyVector& declared, const ComputedStyle* parent, float dp_ratio, ComputedStyle& out)
{
    Compute(declared, parent, dp_ratio, DefaultComputedStyle(), out);
}

} // namespace Rml::Detail
