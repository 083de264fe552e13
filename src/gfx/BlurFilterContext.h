#pragma once

#include "gfx/FilterContext.h"
#include "gfx/PipelineSlot.h"

#include <array>
#include <memory>

namespace quarn::gfx {

/** One direction of a separable blur: a 13-texel binomial kernel along the direction (logical
    pixels; (d, 0) blurs horizontally, (0, d) vertically, and d stretches the kernel). It always
    samples its texture, whatever the draw's format. */
class BlurFilterContext final : public FilterContext {
public:
    explicit BlurFilterContext(const Vec2& direction) : m_direction(direction) {}

    /** Makes the blur program and its blend and replace pipelines; fails with "Failed to create
        directional blur shader" or "Failed to create directional blur filter pipeline (1 | 2)". */
    Result<Nothing> create(gl::Device& device) override;
    void release(gl::Device& device) override;
    /** The blend pipeline for blend mode 1, the replace pipeline otherwise. */
    [[nodiscard]] const PipelineSlot* getPipeline(std::uint8_t blendMode, std::uint8_t format) const override;
    /** Uploads mvp and colour to the vertex stage and the step of one texel times the pixel ratio
        along the direction, (ratio * dx / width, ratio * dy / height), to the fragment stage; a
        side of 0 gives a step of 0 on that axis. */
    void apply(gl::Device& device, const Mat4& mvp, const Color& color, SizeI textureSize, float pixelRatio) override;

    /** The direction and stretch the blur was made with. */
    [[nodiscard]] Vec2 direction() const noexcept { return m_direction; }

private:
    std::array<float, 20> m_vsParams{};
    std::array<float, 4> m_fsParams{};
    Vec2 m_direction;
    gl::Program m_program;
    std::array<PipelineSlot, 2> m_pipelines; // blend, replace
};

/** A `BlurFilterContext` along the direction, with no GPU objects yet. */
[[nodiscard]] std::unique_ptr<FilterContext> makeBlurFilterContext(const Vec2& direction);

} // namespace quarn::gfx
