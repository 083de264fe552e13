#pragma once

#include "gfx/Math.h"
#include "gfx/Result.h"

#include <cstdint>
#include <functional>
#include <span>

typedef struct _cairo cairo_t;

namespace quarn::gfx::detail {

/** Draws with cairo into `pixels`, premultiplied R, G, B, A bytes of the size in rows without
    gaps (cairo's own order, native-endian ARGB, is converted): clears them to transparent, then
    runs `paint`, which draws on a context whose user space is the image's pixels. Fails for a
    side that is not positive or above 32767, a buffer of another size, with `paint`'s failure or
    with cairo's. */
Result<Nothing> paintPremultipliedRgba(std::span<std::uint8_t> pixels, SizeI size,
                                       const std::function<Result<Nothing>(cairo_t*)>& paint);

} // namespace quarn::gfx::detail
