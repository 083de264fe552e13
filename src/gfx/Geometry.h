#pragma once

#include "gfx/Color.h"
#include "gfx/Math.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn::gfx {

/** One vertex of 2D geometry, 20 bytes (the stride of the GPU vertex buffer): position, colour,
    texture coordinates. */
struct Vertex {
    float x = 0.0f;
    float y = 0.0f;
    Color32 color;
    float u = 0.0f;
    float v = 0.0f;
};
static_assert(sizeof(Vertex) == 20, "the vertex buffer's stride is 20 bytes");

/** Geometry someone else owns: vertices and triangles as index triples into them. The library
    copies what a view points at during the call and keeps no pointer. */
struct GeometryView {
    std::span<const Vertex> vertices;
    std::span<const std::uint32_t> indices;
};

/** Geometry it owns. */
struct Geometry {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;

    /** Appends the quad (x0, y0 | s0, t0), (x1, y0 | s1, t0), (x1, y1 | s1, t1), (x0, y1 | s0, t1)
        (position | texture coordinates) in the colour, and the indices b, b+1, b+2, b, b+2, b+3
        where b is the vertex count before the call. */
    void appendQuad(float x0, float y0, float s0, float t0, float x1, float y1, float s1, float t1,
                    Color32 color);

    /** The quad from p0 to p1 with texture coordinates (0, 0) at p0 and (1, 1) at p1. */
    void appendRect(Vec2 p0, Vec2 p1, Color32 color) { appendQuad(p0.x, p0.y, 0, 0, p1.x, p1.y, 1, 1, color); }

    void reserveVertices(std::size_t count) { vertices.reserve(count); }

    /** A view of both vectors, valid until they change. */
    [[nodiscard]] GeometryView view() const noexcept { return {vertices, indices}; }
};

} // namespace quarn::gfx
