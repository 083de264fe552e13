/*
 * Checks the RenderContext operations that a recording fake can observe: transforms, scoped state,
 * the short helper calls and the lifetime token. Each test builds its own FakeRenderContext, calls
 * it directly or through the base type, then reads the values and counters it kept, so no graphics
 * device takes part.
 */
#include "gfx/FilterContext.h"
#include "gfx/RenderContext.h"
#include "gfx/support/FakeRenderContext.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quarn::gfx {
namespace {

using tovlin::test::FakeRenderContext;

TEST(GfxRenderContext, TranslateMovesInTheCoordinatesBeforeTheCall)
{
    FakeRenderContext context;
    context.setTransform(Mat4::scaling(2, 2));
    // The translation is scaled by the transform already set: 10 * 2 = 20 in x and 0 * 2 = 0 in y,
    // while the scale itself stays 2.
    context.translate({10, 0});
    // Later geometry at (0, 0) lands 20 logical pixels to the right.
    EXPECT_EQ(context.getTransform()[12], 20.0f);
    EXPECT_EQ(context.getTransform()[13], 0.0f);
    EXPECT_EQ(context.getTransform()[0], 2.0f);

    context.resetTransform();
    EXPECT_EQ(context.getTransform(), Mat4::identity());
}

TEST(GfxRenderContext, StateScopePopsWhenAnExceptionLeavesIt)
{
    FakeRenderContext context;
    try {
        const StateScope scope(context);
        EXPECT_EQ(context.pushes, 1);
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    // Still one push: unwinding must add the matching pop without saving the state again.
    EXPECT_EQ(context.pushes, 1);
    EXPECT_EQ(context.pops, 1);
}

TEST(GfxRenderContext, BaseOperationsAndOneCallHelpers)
{
    FakeRenderContext context;
    EXPECT_EQ(context.getLineHeight(), 0.0f); // no fonts: all-zero metrics
    context.metrics.lineHeight = 17.5f;
    EXPECT_EQ(context.getLineHeight(), 17.5f);
    EXPECT_EQ(context.measureText("anything"), RectF{});

    RenderContext& base = context;
    (void)base.createTexture(ImageView{nullptr, {4, 2}, PixelFormat::kRgba8});
    EXPECT_EQ(context.createdSize, (SizeI{4, 2}));
    EXPECT_FALSE(context.createdMutable);
    // The call names no filter, so the fake must receive filter 0 along with layer 3.
    base.drawLayer(3);
    EXPECT_EQ(context.drawnLayer, 3u);
    EXPECT_EQ(context.drawnFilter, 0u);
}

TEST(GfxRenderContext, LifetimeTokenExpiresWithTheContext)
{
    std::weak_ptr<std::monostate> token;
    {
        FakeRenderContext context;
        token = context.lifetimeToken();
        EXPECT_FALSE(token.expired());
    }
    EXPECT_TRUE(token.expired());
}

} // namespace
} // namespace quarn::gfx
