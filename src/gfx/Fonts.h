#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quarn::gfx {

/** A TrueType font to add to a render context: its name and its file's bytes. The bytes are not
    owned: the caller keeps them alive for as long as the font exists. */
struct FontSource {
    FontSource(std::string fontName, std::span<const std::uint8_t> fontBytes)
        : name(std::move(fontName)), bytes(fontBytes)
    {
    }

    std::string name;
    std::span<const std::uint8_t> bytes;
};

/** Vertical metrics of a font at a size; the descender is negative below the baseline. */
struct FontMetrics {
    float ascender = 0.0f;
    float descender = 0.0f;
    float lineHeight = 0.0f;

    friend constexpr bool operator==(FontMetrics, FontMetrics) noexcept = default;
};

/** Where a glyph goes (x0, y0 top left to x1, y1 bottom right, whole pixels) and where its pixels
    lie in its font's atlas (s0, t0 to s1, t1, from 0 to 1 across the atlas). */
struct GlyphQuad {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float s0 = 0.0f;
    float t0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float s1 = 0.0f;
    float t1 = 0.0f;

    friend constexpr bool operator==(const GlyphQuad&, const GlyphQuad&) noexcept = default;
};

/** The extent of a text on its line: the x it was measured from, the top of the line, the
    advance of the text and the line's height. */
struct TextBounds {
    float x = 0.0f;
    float top = 0.0f;
    float advance = 0.0f;
    float height = 0.0f;

    friend constexpr bool operator==(TextBounds, TextBounds) noexcept = default;
};

} // namespace quarn::gfx
