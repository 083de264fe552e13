#include "gfx/FilterContext.h"
#include "gfx/RenderContext.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quarn::gfx {
namespace {

/** Keeps the transform and counts the state stack; every other operation does nothing. The
    calls that the one-call helpers forward to are recorded. */
class FakeRenderContext final : public RenderContext {
public:
    Result<Nothing> initialize() override { return {}; }
    void shutdown() override {}
    Result<Nothing> render(const gl::Swapchain&) override { return {}; }
    Result<Nothing> renderToFramebuffer(SizeI) override { return {}; }
    bool isInitialized() const override { return false; }
    void beginFrame(SizeI, float) override {}
    void endFrame() override {}
    FrameStats getFrameStats() const override { return {}; }
    double getFrameDelta() const override { return 0; }
    float getPixelRatio() const override { return 1; }
    void setClearColor(const Color&) override {}
    void setBlendMode(BlendMode) override {}
    void setColor(const Color&) override {}
    void setScissor(const RectI&) override {}
    ScissorState getScissor() const override { return {}; }
    void disableScissor() override {}
    void setViewport(const RectI&) override {}
    RectI getViewport() const override { return {}; }
    void resetViewport() override {}
    void fillViewport() override {}
    Result<Nothing> drawTriangles(const GeometryView3D&, const Mat4&, FilterHandle, TextureHandle) override
    {
        return {};
    }
    Result<Nothing> drawGeometry(const GeometryView&, TextureHandle) override { return {}; }
    Result<Nothing> drawGeometryCulled(const GeometryView&, TextureHandle, const RectF&) override { return {}; }
    Result<Nothing> drawScene(const RectI&, const Scene&) override { return {}; }
    Result<Nothing> setClipMask(const GeometryView&, bool) override { return {}; }
    Result<Nothing> intersectClipMask(const GeometryView&) override { return {}; }
    void disableClipMask() override {}
    void setDefaultFont(FontIndex) override {}
    void setFont(FontIndex) override {}
    void setFontSize(float) override {}
    FontMetrics getFontMetrics() const override { return metrics; }
    void setTextColor(const Color&) override {}
    void setTextAlign(std::uint8_t, std::uint8_t) override {}
    float drawText(Vec2, std::string_view) override { return 0; }
    void setProjection(const Mat4&) override {}
    void setTransform(const Mat4& value) override { transform = value; }
    void applyTransform(const Mat4& value) override { transform = transform * value; }
    Mat4 getTransform() const override { return transform; }
    void pushState() override { ++pushes; }
    void popState() override { ++pops; }
    void resetState() override {}
    LayerHandle getLayer() const override { return 1; }
    LayerHandle getBaseLayer() const override { return 1; }
    Result<LayerHandle> pushLayer() override { return LayerHandle{2}; }
    Result<LayerHandle> popLayer() override { return LayerHandle{1}; }
    Result<LayerHandle> setLayer(LayerHandle layer) override { return layer; }
    void drawLayer(LayerHandle layer, FilterHandle filter) override
    {
        drawnLayer = layer;
        drawnFilter = filter;
    }
    Result<FilterHandle> addFilter(std::unique_ptr<FilterContext>) override { return FilterHandle{1}; }
    void releaseFilter(FilterHandle) override {}
    Result<TextureHandle> createTexture(const ImageView& image, bool isMutable) override
    {
        createdSize = image.size;
        createdMutable = isMutable;
        return TextureHandle{1};
    }
    Result<Nothing> updateTexture(TextureHandle, const ImageView&) override { return {}; }
    void releaseTexture(TextureHandle) override {}
    SizeI getTextureSize(TextureHandle) const override { return {}; }
    PixelFormat getTextureFormat(TextureHandle) const override { return PixelFormat::kNone; }
    Result<FontIndex> addFont(const FontSource&) override { return FontIndex{1}; }
    Result<FontIndex> findFont(std::string_view) const override { return FontIndex{1}; }
    void removeFont(FontIndex) override {}

    Mat4 transform = Mat4::identity();
    FontMetrics metrics;
    int pushes = 0;
    int pops = 0;
    LayerHandle drawnLayer = 0;
    FilterHandle drawnFilter = 99;
    SizeI createdSize;
    bool createdMutable = true;
};

TEST(GfxRenderContext, TranslateMovesInTheCoordinatesBeforeTheCall)
{
    FakeRenderContext context;
    context.setTransform(Mat4::scaling(2, 2));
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
