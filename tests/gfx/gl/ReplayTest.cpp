// Pixel tests of recorded frames replayed by the render context on an EGL surfaceless context.
// Every picture is asymmetric and lies on whole pixels; expected pictures are painted from the
// scene's rectangles here (blended colours computed from their definition).

#include "debug/Log.h"
#include "gfx/Errors.h"
#include "gfx/GpuRenderContext.h"
#include "gfx/PipelineSlot.h"
#include "gfx/VertexLayouts.h"
#include "gfx/detail/FilterShaders.h"
#include "gfx/gl/OpenGlDevice.h"
#include "gfx/support/EglContext.h"
#include "gfx/support/Framebuffer.h"
#include "gfx/support/GlRenderTest.h"
#include "gfx/support/PixelCompare.h"
#include "support/TestLogger.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <thread>

namespace quarn::gfx {
namespace {

using tovlin::test::Edges;
using tovlin::test::imagesMatch;
using tovlin::test::paintedImage;

// Twice as many logical units as most pictures need, yet small enough to work out by hand. The two
// sides differ, so a swap of width and height cannot pass unnoticed.
constexpr SizeI kSize{16, 12};
constexpr Color kClearColor{0.0f, 0.2f, 0.4f, 1.0f};
// The bytes of kClearColor: 0.2 * 255 = 51 and 0.4 * 255 = 102. The two constants must change
// together, because frames are cleared with one and expected pictures are painted with the other.
constexpr Color32 kClear32{0, 51, 102, 255};
constexpr Color32 kTransparent32{0, 0, 0, 0};
constexpr Color32 kWhite{255, 255, 255, 255};
constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kGreen{0, 255, 0, 255};
constexpr Color32 kYellow{255, 255, 0, 255};

// Takes the edges of the rectangle, right and bottom exclusive in pixels, whereas the expected
// pictures take left, top, width and height: quad(1, 1, 7, 5) is painted as {1, 1, 6, 4}. The
// white default lets the context's colour or a texture show unchanged, since both multiply the
// vertex colour.
Geometry quad(int left, int top, int right, int bottom, Color32 color = kWhite)
{
    Geometry geometry;
    geometry.appendRect({static_cast<float>(left), static_cast<float>(top)},
                        {static_cast<float>(right), static_cast<float>(bottom)}, color);
    return geometry;
}

/** Premultiplied `source` over `destination`, as blending computes it, in bytes. */
Color32 over(Color source, Color32 destination)
{
    const Color under = toColor(destination);
    // The source is not multiplied by its alpha here, so callers must pass it premultiplied;
    // otherwise the sum can exceed 1 and no longer fit the byte. Half red {0.5, 0, 0, 0.5} over
    // opaque blue gives red 127.5, rounded to 128, blue 0.5 * 255, also 128, and alpha 255.
    const auto channel = [&](float s, float d) {
        return static_cast<std::uint8_t>(std::lround((s + d * (1.0f - source.a)) * 255.0f));
    };
    return {channel(source.r, under.r), channel(source.g, under.g), channel(source.b, under.b),
            channel(source.a, under.a)};
}

/** Draws 3D vertices (position at byte 0, colour at byte 12) with a depth test and depth writes:
    nearer fragments win whatever the order. */
class DepthTestFilter final : public FilterContext {
public:
    // Builds one pipeline for each of blend modes 0 and 1 around a single shared program. The
    // first failure ends the call with an error and leaves the remaining slots unmade.
    Result<Nothing> create(gl::Device& device) override
    {
        if (!detail::remakeProgram(device, m_program, kShader))
            return Error("Failed to create depth test shader");
        for (std::uint8_t blend = 0; blend < 2; ++blend) {
            auto& slot = m_pipelines[blend];
            // The shared setup comes first, so the program, layout and depth state assigned below
            // have the last word. They must all be in place before make() builds the pipeline from
            // the description.
            setupFilterPipeline(slot, blend);
            slot.desc().program = m_program;
            slot.desc().layout = kLayout;
            // Less-than with depth writes on: a fragment passes only if it is nearer than what is
            // stored, and then becomes the new limit. A fragment at an equal depth loses to the
            // earlier one.
            slot.desc().depth = {gl::CompareFunc::kLess, true};
            if (!slot.make(device))
                return Error("Failed to create depth test pipeline");
        }
        return {};
    }

    // The pipelines go before the program they were built with. Clearing the handle afterwards
    // keeps the filter from naming a destroyed program.
    void release(gl::Device& device) override
    {
        for (auto& slot : m_pipelines)
            slot.release(device);
        device.destroyProgram(m_program);
        m_program = {};
    }

    // The blend mode is the index into m_pipelines, so 0 and 1 have a pipeline and higher values
    // give null. The second argument is ignored: the same pipeline serves each of its values. The
    // pointer refers to a member and is valid only as long as the filter lives.
    const PipelineSlot* getPipeline(std::uint8_t blendMode, std::uint8_t) const override
    {
        return blendMode < 2 ? &m_pipelines[blendMode] : nullptr;
    }

    void apply(gl::Device& device, const Mat4& mvp, const Color& color, SizeI, float) override
    {
        // Fills the 20 floats the vertex shader reads as vs_params[5]: the four matrix columns,
        // then the colour that multiplies each vertex colour.
        detail::storeVertexParams(m_params, mvp, color);
        device.applyUniforms(gl::ShaderStage::kVertex, m_params);
    }

private:
    // Locations 0 and 1 must agree with the shader's layout qualifiers, and offset 12 is where the
    // colour follows three 4-byte floats. The colour bytes arrive normalised, so 255 reads as 1.0.
    static constexpr gl::VertexLayout kLayout{
        {{{0, gl::VertexFormat::kFloat3, 0}, {1, gl::VertexFormat::kUbyte4n, 12}}}, 2, sizeof(Vertex3D)};
    // The last line of the vertex shader turns a depth range of 0 to w into OpenGL's -w to w. A z
    // of 0.2 with w = 1 becomes -0.6 and one of 0.6 becomes 0.2, so the smaller z stays the
    // nearer.
    static constexpr gl::ShaderDesc kShader{"depth_test_program", R"(#version 410
uniform vec4 vs_params[5];
layout(location = 0) in vec3 pos;
layout(location = 1) in vec4 col0;
layout(location = 0) out vec4 color;
void main() {
    gl_Position = mat4(vs_params[0], vs_params[1], vs_params[2], vs_params[3]) * vec4(pos, 1.0);
    color = col0 * vs_params[4];
    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;
}
)",
                                            R"(#version 410
layout(location = 0) in vec4 color;
layout(location = 0) out vec4 frag_color;
void main() {
    frag_color = color;
}
)"};

    gl::Program m_program;
    std::array<PipelineSlot, 2> m_pipelines;
    // Must stay at five vec4s, 5 * 4 = 20 floats, to match the uniform array in the shader.
    std::array<float, 20> m_params{};
};

/** A quad in the plane z, from (x0, y0) to (x1, y1). */
struct QuadMesh final : public Mesh {
    QuadMesh(float x0, float y0, float x1, float y1, float z, Color32 color, FilterHandle meshFilter)
        : vertices{{{x0, y0, z, color}, {x1, y0, z, color}, {x1, y1, z, color}, {x0, y1, z, color}}},
          filterHandle(meshFilter)
    {
    }

    GeometryView3D geometry() const override { return {vertices, indices}; }
    FilterHandle filter() const override { return filterHandle; }
    TextureHandle texture() const override { return 0; }

    std::array<Vertex3D, 4> vertices;
    // The corners run around the quad, so the two triangles share the diagonal from corner 0 to
    // corner 2 and cover it without gap or overlap.
    std::array<std::uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
    FilterHandle filterHandle;
};

class GfxReplay : public tovlin::test::GlRenderTest {
protected:
    /** Opens a frame of the size cleared to kClearColor. */
    void begin(SizeI size = kSize, float ratio = 1.0f)
    {
        context().setClearColor(kClearColor);
        context().beginFrame(size, ratio);
    }

    // A failed assertion here returns from this helper only; the test that called it records the
    // failure and carries on with its next statement.
    void draw(const Geometry& geometry, TextureHandle texture = 0)
    {
        auto drawn = context().drawGeometry(geometry.view(), texture);
        ASSERT_TRUE(drawn.hasValue()) << drawn.error().message();
    }

    // Replays the frame recorded last without ending one, so it can be called repeatedly after
    // endFrame(). Declaring it here hides the base class's function of the same name, hence the
    // qualified call.
    Image render(SizeI size = kSize) { return GlRenderTest::render(size); }
    Image endAndRender(SizeI size = kSize) { return GlRenderTest::endAndRender(size); }

    // Uses EXPECT because ASSERT needs a function returning void. When the read fails, the test is
    // marked as failed and gets an empty image instead of a call to value() on an error.
    Image layerPixels(LayerHandle layer)
    {
        auto pixels = context().readLayer(layer);
        EXPECT_TRUE(pixels.hasValue()) << pixels.error().message();
        return pixels.hasValue() ? std::move(pixels).value() : Image{};
    }
};

TEST_F(GfxReplay, TheClearColourAndTheDrawingsReachTheSwapchainUpright)
{
    // The two rectangles differ in size and sit in opposite corners, so a flipped or mirrored
    // picture cannot match. Layer 1 is then read back as well, which tells a fault in the drawing
    // from one in the copy to the swapchain.
    begin();
    draw(quad(1, 1, 7, 5, kRed));
    draw(quad(10, 7, 15, 11, kGreen));
    const auto expected = paintedImage(kSize, kClear32, {{{1, 1, 6, 4}, kRed}, {{10, 7, 5, 4}, kGreen}});
    EXPECT_TRUE(imagesMatch(endAndRender(), expected, "replay-upright"));
    EXPECT_TRUE(imagesMatch(layerPixels(1), expected, "replay-upright-layer"));
    EXPECT_EQ(m_log.count(debug::kError), 0u);
}

TEST_F(GfxReplay, ScissorRectanglesAreScaledByThePixelRatio)
{
    // 128 x 64 logical units at a ratio of 2 make the 256 x 128 pixels rendered below. The scissor
    // is given in logical units, so {10, 10, 100, 50} has to come out as {20, 20, 200, 100}.
    begin({128, 64}, 2.0f);
    context().setScissor({10, 10, 100, 50});
    context().setColor({1, 0, 0, 1});
    context().fillViewport();
    // llvmpipe covers the samples of a scissor's left and bottom edge pixels in part.
    EXPECT_TRUE(imagesMatch(endAndRender({256, 128}),
                            paintedImage({256, 128}, kClear32, {{{20, 20, 200, 100}, kRed}}), "replay-scissor",
                            Edges::kSkip));
}

TEST_F(GfxReplay, TheViewportTakesTheFrameAndFillViewportFillsIt)
{
    constexpr SizeI size{40, 20};
    begin(size);
    context().setViewport({20, 8, 16, 8});
    context().setColor({1, 0, 0, 1});
    context().fillViewport();
    context().setColor({0, 1, 0, 1});
    // The viewport squeezes the whole 40 x 20 frame into 16 x 8 pixels, a factor of 0.4. This quad
    // therefore becomes 8 x 4 pixels at the viewport's corner, {20, 8, 8, 4}.
    draw(quad(0, 0, 20, 10)); // the frame's top-left quarter
    context().resetViewport();
    // With the viewport back to the whole frame, only the scissor limits the fill, which leaves
    // {2, 2, 4, 6} in yellow.
    context().setScissor({2, 2, 4, 6});
    context().setColor({1, 1, 0, 1});
    context().fillViewport();
    const auto expected = paintedImage(
        size, kClear32, {{{20, 8, 16, 8}, kRed}, {{20, 8, 8, 4}, kGreen}, {{2, 2, 4, 6}, kYellow}});
    EXPECT_TRUE(imagesMatch(endAndRender(size), expected, "replay-viewport", Edges::kSkip));
}

TEST_F(GfxReplay, ClipMasksPassInsideOutsideAndInBothAndComeBackAfterAPop)
{
    const auto a = quad(2, 2, 10, 8);
    // Overlaps the first shape in x from 6 to 10 and y from 4 to 8, which is the 4 x 4 square
    // expected of the intersection.
    const auto b = quad(6, 4, 14, 11);
    struct Case {
        const char* name;
        std::function<void(RenderContext&)> mask;
        std::vector<tovlin::test::PaintedRect> red;
    };
    // Rectangles are painted in order, so an inverse mask is expressed as a full red frame with
    // the masked area painted back in the clear colour. Keep the layer case last: the check after
    // the loop reads layer 2 as that case left it.
    const std::vector<Case> cases{
        {"normal", [&](RenderContext& c) { (void)c.setClipMask(a.view(), false); }, {{{2, 2, 8, 6}, kRed}}},
        {"inverse",
         [&](RenderContext& c) { (void)c.setClipMask(a.view(), true); },
         {{{0, 0, 16, 12}, kRed}, {{2, 2, 8, 6}, kClear32}}},
        {"intersect",
         [&](RenderContext& c) {
             (void)c.setClipMask(a.view(), false);
             (void)c.intersectClipMask(b.view());
         },
         {{{6, 4, 4, 4}, kRed}}},
        {"restored by pop",
         [&](RenderContext& c) {
             (void)c.setClipMask(a.view(), false);
             // Ends with the lambda, before the loop fills the viewport, so the fill sees the mask
             // from before the intersection.
             const StateScope scope(c);
             (void)c.intersectClipMask(b.view());
         },
         {{{2, 2, 8, 6}, kRed}}},
        {"disabled",
         [&](RenderContext& c) {
             (void)c.setClipMask(a.view(), false);
             c.disableClipMask();
         },
         {{{0, 0, 16, 12}, kRed}}},
        {"kept on another layer",
         [&](RenderContext& c) {
             (void)c.setClipMask(a.view(), true);
             (void)c.setLayer(2);
             // Fills layer 2 while the mask set on layer 1 is in force; the loop's own fill then
             // shows that the mask still holds after the return to layer 1.
             c.fillViewport();
             (void)c.setLayer(1);
         },
         {{{0, 0, 16, 12}, kRed}, {{2, 2, 8, 6}, kClear32}}},
    };
    for (const auto& [name, mask, red] : cases) {
        SCOPED_TRACE(name);
        begin();
        // Set before the mask runs, because one case already fills another layer inside it and
        // expects red there.
        context().setColor({1, 0, 0, 1});
        mask(context());
        context().fillViewport();
        auto expected = paintedImage(kSize, kClear32, red);
        EXPECT_TRUE(imagesMatch(endAndRender(), expected, std::string("replay-clip-") + name));
    }
    // The layer that was drawn under the inverse mask has the mask too.
    EXPECT_TRUE(imagesMatch(layerPixels(2),
                            paintedImage(kSize, kTransparent32, {{{0, 0, 16, 12}, kRed}, {{2, 2, 8, 6}, kTransparent32}}),
                            "replay-clip-layer"));
}

TEST_F(GfxReplay, LayersAreDrawnThenCompositedAndARepeatedReplayGivesTheSamePixels)
{
    begin();
    // Blue covers only the upper six rows, so the layer composited later lies partly on blue and
    // partly on the clear colour.
    draw(quad(0, 0, 16, 6, {0, 0, 255, 255}));
    ASSERT_EQ(context().pushLayer().value(), 2u);
    draw(quad(2, 2, 8, 10, kRed));
    context().setColor({0, 1, 0, 0.5f});
    draw(quad(10, 1, 14, 5)); // half green: a layer that kept its pixels would darken it
    context().setColor({1, 1, 1, 1});
    ASSERT_EQ(context().popLayer().value(), 1u);
    // Tints the whole layer: every premultiplied channel is halved, so opaque red becomes {0.5, 0,
    // 0, 0.5} and half green becomes {0, 0.25, 0, 0.25}.
    context().setColor({1, 1, 1, 0.5f});
    context().drawLayer(2);
    // Only the base layer reaches the screen, also when the recording ends on another.
    ASSERT_EQ(context().setLayer(3).value(), 3u);
    // Would cover the whole picture if layer 3 reached the screen.
    context().fillViewport();
    context().endFrame();

    const Color32 blue{0, 0, 255, 255};
    const Color32 halfGreen = over({0, 0.5f, 0, 0.5f}, kTransparent32);
    const auto layer = paintedImage(kSize, kTransparent32, {{{2, 2, 6, 8}, kRed}, {{10, 1, 4, 4}, halfGreen}});
    const Color halfRedTinted{0.5f, 0, 0, 0.5f};
    const Color quarterGreenTinted{0, 0.25f, 0, 0.25f};
    // The red shape spans rows 2 to 10 and crosses the blue edge at row 6, hence two rectangles of
    // four rows with different colours beneath.
    const auto base = paintedImage(kSize, kClear32,
                                   {{{0, 0, 16, 6}, blue},
                                    {{2, 2, 6, 4}, over(halfRedTinted, blue)},
                                    {{2, 6, 6, 4}, over(halfRedTinted, kClear32)},
                                    {{10, 1, 4, 4}, over(quarterGreenTinted, blue)}});
    // If layer 2 were not cleared for each replay, half green would gather on itself: its alpha
    // would go from 0.5 to 0.5 + 0.5 * 0.5 = 0.75 on the second pass.
    for (int replay = 0; replay < 3; ++replay) {
        SCOPED_TRACE(replay);
        EXPECT_TRUE(imagesMatch(render(), base, "replay-layers"));
        EXPECT_TRUE(imagesMatch(layerPixels(2), layer, "replay-layers-2"));
    }
}

TEST_F(GfxReplay, AlikeDrawsDrawnAsOneGiveThePixelsOfSeparateDraws)
{
    // Two translucent quads over each other (their order shows where they overlap) and a third
    // beside them, all in one state: one batch; then the same with a viewport of the whole frame
    // between the draws, which changes nothing but keeps every draw on its own.
    const Color32 halfRed{128, 0, 0, 128};
    const Color32 halfGreen{0, 128, 0, 128};
    const auto first = quad(1, 1, 9, 7, halfRed);
    const auto second = quad(5, 4, 14, 10, halfGreen);
    const auto third = quad(11, 1, 15, 3, kYellow);
    Image pictures[2];
    for (const bool separate : {false, true}) {
        SCOPED_TRACE(separate);
        begin();
        for (const auto* shape : {&first, &second, &third}) {
            draw(*shape);
            if (separate)
                context().setViewport({0, 0, kSize.width, kSize.height});
        }
        pictures[separate ? 1 : 0] = endAndRender();
    }
    const Color32 red = over(toColor(halfRed), kClear32);
    // The first two quads overlap in x from 5 to 9 and y from 4 to 7. There green goes over the
    // already blended red, so a swapped draw order would give another colour.
    const auto expected = paintedImage(kSize, kClear32,
                                       {{{1, 1, 8, 6}, red},
                                        {{5, 4, 9, 6}, over(toColor(halfGreen), kClear32)},
                                        {{5, 4, 4, 3}, over(toColor(halfGreen), red)},
                                        {{11, 1, 4, 2}, kYellow}});
    EXPECT_TRUE(imagesMatch(pictures[0], expected, "replay-batched"));
    // Compares the two pictures directly, edges included, so a difference between batched and
    // separate drawing shows even where both come close to the expected picture.
    EXPECT_TRUE(imagesMatch(pictures[0], pictures[1], "replay-batched-as-separate", Edges::kCompare, 0));
}

TEST_F(GfxReplay, LongRunsOfAlikeDrawsDrawnInPartsLeaveNoTriangleOut)
{
    // One opaque quad on each pixel, enough for the device to draw the run in several parts, in
    // two batches (a viewport between them) so a part also starts inside a batch: a triangle lost
    // at a part's edge leaves some of its pixel's samples in the clear colour.
    const int quadCount = static_cast<int>(gl::kTrianglesBeforeFirstFlush + 2 * gl::kTrianglesBetweenFlushes) / 2 + 7;
    // Rounds the number of rows up, so a last row that is only partly filled still fits; its
    // unused pixels keep the clear colour.
    const SizeI size{128, (quadCount + 127) / 128};
    std::vector<Geometry> quads;
    std::vector<tovlin::test::PaintedRect> rects;
    for (int i = 0; i < quadCount; ++i) {
        // The casts wrap around on purpose: for i = 7 the red value is 259, stored as 3.
        // Neighbouring quads get different colours, so a quad drawn in another's place shows.
        const Color32 color{static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i / 256 * 9),
                            static_cast<std::uint8_t>(255 - i % 256), 255};
        quads.push_back(quad(i % size.width, i / size.width, i % size.width + 1, i / size.width + 1, color));
        rects.push_back({{i % size.width, i / size.width, 1, 1}, color});
    }
    begin(size);
    for (int i = 0; i < quadCount; ++i) {
        draw(quads[i]);
        // Splits the run after quad 1500, which needs quadCount to be above 1501 for a second
        // batch to exist.
        if (i == 1500)
            context().setViewport({0, 0, size.width, size.height});
    }
    EXPECT_TRUE(imagesMatch(endAndRender(size), paintedImage(size, kClear32, rects), "replay-batched-in-parts",
                            Edges::kCompare, 0));
}

TEST_F(GfxReplay, AResizeMakesTheTargetsAnewAndARepeatBeforeItKeepsTheOldFrame)
{
    begin();
    draw(quad(1, 1, 7, 5, kRed));
    const auto small = paintedImage(kSize, kClear32, {{{1, 1, 6, 4}, kRed}});
    EXPECT_TRUE(imagesMatch(endAndRender(), small, "replay-resize-before"));
    // Repainted at twice the size before a new frame: the old frame, stretched.
    const auto stretched = paintedImage({32, 24}, kClear32, {{{2, 2, 12, 8}, kRed}});
    EXPECT_TRUE(imagesMatch(render({32, 24}), stretched, "replay-resize-stretched"));

    begin({32, 24});
    // Lies wholly or partly beyond the old 16 x 12 area on both axes, so a target left at the old
    // size could not hold it.
    draw(quad(20, 14, 30, 22, kGreen));
    const auto large = paintedImage({32, 24}, kClear32, {{{20, 14, 10, 8}, kGreen}});
    EXPECT_TRUE(imagesMatch(endAndRender({32, 24}), large, "replay-resize-after"));
    EXPECT_EQ(layerPixels(1).view().size, (SizeI{32, 24}));
}

TEST_F(GfxReplay, HundredFramesRecordedWithoutAReplayStillFit)
{
    Geometry bulk = quad(0, 0, 1, 1);
    // Only the vertices grow. The indices still describe the one original quad, so the padding
    // takes up room in the recording but adds no pixels.
    bulk.vertices.resize(100000, bulk.vertices.front()); // 2 MB a frame
    for (int frame = 0; frame < 100; ++frame) {
        begin();
        draw(bulk);
        draw(quad(frame % 10, 2, frame % 10 + 3, 6, kRed));
        context().endFrame();
    }
    // Only the last frame counts: for frame 99 the red quad starts at 99 % 10 = 9. The white pixel
    // comes from the bulk quad.
    EXPECT_TRUE(imagesMatch(render(), paintedImage(kSize, kClear32, {{{9, 2, 3, 4}, kRed}, {{0, 0, 1, 1}, kWhite}}),
                            "replay-hundred"));
}

TEST_F(GfxReplay, ATextureThatCannotBeMadeIsSkippedAndLaterFramesGoOn)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const std::vector<std::uint8_t> wide(static_cast<std::size_t>(maxSize + 1) * 4, 255);
    // Creating the texture succeeds although it is one pixel wider than the device allows; value()
    // relies on that. The failure appears only as a logged warning once frames are replayed.
    const auto tooWide = context().createTexture({wide.data(), {maxSize + 1, 1}, PixelFormat::kRgba8}).value();
    const std::array<std::uint8_t, 4> red{255, 0, 0, 255};
    const std::array<std::uint8_t, 4> green{0, 255, 0, 255};
    const auto first = context().createTexture({red.data(), {1, 1}, PixelFormat::kRgba8}).value();

    begin();
    draw(quad(0, 0, 16, 12), tooWide);
    draw(quad(1, 1, 5, 5), first);
    EXPECT_TRUE(imagesMatch(endAndRender(), paintedImage(kSize, kClear32, {{{1, 1, 4, 4}, kRed}}), "replay-texture-1"));

    // Made after the failed upload, to show that later textures still reach the device.
    const auto second = context().createTexture({green.data(), {1, 1}, PixelFormat::kRgba8}).value();
    begin();
    draw(quad(0, 0, 16, 12), tooWide);
    draw(quad(8, 6, 12, 10), second);
    EXPECT_TRUE(
        imagesMatch(endAndRender(), paintedImage(kSize, kClear32, {{{8, 6, 4, 4}, kGreen}}), "replay-texture-2"));
    // Two frames draw with the unusable texture, yet one warning is expected, so the failure must
    // not be reported anew for each frame.
    EXPECT_EQ(m_log.count(debug::kWarn, "could not be uploaded"), 1u);
}

TEST_F(GfxReplay, MeshesAreDrawnWithTheirFilterAndTheLayersDepthBuffer)
{
    const auto filter = context().addFilter(std::make_unique<DepthTestFilter>()).value();
    // Clip space on whole pixels of 16 x 12: x = -1 + px / 8, y = 1 - py / 6.
    const QuadMesh nearRed(-0.75f, 2.0f / 3, 0.25f, 0.0f, 0.2f, kRed, filter);
    const QuadMesh farGreen(-0.25f, 1.0f / 3, 0.75f, -2.0f / 3, 0.6f, kGreen, filter);
    // Covers the whole frame at the nearest depth but names no filter. The draw is accepted and
    // must leave no pixel; otherwise the picture would be white.
    const QuadMesh unfiltered(-1, 1, 1, -1, 0.0f, kWhite, 0);
    begin();
    for (const auto* mesh : {&nearRed, &farGreen, &unfiltered})
        ASSERT_TRUE(context().drawTriangles(mesh->geometry(), Mat4::identity(), mesh->filter(), 0).hasValue());
    // Green is painted first and red over it, the reverse of the draw order, because the depth
    // test keeps the nearer red where they overlap.
    const auto expected = paintedImage(kSize, kClear32, {{{6, 4, 8, 6}, kGreen}, {{2, 2, 8, 4}, kRed}});
    EXPECT_TRUE(imagesMatch(endAndRender(), expected, "replay-depth"));
}

TEST_F(GfxReplay, ASceneIsSeenThroughItsCameraInItsViewport)
{
    const auto filter = context().addFilter(std::make_unique<DepthTestFilter>()).value();
    // A right angle of view: x and y are divided by z; at z = 2 the viewport spans -2 to 2.
    Scene scene;
    scene.camera = {std::numbers::pi_v<float> / 2, 1.0f, 10.0f};
    scene.background = {0, 0, 1, 1};
    // Four units across 8 pixels make 2 pixels a unit, with the origin at pixel (8, 6). The quad
    // from 0 to 2 therefore fills {8, 2, 4, 4}.
    scene.root.mesh = std::make_shared<QuadMesh>(0.0f, 0.0f, 2.0f, 2.0f, 2.0f, kRed, filter);
    SceneNode child;
    // Moves the child's unit quad to -2 to -1 on both axes, which is pixels 4 to 6 across and 8 to
    // 10 down.
    child.transform = Mat4::translation({-2, -2});
    child.mesh = std::make_shared<QuadMesh>(0.0f, 0.0f, 1.0f, 1.0f, 2.0f, kGreen, filter);
    scene.root.children.push_back(std::move(child));
    begin();
    ASSERT_TRUE(context().drawScene({4, 2, 8, 8}, scene).hasValue());
    // Drawing a scene in a viewport must not leave a scissor behind for the draws that follow.
    EXPECT_FALSE(context().getScissor().enabled);
    // y points up: the red quad is the viewport's top-right quarter, the green one below left.
    const auto expected = paintedImage(
        kSize, kClear32, {{{4, 2, 8, 8}, {0, 0, 255, 255}}, {{8, 2, 4, 4}, kRed}, {{4, 8, 2, 2}, kGreen}});
    EXPECT_TRUE(imagesMatch(endAndRender(), expected, "replay-scene", Edges::kSkip));
}

TEST_F(GfxReplay, NoInitialisationWithoutACurrentContext)
{
    auto other = GpuRenderContext::create(gl::makeOpenGlDevice);
    std::optional<Error> failure;
    // A current context belongs to one thread, so a new thread has none even while the test's own
    // thread does. Joining before the result is read means that `failure` is never touched by two
    // threads at once.
    std::thread([&] {
        auto initialized = other->initialize();
        if (!initialized)
            failure = initialized.error();
    }).join();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, errors::kGraphicsContextNotInitialized);
    EXPECT_FALSE(other->isInitialized());
}

} // namespace
} // namespace quarn::gfx
