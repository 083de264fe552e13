#pragma once

#include "gfx/FilterContext.h"
#include "gfx/PipelineSlot.h"

#include <array>
#include <memory>

namespace quarn::gfx {

/** The filter of all ordinary geometry: untextured, from 8-bit textures (colour times the red
    channel: glyph coverage) and from 32-bit textures (texture times colour), each with a replace
    and a premultiplied blend pipeline. */
class DefaultFilterContext final : public FilterContext {
public:
    /** Makes the untextured, tex8 and tex32 programs, then for blend mode 0 and 1 the three
        pipelines. Stops at the first failure with "Failed to create untextured shader", "... tex8
        shader", "... tex32 shader" or "Failed to create default filter pipeline (1 | 2 | 3)". */
    Result<Nothing> create(gl::Device& device) override;
    void release(gl::Device& device) override;
    /** Slot format * 2 + blend mode; null for a blend mode above 1 or a format above 2. */
    [[nodiscard]] const PipelineSlot* getPipeline(std::uint8_t blendMode, std::uint8_t format) const override;
    /** Uploads the mvp and the colour (80 bytes) to the vertex stage. */
    void apply(gl::Device& device, const Mat4& mvp, const Color& color, SizeI textureSize, float pixelRatio) override;

private:
    std::array<float, 20> m_vsParams{};
    std::array<gl::Program, 3> m_programs;  // untextured, tex8, tex32
    std::array<PipelineSlot, 6> m_pipelines; // index format * 2 + blend mode
};

/** A `DefaultFilterContext` with no GPU objects yet. */
[[nodiscard]] std::unique_ptr<FilterContext> makeDefaultFilterContext();

} // namespace quarn::gfx
