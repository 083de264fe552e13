/*
 * Serves ordinary draws from a table of three shader kinds, each with a replace and a blend
 * pipeline. create makes the programs first, then describes and makes the pipelines one blend mode
 * at a time; getPipeline finds them again through the same index formula. apply uploads vertex
 * parameters alone, so the texture size and pixel ratio have no effect here.
 */
#include "gfx/DefaultFilterContext.h"

#include "gfx/VertexLayouts.h"
#include "gfx/detail/FilterShaders.h"

namespace quarn::gfx {

namespace {

// What create needs to build one kind: its shader, its vertex layout and the texts for the two
// ways it can fail. The texts are string literals, so an error can refer to them without a copy.
struct ProgramKind {
    const gl::ShaderDesc* shader;
    const gl::VertexLayout* layout;
    const char* shaderFailure;
    const char* pipelineFailure;
};

// Indexed by pixel format: none (untextured), kR8, kRgba8.
const ProgramKind kKinds[3] = {
    {&detail::kUntexturedShader, &kUntexturedVertexLayout, "Failed to create untextured shader",
     "Failed to create default filter pipeline (1)"},
    {&detail::kTex8Shader, &kTexturedVertexLayout, "Failed to create tex8 shader",
     "Failed to create default filter pipeline (2)"},
    {&detail::kTex32Shader, &kTexturedVertexLayout, "Failed to create tex32 shader",
     "Failed to create default filter pipeline (3)"},
};

} // namespace

Result<Nothing> DefaultFilterContext::create(gl::Device& device)
{
    for (std::size_t kind = 0; kind < 3; ++kind) {
        if (!detail::remakeProgram(device, m_programs[kind], *kKinds[kind].shader))
            return Error::fromStatic(kKinds[kind].shaderFailure);
    }
    for (std::uint8_t blend = 0; blend < 2; ++blend) {
        for (std::size_t kind = 0; kind < 3; ++kind) {
            // The two blend modes of a format sit side by side: format 2 with blend mode 1 is slot
            // 5.
            auto& slot = m_pipelines[kind * 2 + blend];
            setupFilterPipeline(slot, blend);
            slot.desc().program = m_programs[kind];
            slot.desc().layout = *kKinds[kind].layout;
        }
        for (std::size_t kind = 0; kind < 3; ++kind) {
            if (!m_pipelines[kind * 2 + blend].make(device))
                return Error::fromStatic(kKinds[kind].pipelineFailure);
        }
    }
    return {};
}

void DefaultFilterContext::release(gl::Device& device)
{
    for (auto& slot : m_pipelines)
        slot.release(device);
    for (auto& program : m_programs) {
        device.destroyProgram(program);
        program = {};
    }
}

const PipelineSlot* DefaultFilterContext::getPipeline(std::uint8_t blendMode, std::uint8_t format) const
{
    // Both values are checked before indexing, since a blend mode of 2 would otherwise land on the
    // next format's replace slot.
    if (blendMode > 1 || format > 2)
        return nullptr;
    return &m_pipelines[format * 2u + blendMode];
}

void DefaultFilterContext::apply(gl::Device& device, const Mat4& mvp, const Color& color, SizeI /*textureSize*/,
                                 float /*pixelRatio*/)
{
    detail::storeVertexParams(m_vsParams, mvp, color);
    device.applyUniforms(gl::ShaderStage::kVertex, m_vsParams);
}

std::unique_ptr<FilterContext> makeDefaultFilterContext()
{
    return std::make_unique<DefaultFilterContext>();
}

} // namespace quarn::gfx
