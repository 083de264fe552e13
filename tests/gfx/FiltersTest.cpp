/*
 * Checks the GPU objects and uniforms of the default and the blur filter against a stub device,
 * which counts live programs and pipelines and keeps the uniform values last applied. A filter's
 * create makes its shaders and a table of pipelines, getPipeline looks one up by blend mode and
 * vertex format, and release gives them back. Applying a filter needs no create here, so the
 * uniform test skips it. The tests share no state: each has its own device.
 */
#include "gfx/BlurFilterContext.h"
#include "gfx/DefaultFilterContext.h"
#include "gfx/support/StubDevice.h"

#include <gtest/gtest.h>

#include <set>

namespace quarn::gfx {
namespace {

using tovlin::test::StubDevice;

TEST(GfxFilters, CreatingAgainReplacesEveryGpuObjectAndReleaseDestroysThem)
{
    StubDevice device;
    DefaultFilterContext filter;
    ASSERT_TRUE(filter.create(device).hasValue());
    EXPECT_EQ(device.livePrograms(), 3);
    // One pipeline for each pair of blend mode and vertex format: 2 * 3 = 6.
    EXPECT_EQ(device.livePipelines(), 6);
    // The second create must destroy the first set, or the counts would read 6 and 12.
    ASSERT_TRUE(filter.create(device).hasValue());
    EXPECT_EQ(device.livePrograms(), 3);
    EXPECT_EQ(device.livePipelines(), 6);
    filter.release(device);
    EXPECT_EQ(device.livePrograms(), 0);
    EXPECT_EQ(device.livePipelines(), 0);

    BlurFilterContext blur({2, 0});
    ASSERT_TRUE(blur.create(device).hasValue());
    ASSERT_TRUE(blur.create(device).hasValue());
    // The default filter is released by now, so these counts are the blur's alone.
    EXPECT_EQ(device.livePrograms(), 1);
    EXPECT_EQ(device.livePipelines(), 2);
    blur.release(device);
    EXPECT_EQ(device.livePipelines(), 0);
}

TEST(GfxFilters, FailuresNameTheStepThatFailed)
{
    StubDevice device;
    device.backendKind = gl::Backend::kNone;
    EXPECT_EQ(DefaultFilterContext().create(device).error().message(), "Failed to create untextured shader");
    EXPECT_EQ(BlurFilterContext({1, 0}).create(device).error().message(), "Failed to create directional blur shader");
    device.backendKind = gl::Backend::kOpenGlCore;
    // Now the backend is valid and the device itself refuses the program; the error names the same
    // step.
    device.failPrograms = true;
    EXPECT_EQ(DefaultFilterContext().create(device).error().message(), "Failed to create untextured shader");
    EXPECT_EQ(device.livePrograms(), 0);
}

TEST(GfxFilters, PipelinesFollowBlendModeAndFormat)
{
    StubDevice device;
    DefaultFilterContext filter;
    ASSERT_TRUE(filter.create(device).hasValue());
    std::set<std::uint32_t> pipelines;
    for (std::uint8_t format = 0; format < 3; ++format) {
        for (std::uint8_t blend = 0; blend < 2; ++blend) {
            const auto* slot = filter.getPipeline(blend, format);
            ASSERT_NE(slot, nullptr);
            // Gathered in a set, so that its size after the loops shows that no two combinations
            // share a pipeline.
            pipelines.insert(slot->pipeline().id);
            const auto& desc = slot->desc();
            EXPECT_EQ(desc.blend.enabled, blend == 1);
            if (blend == 1) {
                // The blending for colours already multiplied by alpha: at source alpha 0.5 the
                // result is the source plus half the destination.
                EXPECT_EQ(desc.blend.srcColor, gl::BlendFactor::kOne);
                EXPECT_EQ(desc.blend.dstColor, gl::BlendFactor::kOneMinusSrcAlpha);
                EXPECT_EQ(desc.blend.dstAlpha, gl::BlendFactor::kOneMinusSrcAlpha);
            }
            // Draws pass only where the clip mask left the stencil at 0.
            EXPECT_TRUE(desc.stencil.enabled);
            EXPECT_EQ(desc.stencil.compare, gl::CompareFunc::kEqual);
            EXPECT_EQ(desc.stencil.reference, 0);
            EXPECT_EQ(desc.colorWriteMask, gl::kColorMaskRgba);
            EXPECT_EQ(desc.layout.attributeCount, format == 0 ? 2 : 3);
        }
    }
    EXPECT_EQ(pipelines.size(), 6u);
    // One past either range gives null, not a neighbouring pipeline.
    EXPECT_EQ(filter.getPipeline(2, 0), nullptr);
    EXPECT_EQ(filter.getPipeline(0, 3), nullptr);

    BlurFilterContext blur({1, 0});
    ASSERT_TRUE(blur.create(device).hasValue());
    for (std::uint8_t format = 1; format < 3; ++format) {
        // The blur ignores the vertex format: the same slot comes back for each one, and only the
        // blend mode tells its two pipelines apart.
        EXPECT_EQ(blur.getPipeline(1, format), blur.getPipeline(1, 0));
        EXPECT_EQ(blur.getPipeline(0, format), blur.getPipeline(0, 0));
    }
    EXPECT_NE(blur.getPipeline(0, 0), blur.getPipeline(1, 0));
    EXPECT_TRUE(blur.getPipeline(1, 0)->desc().blend.enabled);
}

TEST(GfxFilters, UniformsCarryMatrixColourAndTheBlurStep)
{
    StubDevice device;
    const Mat4 mvp = Mat4::translation({3, 4});
    const Color color{0.5f, 0.25f, 0, 0.5f};
    DefaultFilterContext filter;
    filter.apply(device, mvp, color, {}, 1);
    ASSERT_EQ(device.uniforms[0].size(), 20u);
    // The block is 16 matrix floats, then 4 of colour. The matrix is stored by columns, so the x
    // translation sits at 12, and green at 16 + 1 = 17.
    EXPECT_EQ(device.uniforms[0][12], 3.0f);
    EXPECT_EQ(device.uniforms[0][17], 0.25f);

    const float r = 3;
    BlurFilterContext blur({r, 0});
    blur.apply(device, mvp, color, {200, 100}, 2);
    // The last argument of apply multiplies the radius, and the texture's size on that axis
    // divides it: 2 * 3 / 200 = 0.03 here, 1 * 3 / 100 = 0.03 for the vertical blur.
    EXPECT_EQ(device.uniforms[1], (std::vector<float>{2 * r / 200, 0, 0, 0}));
    EXPECT_EQ(device.uniforms[0][19], 0.5f);
    BlurFilterContext vertical({0, r});
    vertical.apply(device, mvp, color, {200, 100}, 1);
    EXPECT_EQ(device.uniforms[1], (std::vector<float>{0, r / 100, 0, 0}));
    // Without a texture the step is 0, not a division by zero.
    vertical.apply(device, mvp, color, {0, 0}, 1);
    EXPECT_EQ(device.uniforms[1], (std::vector<float>{0, 0, 0, 0}));
}

} // namespace
} // namespace quarn::gfx
