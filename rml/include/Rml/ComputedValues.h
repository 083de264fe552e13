#pragma once

#include "Rml/Colour.h"
#include "Rml/StyleTypes.h"

#include <optional>

namespace Rml {

namespace Detail {
struct ComputedValuesAccess;
}

namespace Style {

/** An element's computed style: the cascaded, inherited and resolved value of each property the
    program reads (lengths in pixels, keywords as enumerations). Read through
    Element::GetComputedValues after the context's Update. */
class ComputedValues {
public:
    Display display() const { return m_display; }
    Visibility visibility() const { return m_visibility; }
    Overflow overflow_x() const { return m_overflowX; }
    Overflow overflow_y() const { return m_overflowY; }
    ZIndex z_index() const { return m_zIndex; }
    PointerEvents pointer_events() const { return m_pointerEvents; }

    Colourb color() const { return m_color; }
    /** The element's opacity multiplied by its parent's. */
    float opacity() const { return m_opacity; }
    Colourb image_color() const { return m_imageColor; }
    Colourb border_top_color() const { return m_borderTopColor; }
    /** The caret colour, or nothing for `auto` (the text colour). */
    std::optional<Colourb> caret_color() const { return m_caretColor; }

    float font_size() const { return m_fontSize; }
    LineHeight line_height() const { return m_lineHeight; }
    TextAlign text_align() const { return m_textAlign; }
    WhiteSpace white_space() const { return m_whiteSpace; }
    WordBreak word_break() const { return m_wordBreak; }

private:
    friend struct Detail::ComputedValuesAccess;

    Display m_display = Display::Inline;
    Visibility m_visibility = Visibility::Visible;
    Overflow m_overflowX = Overflow::Visible;
    Overflow m_overflowY = Overflow::Visible;
    ZIndex m_zIndex;
    PointerEvents m_pointerEvents = PointerEvents::Auto;

    Colourb m_color{255, 255, 255};
    float m_opacity = 1.f;
    Colourb m_imageColor{255, 255, 255};
    Colourb m_borderTopColor{255, 255, 255};
    std::optional<Colourb> m_caretColor;

    float m_fontSize = 12.f;
    LineHeight m_lineHeight;
    TextAlign m_textAlign = TextAlign::Left;
    WhiteSpace m_whiteSpace = WhiteSpace::Normal;
    WordBreak m_wordBreak = WordBreak::Normal;
};

} // namespace Style

using ComputedValues = Style::ComputedValues;

} // namespace Rml
