#pragma once

#include "gfx/Color.h"
#include "gfx/Handles.h"
#include "gfx/Math.h"

#include <array>
#include <cstdint>

namespace quarn::gfx {

/** What the replay of a frame needs besides its commands: written by the message thread while it
    records the frame, copied by the OpenGL thread when it takes the frame over. */
struct FrameParameters {
    Color clearColor;      ///< the base layer's
    SizeI size;            ///< logical pixels
    float pixelRatio = 1.0f;
    std::array<std::uint8_t, kLayerCount> layerUsed{}; ///< 1 for the layers the frame draws into
};

/** The projection of a frame: logical pixels (origin top left, y down) to clip space, x from 0
    to the width onto -1 to 1, y from 0 to the height onto 1 to -1, z from -10000 to 10000 onto 0
    to 1. */
[[nodiscard]] constexpr Mat4 frameProjection(SizeI size) noexcept
{
    Mat4 projection;
    projection[0] = 2.0f / static_cast<float>(size.width);
    projection[5] = -2.0f / static_cast<float>(size.height);
    projection[10] = 0.00005f;
    projection[12] = -1.0f;
    projection[13] = 1.0f;
    projection[14] = 0.5f;
    projection[15] = 1.0f;
    return projection;
}

/** A logical length in device pixels: times the ratio, truncated toward zero; 0 for a result that
    is not a number, the largest int for one beyond it. */
[[nodiscard]] constexpr int toDevicePixels(int logical, float pixelRatio) noexcept
{
    const double scaled = static_cast<double>(logical) * static_cast<double>(pixelRatio);
    if (!(scaled == scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return 2147483647;
    if (scaled <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(scaled);
}

} // namespace quarn::gfx
