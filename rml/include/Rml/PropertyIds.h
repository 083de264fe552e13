#pragma once

#include <cstdint>

namespace Rml {

/** Identity of a style property: the built-in ones below, then the ones registered at run time
    (StyleSheetSpecification::RegisterProperty, decorator instancers) from FirstCustomId up. */
enum class PropertyId : std::uint8_t {
    Invalid,

    // Box and layout
    Display,
    Position,
    Top,
    Right,
    Bottom,
    Left,
    Width,
    Height,
    MinWidth,
    MinHeight,
    MaxWidth,
    MaxHeight,
    MarginTop,
    MarginRight,
    MarginBottom,
    MarginLeft,
    PaddingTop,
    PaddingRight,
    PaddingBottom,
    PaddingLeft,
    BorderTopWidth,
    BorderRightWidth,
    BorderBottomWidth,
    BorderLeftWidth,
    BoxSizing,
    ZIndex,
    OverflowX,
    OverflowY,
    FlexDirection,
    FlexWrap,
    JustifyContent,
    AlignItems,
    AlignSelf,
    FlexGrow,
    FlexShrink,
    FlexBasis,
    RowGap,
    ColumnGap,

    // Visual
    Visibility,
    Opacity,
    Color,
    BackgroundColor,
    BorderTopColor,
    BorderRightColor,
    BorderBottomColor,
    BorderLeftColor,
    BorderTopLeftRadius,
    BorderTopRightRadius,
    BorderBottomRightRadius,
    BorderBottomLeftRadius,
    ImageColor,
    CaretColor,
    Cursor,
    PointerEvents,
    Transform,
    TransformOriginX,
    TransformOriginY,
    Decorator,

    // Text
    FontFamily,
    FontSize,
    FontWeight,
    FontStyle,
    LineHeight,
    TextAlign,
    WhiteSpace,
    WordBreak,
    TextOverflow,

    // Behaviour
    Focus,
    TabIndex,
    Drag,
    Animation,
    Transition,

    NumDefinedIds,
    FirstCustomId = NumDefinedIds,
    MaxNumIds = 255
};

/** Identity of a shorthand: one name that sets several properties (or other shorthands). */
enum class ShorthandId : std::uint8_t {
    Invalid,

    Margin,
    Padding,
    BorderWidth,
    BorderColor,
    BorderTop,
    BorderRight,
    BorderBottom,
    BorderLeft,
    Border,
    BorderRadius,
    Overflow,
    Flex,
    Gap,
    TransformOrigin,

    NumDefinedIds,
    FirstCustomId = NumDefinedIds,
    MaxNumIds = 255
};

} // namespace Rml
