#pragma once

#include "gfx/Handles.h"
#include "gfx/Math.h"
#include "gfx/Result.h"
#include "gfx/VectorPaint.h"

#include <cstdint>
#include <memory>

namespace quarn::gfx {

class RenderContext;

/** Vector graphics (SVG documents, rounded rectangles and raster images) drawn through a render
    context: the paints are rasterised with cairo on the CPU, in order and anti-aliased, at the
    frame's device resolution (size x pixel ratio, each side at most the context's maximum texture
    size, the content scaled down to fit with its aspect kept), kept in one mutable `kRgba8` texture
    of the context and drawn as a quad into a destination rectangle. The paints are rasterised again
    only when they, the scale, the size or the pixel ratio change; each rasterisation starts from
    transparent pixels.

    Message thread, while frames are recorded. The canvas touches its render context only while
    the context exists (the context's lifetime token): it may outlive it. */
class VectorCanvas {
public:
    /** An empty canvas of the size (logical units; negative sides become 0). */
    VectorCanvas(RenderContext& context, SizeI size);
    VectorCanvas(const VectorCanvas&) = delete;
    VectorCanvas& operator=(const VectorCanvas&) = delete;
    /** Releases the texture if the context still exists. */
    ~VectorCanvas();

    /** Draws the paint after those already there. Fails with "Empty SVG document" for a document
        that was moved from (nothing is added). */
    Result<Nothing> add(VectorPaint paint);
    /** Removes every paint. */
    void clear();
    [[nodiscard]] bool isEmpty() const noexcept;

    /** Scale of the paints' units to the canvas's (x and y apart), (1, 1) at first. */
    void setScale(Vec2 scale);
    /** The canvas's size in logical units (negative sides become 0). */
    void setSize(SizeI size);

    /** Draws the canvas into the rectangle at (x, y) of the width and height (logical pixels) with
        the context's current transform, blend mode and tint. Nothing for a size or a rectangle
        with a side that is not positive. Failures of the context are dropped. */
    void draw(float x, float y, float width, float height);

    // For tests and diagnostics.

    /** The rasterised size in device pixels, (0, 0) before the first draw. */
    [[nodiscard]] SizeI rasterSize() const noexcept;
    /** How often the paints were rasterised. */
    [[nodiscard]] std::uint64_t rasterizations() const noexcept;
    /** The canvas's texture (0: none). */
    [[nodiscard]] TextureHandle texture() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quarn::gfx
