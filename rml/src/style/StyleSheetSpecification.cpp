/*
 * Builds the table of built-in style properties and shorthands and puts the public
 * StyleSheetSpecification calls in front of it. One registry sits in a function-local slot; the
 * first call that needs it creates it, registers the properties and then the shorthands that name
 * them, and later calls reuse it. The public methods hold no state and forward to that registry,
 * so custom registrations join the built-in ones. A reset empties the slot, and the next call
 * builds a fresh registry with the built-in entries alone.
 */
#include "style/PropertySpecification.h"

#include "Rml/StyleSheetSpecification.h"

// The built-in properties and shorthands. Keyword lists are in the order of the Style:: enums,
// so a keyword's index is its enumerator.

namespace Rml {

namespace Detail {

namespace {

constexpr const char* kLengthPercent = "length_percent";
// Sizes, edges, gaps and the flex factors take no negative value; the numeric parsers refuse one.

void RegisterBuiltInProperties(PropertySpecification& registry)
{
    // Takes the id first so that the table reads by enumerator, and returns the definition by
    // reference so that parsers can be chained onto it. The two flags are easy to swap: `true,
    // false` on color means inherited without layout, `false, true` on display means layout
    // without inheritance.
    const auto define = [&](PropertyId id, const char* name, const char* default_value, bool inherited,
                            bool layout) -> PropertyDefinition& {
        // The explicit id ties the name to its enumerator, whatever the order of the lines below.
        // The public RegisterProperty passes none.
        return registry.RegisterProperty(name, default_value, inherited, layout, id);
    };
    using Id = PropertyId;

    // Box and layout
    define(Id::Display, "display", "inline", false, true).AddParser("keyword", "none, block, inline, inline-block, flex");
    // Keyword order is part of the meaning: static is 0, relative 1, absolute 2. A keyword put in
    // front of relative would shift both later ones off their enumerators.
    define(Id::Position, "position", "static", false, true).AddParser("keyword", "static, relative, absolute");
    // Spelling out std::pair on the first entry fixes the list's element type; the bare braces
    // after it convert to that type. Offsets may be negative, so kNonNegative is left out here,
    // unlike for the sizes below.
    for (const auto& [id, name] : {std::pair{Id::Top, "top"}, {Id::Right, "right"}, {Id::Bottom, "bottom"}, {Id::Left, "left"}})
        define(id, name, "auto", false, true).AddParser("keyword", "auto").AddParser(kLengthPercent);
    for (const auto& [id, name] : {std::pair{Id::Width, "width"}, {Id::Height, "height"}})
        define(id, name, "auto", false, true).AddParser("keyword", "auto").AddParser(kLengthPercent, kNonNegative);
    define(Id::MinWidth, "min-width", "0px", false, true).AddParser(kLengthPercent, kNonNegative);
    define(Id::MinHeight, "min-height", "0px", false, true).AddParser(kLengthPercent, kNonNegative);
    define(Id::MaxWidth, "max-width", "none", false, true).AddParser("keyword", "none").AddParser(kLengthPercent, kNonNegative);
    define(Id::MaxHeight, "max-height", "none", false, true).AddParser("keyword", "none").AddParser(kLengthPercent, kNonNegative);
    // Margins may be negative and may be auto; paddings below allow neither.
    for (const auto& [id, name] : {std::pair{Id::MarginTop, "margin-top"}, {Id::MarginRight, "margin-right"},
                                   {Id::MarginBottom, "margin-bottom"}, {Id::MarginLeft, "margin-left"}})
        define(id, name, "0px", false, true).AddParser("keyword", "auto").AddParser(kLengthPercent);
    for (const auto& [id, name] : {std::pair{Id::PaddingTop, "padding-top"}, {Id::PaddingRight, "padding-right"},
                                   {Id::PaddingBottom, "padding-bottom"}, {Id::PaddingLeft, "padding-left"}})
        define(id, name, "0px", false, true).AddParser(kLengthPercent, kNonNegative);
    // Border widths use the plain length parser, not the percentage one that margins and paddings
    // share.
    for (const auto& [id, name] : {std::pair{Id::BorderTopWidth, "border-top-width"}, {Id::BorderRightWidth, "border-right-width"},
                                   {Id::BorderBottomWidth, "border-bottom-width"}, {Id::BorderLeftWidth, "border-left-width"}})
        define(id, name, "0px", false, true).AddParser("length", kNonNegative);
    define(Id::BoxSizing, "box-sizing", "content-box", false, true).AddParser("keyword", "content-box, border-box");
    // Not a layout property: the style step marks a changed element for paint alone when none of
    // its changed properties forces layout. Negative numbers are let through, as no kNonNegative
    // is given.
    define(Id::ZIndex, "z-index", "auto", false, false).AddParser("keyword", "auto").AddParser("number");
    define(Id::OverflowX, "overflow-x", "visible", false, true).AddParser("keyword", "visible, hidden, auto, scroll");
    define(Id::OverflowY, "overflow-y", "visible", false, true).AddParser("keyword", "visible, hidden, auto, scroll");
    define(Id::FlexDirection, "flex-direction", "row", false, true).AddParser("keyword", "row, column");
    define(Id::FlexWrap, "flex-wrap", "nowrap", false, true).AddParser("keyword", "nowrap, wrap");
    define(Id::JustifyContent, "justify-content", "flex-start", false, true)
        .AddParser("keyword", "flex-start, flex-end, center, space-between, space-around, space-evenly");
    define(Id::AlignItems, "align-items", "stretch", false, true).AddParser("keyword", "stretch, flex-start, flex-end, center");
    // The leading auto shifts the other keywords by one against align-items: stretch is 0 there
    // and 1 here, center 3 there and 4 here. A value taken from one property to the other has to
    // be converted, not copied.
    define(Id::AlignSelf, "align-self", "auto", false, true).AddParser("keyword", "auto, stretch, flex-start, flex-end, center");
    define(Id::FlexGrow, "flex-grow", "0", false, true).AddParser("number", kNonNegative);
    define(Id::FlexShrink, "flex-shrink", "1", false, true).AddParser("number", kNonNegative);
    define(Id::FlexBasis, "flex-basis", "auto", false, true).AddParser("keyword", "auto").AddParser(kLengthPercent, kNonNegative);
    define(Id::RowGap, "row-gap", "0px", false, true).AddParser(kLengthPercent, kNonNegative);
    define(Id::ColumnGap, "column-gap", "0px", false, true).AddParser(kLengthPercent, kNonNegative);

    // Visual
    define(Id::Visibility, "visibility", "visible", true, false).AddParser("keyword", "visible, hidden");
    // Registered as not inherited, yet a parent's change still reaches its children: StyleWalker
    // adds Opacity to the ids it passes down, because the computed value is multiplied by the
    // parent's.
    define(Id::Opacity, "opacity", "1", false, false).AddParser("number");
    define(Id::Color, "color", "white", true, false).AddParser("colour");
    define(Id::BackgroundColor, "background-color", "transparent", false, false).AddParser("colour");
    for (const auto& [id, name] : {std::pair{Id::BorderTopColor, "border-top-color"}, {Id::BorderRightColor, "border-right-color"},
                                   {Id::BorderBottomColor, "border-bottom-color"}, {Id::BorderLeftColor, "border-left-color"}})
        define(id, name, "black", false, false).AddParser("colour");
    for (const auto& [id, name] : {std::pair{Id::BorderTopLeftRadius, "border-top-left-radius"},
                                   {Id::BorderTopRightRadius, "border-top-right-radius"},
                                   {Id::BorderBottomRightRadius, "border-bottom-right-radius"},
                                   {Id::BorderBottomLeftRadius, "border-bottom-left-radius"}})
        define(id, name, "0px", false, false).AddParser(kLengthPercent, kNonNegative);
    define(Id::ImageColor, "image-color", "white", false, false).AddParser("colour");
    define(Id::CaretColor, "caret-color", "auto", true, false).AddParser("keyword", "auto").AddParser("colour");
    define(Id::Cursor, "cursor", "", true, false).AddParser("string");
    // The default is the second keyword, so auto is index 1 and none is 0. A zeroed value would
    // therefore mean none, not the default.
    define(Id::PointerEvents, "pointer-events", "auto", true, false).AddParser("keyword", "none, auto");
    // Going from one transform to another needs paint alone, hence no layout flag. When an element
    // gains its first transform or loses its last one, StyleWalker::Compute marks layout itself.
    define(Id::Transform, "transform", "none", false, false).AddParser("transform");
    // The default is a percentage, not the center keyword, so code reading the value has to handle
    // both forms. Keyword indexes run along the axis, left 0, center 1, right 2, matching top,
    // center, bottom on the other axis.
    define(Id::TransformOriginX, "transform-origin-x", "50%", false, false)
        .AddParser("keyword", "left, center, right")
        .AddParser(kLengthPercent);
    define(Id::TransformOriginY, "transform-origin-y", "50%", false, false)
        .AddParser("keyword", "top, center, bottom")
        .AddParser(kLengthPercent);
    define(Id::Decorator, "decorator", "none", false, false).AddParser("decorator");

    // Text
    define(Id::FontFamily, "font-family", "", true, true).AddParser("string");
    // A change here reaches beyond this property: StyleWalker::Changed also reports the element's
    // declared em values when the computed font size differs.
    define(Id::FontSize, "font-size", "12px", true, true).AddParser(kLengthPercent, kNonNegative);
    define(Id::FontWeight, "font-weight", "normal", true, true).AddParser("keyword", "normal, bold").AddParser("number");
    define(Id::FontStyle, "font-style", "normal", true, true).AddParser("keyword", "normal, italic");
    // Uses a parser of its own because a bare number is a value here, beside lengths and
    // percentages.
    define(Id::LineHeight, "line-height", "normal", true, true).AddParser("keyword", "normal").AddParser("number_length_percent", kNonNegative);
    define(Id::TextAlign, "text-align", "left", true, true).AddParser("keyword", "left, right, center, justify");
    define(Id::WhiteSpace, "white-space", "normal", true, true).AddParser("keyword", "normal, pre, nowrap, pre-wrap, pre-line");
    define(Id::WordBreak, "word-break", "normal", true, true).AddParser("keyword", "normal, break-all");
    // One value cuts the line's end; two name its left end, then its right end (TextOverflow).
    define(Id::TextOverflow, "text-overflow", "clip", false, true)
        .AddParser("keyword", "clip, ellipsis, ellipsis clip, clip ellipsis, clip clip, ellipsis ellipsis");

    // Behaviour
    define(Id::Focus, "focus", "auto", true, false).AddParser("keyword", "none, auto");
    define(Id::TabIndex, "tab-index", "none", false, false).AddParser("keyword", "none, auto");
    define(Id::Drag, "drag", "none", false, false).AddParser("keyword", "none, drag");
    define(Id::Animation, "animation", "none", false, false).AddParser("animation");
    define(Id::Transition, "transition", "none", false, false).AddParser("transition");
}

// Member lists are matched by name, so a renamed property must be renamed here too. Their order
// decides which value goes to which member.
void RegisterBuiltInShorthands(PropertySpecification& registry)
{
    using Sid = ShorthandId;
    // Box hands out values clockwise from the top: `1px 2px` gives top and bottom 1px, right and
    // left 2px.
    registry.RegisterShorthand("margin", "margin-top, margin-right, margin-bottom, margin-left", ShorthandType::Box, Sid::Margin);
    registry.RegisterShorthand("padding", "padding-top, padding-right, padding-bottom, padding-left", ShorthandType::Box, Sid::Padding);
    registry.RegisterShorthand("border-width", "border-top-width, border-right-width, border-bottom-width, border-left-width",
                           ShorthandType::Box, Sid::BorderWidth);
    registry.RegisterShorthand("border-color", "border-top-color, border-right-color, border-bottom-color, border-left-color",
                           ShorthandType::Box, Sid::BorderColor);
    // With FallThrough, a value that one member refuses is tried on the next, so a colour alone
    // passes over the width and lands on the colour.
    registry.RegisterShorthand("border-top", "border-top-width, border-top-color", ShorthandType::FallThrough, Sid::BorderTop);
    registry.RegisterShorthand("border-right", "border-right-width, border-right-color", ShorthandType::FallThrough, Sid::BorderRight);
    registry.RegisterShorthand("border-bottom", "border-bottom-width, border-bottom-color", ShorthandType::FallThrough,
                           Sid::BorderBottom);
    registry.RegisterShorthand("border-left", "border-left-width, border-left-color", ShorthandType::FallThrough, Sid::BorderLeft);
    // The members are themselves shorthands, registered just above. RecursiveRepeat gives the
    // whole value to each side, so `1px black` sets four widths and four colours.
    registry.RegisterShorthand("border", "border-top, border-right, border-bottom, border-left", ShorthandType::RecursiveRepeat,
                           Sid::Border);
    // Corners also run clockwise, with bottom-right before bottom-left; swapping them to reading
    // order would exchange the two lower corners.
    registry.RegisterShorthand("border-radius",
                           "border-top-left-radius, border-top-right-radius, border-bottom-right-radius, border-bottom-left-radius",
                           ShorthandType::Box, Sid::BorderRadius);
    // One value sets both axes; with two, the first goes to x.
    registry.RegisterShorthand("overflow", "overflow-x, overflow-y", ShorthandType::Replicate, Sid::Overflow);
    // The inner call runs first, so the shorthand is already registered when SetFlexRules receives
    // its result.
    registry.SetFlexRules(registry.RegisterShorthand("flex", "flex-grow, flex-shrink, flex-basis", ShorthandType::FallThrough, Sid::Flex));
    // Rows come first: `4px 8px` means a row gap of 4px and a column gap of 8px.
    registry.RegisterShorthand("gap", "row-gap, column-gap", ShorthandType::Replicate, Sid::Gap);
    registry.RegisterShorthand("transform-origin", "transform-origin-x, transform-origin-y", ShorthandType::FallThrough,
                           Sid::TransformOrigin);
}

// Returns the owning pointer itself, so that creation and reset act on the same slot. It starts
// out null.
UniquePtr<PropertySpecification>& SpecificationSlot()
{
    static UniquePtr<PropertySpecification> specification;
    return specification;
}

} // namespace

// The reference holds until ResetStyleSpecification. StyleWalker keeps one for its whole life, so
// no reset may happen during a style pass.
PropertySpecification& StyleSpecification()
{
    UniquePtr<PropertySpecification>& slot = SpecificationSlot();
    if (!slot) {
        slot = std::make_unique<PropertySpecification>(PropertyId::FirstCustomId, ShorthandId::FirstCustomId);
        // Properties go first because the shorthands refer to them by name.
        RegisterBuiltInProperties(*slot);
        RegisterBuiltInShorthands(*slot);
    }
    return *slot;
}

// Destroys the registry along with custom registrations, so definitions obtained from it earlier
// must no longer be used. With an empty slot it does nothing.
void ResetStyleSpecification()
{
    SpecificationSlot().reset();
}

} // namespace Detail

// The caller adds parsers through the returned reference, as the built-in table does. Even when
// this is the first call made, the built-in properties are registered before the custom one.
PropertyDefinition& StyleSheetSpecification::RegisterProperty(const String& property_name, const String& default_value,
                                                              bool inherited, bool forces_layout)
{
    return Detail::StyleSpecification().RegisterProperty(property_name, default_value, inherited, forces_layout);
}

ShorthandId StyleSheetSpecification::RegisterShorthand(const String& shorthand_name, const String& property_names,
                                                       ShorthandType type)
{
    return Detail::StyleSpecification().RegisterShorthand(shorthand_name, property_names, type);
}

PropertyId StyleSheetSpecification::GetPropertyId(const String& property_name)
{
    return Detail::StyleSpecification().GetPropertyId(property_name);
}

ShorthandId StyleSheetSpecification::GetShorthandId(const String& shorthand_name)
{
    return Detail::StyleSpecification().GetShorthandId(shorthand_name);
}

const String& StyleSheetSpecification::GetPropertyName(PropertyId id)
{
    return Detail::StyleSpecification().GetPropertyName(id);
}

// The definition belongs to the registry: callers must not delete it or keep it across a reset.
const PropertyDefinition* StyleSheetSpecification::GetProperty(PropertyId id)
{
    return Detail::StyleSpecification().GetProperty(id);
}

} // namespace Rml
