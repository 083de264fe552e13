#pragma once

#include "gfx/Color.h"
#include "gfx/Handles.h"
#include "gfx/Math.h"
#include "gfx/Result.h"

#include <cstdint>

namespace quarn::gfx {

namespace gl {
class Device;
}
class PipelineSlot;

/** The GPU program with which the render context draws a recorded draw command. A filter is
    built on the message thread and handed to `RenderContext::addFilter`, which gives it its
    handle; from then on only the OpenGL thread calls it, one call at a time, passing the device
    its GPU objects live on. Destroying a filter destroys no GPU object: `release` must run first. */
class FilterContext {
public:
    FilterContext() = default;
    FilterContext(const FilterContext&) = delete;
    FilterContext& operator=(const FilterContext&) = delete;
    virtual ~FilterContext() = default;

    /** Makes the shaders and pipelines, first destroying any it still holds. */
    virtual Result<Nothing> create(gl::Device& device) = 0;

    /** Destroys the shaders and pipelines. */
    virtual void release(gl::Device& device) = 0;

    /** The pipeline for a draw with the blend mode (0 replace, 1 blend) and the `PixelFormat` of
        the bound texture (0 none, 1 `kR8`, 2 `kRgba8`). */
    [[nodiscard]] virtual const PipelineSlot* getPipeline(std::uint8_t blendMode, std::uint8_t format) const = 0;

    /** Stores and uploads the uniforms of one draw; the pipeline is applied already. */
    virtual void apply(gl::Device& device, const Mat4& mvp, const Color& color, SizeI textureSize,
                       float pixelRatio) = 0;

    /** The handle the render context gave the filter: slot + 1 while registered, 0 otherwise. */
    [[nodiscard]] FilterHandle handle() const noexcept { return m_handle; }

private:
    friend class ResourcePools;

    FilterHandle m_handle = 0;
};

} // namespace quarn::gfx
