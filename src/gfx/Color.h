#pragma once

#include <cstdint>

namespace quarn::gfx {

/** A colour of four floats, nominally 0 to 1. */
struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    friend constexpr bool operator==(Color, Color) noexcept = default;
};

/** A colour of four bytes, r, g, b, a in that order in memory (the colour of a vertex and of
    text). */
struct Color32 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    friend constexpr bool operator==(Color32, Color32) noexcept = default;
};

/** Each byte divided by 255. */
[[nodiscard]] constexpr Color toColor(Color32 color) noexcept
{
    return {static_cast<float>(color.r / 255.0), static_cast<float>(color.g / 255.0),
            static_cast<float>(color.b / 255.0), static_cast<float>(color.a / 255.0)};
}

namespace detail {

/** channel * 255 truncated toward zero, low 8 bits kept. Values that have no integer (NaN, or
    beyond +-2^31) give 0 instead of an undefined conversion. */
[[nodiscard]] constexpr std::uint8_t channelToByte(float channel) noexcept
{
    const float scaled = channel * 255.0f;
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f))
        return 0;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled)) & 0xFFu);
}

} // namespace detail

/** Each channel times 255, truncated toward zero, low 8 bits stored. Channels are not clamped:
    callers pass channels between 0 and 1. */
[[nodiscard]] constexpr Color32 toColor32(const Color& color) noexcept
{
    return {detail::channelToByte(color.r), detail::channelToByte(color.g), detail::channelToByte(color.b),
            detail::channelToByte(color.a)};
}

} // namespace quarn::gfx
