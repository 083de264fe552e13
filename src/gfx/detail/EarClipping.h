#pragma once

#include "gfx/Math.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quarn::gfx::detail {

/** Triangulates one closed polygon ring by ear clipping. Returns index triples into `ring`, each
    triangle wound like the ring (its orientation comes from the signed area).
    - Duplicate and collinear points drop out of the index list; every ring point keeps its index.
    - Fewer than three points give no triangles.
    - A simple polygon is cut into triangles whose areas sum to its area exactly (up to rounding).
    - A polygon that is not simple still ends, after at most one pass a point, with some
      triangulation of its outline. */
[[nodiscard]] std::vector<std::uint32_t> triangulatePolygon(std::span<const Vec2> ring);

} // namespace quarn::gfx::detail
