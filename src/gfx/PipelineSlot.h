#pragma once

#include "gfx/Result.h"
#include "gfx/gl/Device.h"
#include "gfx/gl/PipelineDesc.h"

#include <cstdint>

namespace quarn::gfx {

/** One pipeline of the device and the description it is made from. The description starts with
    no program, an empty vertex layout, no depth test, the stencil test off (preset to compare
    equal, keep, masks 0xFF, reference 0), no colour writes and no blending. OpenGL thread. */
class PipelineSlot {
public:
    PipelineSlot();

    /** Makes the pipeline from the description, first destroying the one the slot holds. Fails
        with "Invalid shader" without a program, "Failed to create pipeline" when the device
        refuses. */
    Result<Nothing> make(gl::Device& device);

    /** Destroys the pipeline, if any. */
    void release(gl::Device& device);

    [[nodiscard]] gl::Pipeline pipeline() const noexcept { return m_pipeline; }
    [[nodiscard]] gl::PipelineDesc& desc() noexcept { return m_desc; }
    [[nodiscard]] const gl::PipelineDesc& desc() const noexcept { return m_desc; }

private:
    gl::Pipeline m_pipeline;
    gl::PipelineDesc m_desc;
};

/** The state every filter pipeline shares: no depth test; the stencil test passing where the
    stencil is 0; all colour channels written; with blend mode 1 premultiplied blending (one,
    one minus source alpha, for colour and alpha), otherwise none. The caller sets the program
    and the vertex layout. */
void setupFilterPipeline(PipelineSlot& slot, std::uint8_t blendMode);

} // namespace quarn::gfx
