#pragma once

#include <cstdint>

/** Computed keyword values of the style properties, in the order of their keywords. */
namespace Rml::Style {

enum class Display : std::uint8_t { None, Block, Inline, InlineBlock, Flex };
enum class Position : std::uint8_t { Static, Relative, Absolute };
enum class BoxSizing : std::uint8_t { ContentBox, BorderBox };
enum class Overflow : std::uint8_t { Visible, Hidden, Auto, Scroll };
enum class Visibility : std::uint8_t { Visible, Hidden };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { Nowrap, Wrap };
enum class JustifyContent : std::uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : std::uint8_t { Stretch, FlexStart, FlexEnd, Center };
enum class AlignSelf : std::uint8_t { Auto, Stretch, FlexStart, FlexEnd, Center };
/** A numeric weight (100 to 900); Auto lets a font face's own weight count. */
enum class FontWeight : std::uint16_t { Auto = 0, Normal = 400, Bold = 700 };
enum class FontStyle : std::uint8_t { Normal, Italic };
enum class TextAlign : std::uint8_t { Left, Right, Center, Justify };
enum class WhiteSpace : std::uint8_t { Normal, Pre, Nowrap, Prewrap, Preline };
enum class WordBreak : std::uint8_t { Normal, BreakAll };
enum class PointerEvents : std::uint8_t { None, Auto };
enum class Focus : std::uint8_t { None, Auto };
enum class TabIndex : std::uint8_t { None, Auto };
enum class Drag : std::uint8_t { None, Drag };

/** z-index: auto, or a number. */
struct ZIndex {
    enum Type : std::uint8_t { Auto, Number };
    Type type = Auto;
    float value = 0.f;

    constexpr bool operator==(const ZIndex&) const = default;
};

/** line-height: the computed height in pixels, and how children inherit it (a plain number is
    inherited as a factor of each child's font size, a length as the computed height). */
struct LineHeight {
    enum InheritType : std::uint8_t { Number, Length };
    float value = 12.f * 1.2f;
    InheritType inherit_type = Number;
    float inherit_value = 1.2f;

    constexpr bool operator==(const LineHeight&) const = default;
};

} // namespace Rml::Style
