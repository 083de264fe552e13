/*
 * Builds one blur program shared by two pipelines and, for each draw, turns the blur direction
 * into a sampling step for the fragment stage. create fills both pipeline slots, getPipeline only
 * picks one of them, and apply writes the two parameter arrays kept in the object before uploading
 * them.
 */
#include "gfx/BlurFilterContext.h"

#include "gfx/VertexLayouts.h"
#include "gfx/detail/FilterShaders.h"

namespace quarn::gfx {

Result<Nothing> BlurFilterContext::create(gl::Device& device)
{
    if (!detail::remakeProgram(device, m_program, detail::kBlurShader))
        return Error("Failed to create directional blur shader");
    for (std::uint8_t i = 0; i < 2; ++i) {
        auto& slot = m_pipelines[i];
        // Slot 0 gets blend mode 1 and slot 1 gets mode 0, the reverse of the index; getPipeline
        // relies on this order.
        setupFilterPipeline(slot, i == 0 ? 1 : 0);
        slot.desc().program = m_program;
        slot.desc().layout = kTexturedVertexLayout;
    }
    if (!m_pipelines[0].make(device))
        return Error("Failed to create directional blur filter pipeline (1)");
    if (!m_pipelines[1].make(device))
        return Error("Failed to create directional blur filter pipeline (2)");
    return {};
}

void BlurFilterContext::release(gl::Device& device)
{
    // The pipelines go first because both were described with the program destroyed below.
    for (auto& slot : m_pipelines)
        slot.release(device);
    device.destroyProgram(m_program);
    m_program = {};
}

const PipelineSlot* BlurFilterContext::getPipeline(std::uint8_t blendMode, std::uint8_t /*format*/) const
{
    return &m_pipelines[blendMode == 1 ? 0 : 1];
}

void BlurFilterContext::apply(gl::Device& device, const Mat4& mvp, const Color& color, SizeI textureSize,
                              float pixelRatio)
{
    detail::storeVertexParams(m_vsParams, mvp, color);
    // A texture side of 0 (a draw without texture) gives no step rather than a division by zero.
    const auto step = [&](float direction, std::int32_t side) {
        return side > 0 ? pixelRatio * direction / static_cast<float>(side) : 0.0f;
    };
    // With direction (1, 0), pixel ratio 2 and a 200 x 100 texture this gives (0.01, 0).
    m_fsParams = {step(m_direction.x, textureSize.width), step(m_direction.y, textureSize.height), 0.0f, 0.0f};
    device.applyUniforms(gl::ShaderStage::kVertex, m_vsParams);
    device.applyUniforms(gl::ShaderStage::kFragment, m_fsParams);
}

std::unique_ptr<FilterContext> makeBlurFilterContext(const Vec2& direction)
{
    return std::make_unique<BlurFilterContext>(direction);
}

} // namespace quarn::gfx
