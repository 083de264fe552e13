#pragma once

#include "gfx/Color.h"
#include "gfx/Image.h"
#include "gfx/SvgDocument.h"

#include <variant>

namespace quarn::gfx {

/** A filled rectangle with elliptical corners (radii above half the width or height are taken as
    half of it; 0 gives square corners), in the canvas's units. Nothing is drawn for a width or
    height that is not positive. */
struct RoundedRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float radiusX = 0.0f;
    float radiusY = 0.0f;
    Color32 color; ///< not premultiplied
};

/** What a vector canvas draws: an SVG document at its intrinsic size from (0, 0), a rounded
    rectangle, or a `kRgba8` image of premultiplied colour at its pixel size from (0, 0), one unit
    a pixel, smoothed when scaled. */
using VectorPaint = std::variant<SvgDocument, RoundedRect, Image>;

} // namespace quarn::gfx
