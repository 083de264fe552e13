/*
 * Builds a quad from four corner vertices and two triangles sharing a diagonal.
 */
#include "gfx/Geometry.h"

namespace quarn::gfx {

void Geometry::appendQuad(float x0, float y0, float s0, float t0, float x1, float y1, float s1, float t1,
                          Color32 color)
{
    // Read before the pushes: a second quad gets 4, 5, 6, 4, 6, 7.
    const auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back({x0, y0, color, s0, t0});
    vertices.push_back({x1, y0, color, s1, t0});
    vertices.push_back({x1, y1, color, s1, t1});
    vertices.push_back({x0, y1, color, s0, t1});
    indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

} // namespace quarn::gfx
