/*
 * Keeps an editable pipeline description next to the device pipeline made from it. Editing the
 * description, as setupFilterPipeline does, has no effect on the pipeline already held until make
 * replaces it.
 */
#include "gfx/PipelineSlot.h"

namespace quarn::gfx {

PipelineSlot::PipelineSlot()
{
    m_desc.stencil.compare = gl::CompareFunc::kEqual;
    m_desc.colorWriteMask = gl::kColorMaskNone;
}

Result<Nothing> PipelineSlot::make(gl::Device& device)
{
    // Checked before the release, so a missing program leaves the old pipeline in place, while a
    // device failure further down leaves the slot empty.
    if (m_desc.program.id == 0)
        return Error("Invalid shader");
    release(device);
    auto made = device.makePipeline(m_desc);
    if (!made)
        return Error("Failed to create pipeline");
    m_pipeline = made.value();
    return {};
}

void PipelineSlot::release(gl::Device& device)
{
    if (m_pipeline.id == 0)
        return;
    device.destroyPipeline(m_pipeline);
    // Resetting the handle keeps a second release from destroying the same pipeline again.
    m_pipeline = {};
}

void setupFilterPipeline(PipelineSlot& slot, std::uint8_t blendMode)
{
    auto& desc = slot.desc();
    desc.depth = {gl::CompareFunc::kAlways, false};
    desc.stencil.enabled = true;
    desc.stencil.compare = gl::CompareFunc::kEqual;
    desc.stencil.reference = 0;
    desc.stencil.failOp = gl::StencilOp::kKeep;
    desc.stencil.depthFailOp = gl::StencilOp::kKeep;
    desc.stencil.passOp = gl::StencilOp::kKeep;
    desc.colorWriteMask = gl::kColorMaskRgba;
    if (blendMode == 1) {
        desc.blend = {true,
                      gl::BlendFactor::kOne,
                      gl::BlendFactor::kOneMinusSrcAlpha,
                      gl::BlendOp::kAdd,
                      gl::BlendFactor::kOne,
                      gl::BlendFactor::kOneMinusSrcAlpha,
                      gl::BlendOp::kAdd};
    } else {
        // A slot set up earlier with mode 1 would otherwise keep its blending.
        desc.blend = gl::BlendState{};
    }
}

} // namespace quarn::gfx
