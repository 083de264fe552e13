#pragma once

#include "gfx/Geometry.h"
#include "gfx/Math.h"

#include <memory>

namespace quarn::gfx {

/** An outline given as drawing commands (move, line, cubic Bézier, close), turned into filled
    geometry: flattened into one polygon ring and triangulated into white vertices with texture
    coordinates (0, 0), one per ring point, and 32-bit index triples, ready for `drawGeometry` or
    a clip mask. A path holds a single outline; the ring is always treated as closed. A plain CPU
    object for one thread at a time. */
class Path {
public:
    Path();
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    ~Path();

    /** Starts the path over (commands, ring and geometry are dropped, the current point becomes
        (0, 0)); then, unless `point` is (0, 0), moves the current point there. */
    void moveTo(Vec2 point);

    /** A line to the point; ignored when the point is the current point. */
    void lineTo(Vec2 point);

    /** A cubic Bézier curve from the current point through the two control points to `end`,
        which becomes the current point. It is flattened to a tolerance of 0.1. */
    void cubicTo(Vec2 control1, Vec2 control2, Vec2 end);

    /** Closes the outline (the ring is always closed; the current point stays). */
    void close();

    /** Removes everything; the current point becomes (0, 0). */
    void clear();

    /** Flattens and triangulates when something changed since the last call, and returns views of
        the vertices and indices, valid until the path changes or is destroyed. Fewer than two
        ring points give nothing; two give their vertices and no indices. */
    [[nodiscard]] GeometryView getGeometry();

private:
    struct PImpl;
    std::unique_ptr<PImpl> m_impl;
};

} // namespace quarn::gfx
