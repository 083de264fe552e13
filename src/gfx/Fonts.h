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

} // namespace quarn::gfx
