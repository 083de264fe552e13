#pragma once

#include "gfx/Color.h"
#include "gfx/Handles.h"
#include "gfx/Math.h"
#include "gfx/RenderContext.h"

#include <cstdint>
#include <variant>

namespace quarn::gfx {

/** Where geometry landed in a staging buffer: byte offsets of its first vertex and first index,
    and its index count. Indices stay relative to the first vertex: the replay binds the vertex
    buffer at the offset. */
struct BufferRange {
    std::uint32_t vertexOffset = 0;
    std::uint32_t indexOffset = 0;
    std::uint32_t indexCount = 0;

    friend constexpr bool operator==(BufferRange, BufferRange) noexcept = default;
};

/** The prepared vertex input a draw reads through: the 2D or the 3D staging buffer, with or
    without a texture. */
enum class BindingSet : std::uint8_t {
    kTextured2D,
    kUntextured2D,
    kSwapchain, ///< the full-screen quad and the final layer, for the last blit
    kTextured3D,
    kUntextured3D,
};

/** The stencil pipelines of clip masks; none writes colour. */
enum class StencilPipeline : std::uint8_t {
    kClear,     ///< writes 0
    kSet,       ///< writes 1
    kIncrement, ///< adds 1, wrapping
    kDecrement, ///< subtracts 1, wrapping
};

/** Draws geometry through a filter, with a texture, a layer's contents or neither. */
struct DrawCommand {
    BindingSet bindings = BindingSet::kUntextured2D;
    BufferRange range;
    Mat4 mvp;
    Color tint; ///< premultiplied
    BlendMode blend = BlendMode::kBlend;
    std::uint32_t texture = 0; ///< a `TextureHandle`, or the `LayerHandle` to sample when `isLayer`
    bool isLayer = false;
    FilterHandle filter = 0;

    friend constexpr bool operator==(const DrawCommand&, const DrawCommand&) noexcept = default;
};

/** Whether two draws differ in their geometry alone, so that one draw of both gives the pixels of
    the two in a row (a draw's triangles blend in their order). Draws of a layer's contents never
    count as alike. */
[[nodiscard]] constexpr bool isSameDrawState(const DrawCommand& first, const DrawCommand& second) noexcept
{
    return !first.isLayer && !second.isLayer && first.bindings == second.bindings && first.texture == second.texture &&
           first.filter == second.filter && first.blend == second.blend && first.tint == second.tint &&
           first.mvp == second.mvp;
}

/** Whether `next` continues the geometry of `batch` in the same buffer: indices relative to the
    same first vertex, stored right after the batch's. */
[[nodiscard]] constexpr bool continuesBatch(BufferRange batch, BufferRange next) noexcept
{
    return next.vertexOffset == batch.vertexOffset &&
           next.indexOffset == batch.indexOffset + batch.indexCount * sizeof(std::uint32_t);
}

/** Changes the stencil of the current layer where the geometry lies (clip masks). */
struct StencilCommand {
    StencilPipeline pipeline = StencilPipeline::kClear;
    BufferRange range;
    Mat4 mvp;

    friend constexpr bool operator==(const StencilCommand&, const StencilCommand&) noexcept = default;
};

/** Sets (logical pixels) or turns off the scissor. */
struct ScissorCommand {
    RectI rect;
    bool enabled = false;

    friend constexpr bool operator==(ScissorCommand, ScissorCommand) noexcept = default;
};

/** Sets (logical pixels) or resets the viewport. */
struct ViewportCommand {
    RectI rect;
    bool enabled = false;

    friend constexpr bool operator==(ViewportCommand, ViewportCommand) noexcept = default;
};

/** Makes another layer the target of later commands. */
struct LayerCommand {
    LayerHandle layer = kBaseLayer;

    friend constexpr bool operator==(LayerCommand, LayerCommand) noexcept = default;
};

/** One recorded command; the index of the alternative is its kind (0 draw ... 4 layer). */
using RenderCommand = std::variant<DrawCommand, StencilCommand, ScissorCommand, ViewportCommand, LayerCommand>;

} // namespace quarn::gfx
