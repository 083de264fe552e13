// Pixel tests of the OpenGL layer with the filters and the texture and filter pools, on an EGL
// surfaceless context. Pictures are asymmetric, so a flip or a transposition fails; quads lie on
// whole pixels, so multisampling leaves no partly covered pixel to compare (but see the scissor).

#include "debug/Log.h"
#include "gfx/BlurFilterContext.h"
#include "gfx/DefaultFilterContext.h"
#include "gfx/Errors.h"
#include "gfx/FrameParameters.h"
#include "gfx/GpuRenderContext.h"
#include "gfx/RenderContext.h"
#include "gfx/PipelineSlot.h"
#include "gfx/ResourcePools.h"
#include "gfx/detail/FilterShaders.h"
#include "gfx/detail/ReplayShaders.h"
#include "gfx/gl/OpenGlDevice.h"
#include "gfx/support/EglContext.h"
#include "gfx/support/Framebuffer.h"
#include "gfx/support/PixelCompare.h"
#include "support/TestLogger.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace quarn::gfx {
namespace {

using tovlin::test::imagesMatch;
using tovlin::test::matchesReference;

// 0.2 * 255 = 51 and 0.4 * 255 = 102, so the background has exact 8-bit values and brings no
// rounding of its own.
constexpr Color kClear{0.0f, 0.2f, 0.4f, 1.0f};
constexpr Color kTransparent{0.0f, 0.0f, 0.0f, 0.0f};
constexpr Color kOpaque{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Color32 kWhite{255, 255, 255, 255};
// The sides differ, so exchanging width and height shows.
constexpr SizeI kPictureSize{16, 12};

// Takes edges, not a size: quad(1, 1, 7, 5) covers 6 x 4 pixels.
Geometry quad(int left, int top, int right, int bottom, Color32 color)
{
    Geometry geometry;
    geometry.appendRect({static_cast<float>(left), static_cast<float>(top)},
                        {static_cast<float>(right), static_cast<float>(bottom)}, color);
    return geometry;
}

/** One draw as the replay issues it: a filter's pipeline for the blend mode and the texture's
    format, the geometry at its offsets in the shared buffers, the filter's uniforms. */
struct Draw {
    // Lets a test list its draws in braces with the tint left out; scissor, viewport and a
    // pipeline of its own are set on the finished object.
    Draw(FilterHandle filterHandle, BlendMode blendMode, ResourcePools::DrawTexture drawTexture, Geometry quads,
         Color drawTint = kOpaque)
        : filter(filterHandle), blend(blendMode), texture(drawTexture), geometry(std::move(quads)), tint(drawTint)
    {
    }

    FilterHandle filter;
    BlendMode blend;
    ResourcePools::DrawTexture texture; // format kNone: untextured
    Geometry geometry;
    Color tint;
    // When empty, drawInto() makes no scissor call, so the draw keeps what an earlier draw in the
    // pass has set. A draw that follows a scissored one and needs the whole frame must say so
    // itself. The same goes for the viewport.
    std::optional<RectI> scissor;
    std::optional<RectI> viewport;
    const PipelineSlot* pipeline = nullptr; // in place of the filter's
};

// The context and device are shared by the suite, while the pools with their filters and textures
// are new for each test. A test queues its resources with addFilter() and addTexture(), describes
// draws as a list, and gets the pixels back from render(), or keeps the target by calling
// drawInto() itself.
class GfxOpenGl : public ::testing::Test {
protected:
    // Runs once before the tests of the suite. A failure here is only noted in s_failure and
    // leaves s_device empty, so that SetUp() can fail each test with the reason.
    static void SetUpTestSuite()
    {
        s_context = tovlin::test::EglContext::open(s_failure);
        if (!s_context)
            return;
        // Must follow the opening of the context, since a device cannot be made on a thread
        // without a current one.
        auto device = gl::makeOpenGlDevice();
        if (device)
            s_device = std::move(device).value();
        else
            s_failure = device.error().message();
    }

    static void TearDownTestSuite()
    {
        // The device goes first, while the context that its OpenGL objects live in still exists.
        s_device.reset();
        s_context.reset();
    }

    // A fatal failure here makes the test framework skip the test body but still call TearDown(),
    // which is why that checks the device again.
    void SetUp() override { ASSERT_TRUE(s_device) << "no OpenGL device: " << s_failure; }

    void TearDown() override
    {
        // The pools need the device handed to them to free their GPU objects, so this has to
        // happen before the fixture destroys them. Otherwise the objects would pile up in the
        // shared context.
        if (s_device)
            m_pools->releaseGpuObjects(*s_device);
    }

    static gl::Device& device() { return *s_device; }

    // A new filter is only queued until processQueues() runs with the device; afterwards
    // drawInto() can look it up by its handle.
    FilterHandle addFilter(std::unique_ptr<FilterContext> filter)
    {
        const auto handle = m_pools->addFilter(std::move(filter)).value();
        m_pools->processQueues(device());
        return handle;
    }

    // Makes a texture that is not mutable and works off the queue at once, so that its GPU side
    // can be fetched for a draw. If a step fails, value() throws and the test ends there.
    ResourcePools::DrawTexture addTexture(const ImageView& pixels)
    {
        const auto handle = m_pools->createTexture(pixels, false).value();
        m_pools->processQueues(device());
        return m_pools->textureForDraw(handle).value();
    }

    /** Draws into a new render target (or, with `swapchain`, into the resolve framebuffer of a
        one-sample target through a swapchain pass) and returns the target. */
    gl::RenderTarget drawInto(SizeI size, const Color& clear, const std::vector<Draw>& draws, bool swapchain = false)
    {
        // The geometry of the draws is packed into one vertex and one index array, and each draw's
        // starting bytes are noted before its data is added. With two quads, the second starts at
        // vertex byte 4 * sizeof(Vertex) and index byte 6 * 4 = 24.
        std::vector<std::uint8_t> vertexBytes;
        std::vector<std::uint8_t> indexBytes;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> offsets;
        for (const auto& draw : draws) {
            offsets.emplace_back(static_cast<std::uint32_t>(vertexBytes.size()),
                                 static_cast<std::uint32_t>(indexBytes.size()));
            const auto* vertices = reinterpret_cast<const std::uint8_t*>(draw.geometry.vertices.data());
            vertexBytes.insert(vertexBytes.end(), vertices, vertices + draw.geometry.vertices.size() * sizeof(Vertex));
            const auto* indices = reinterpret_cast<const std::uint8_t*>(draw.geometry.indices.data());
            // Indices take 4 bytes each. They are not shifted for the shared buffer: each draw's
            // indices start at 0, and the vertex offset given with the bindings moves them to the
            // right place.
            indexBytes.insert(indexBytes.end(), indices, indices + draw.geometry.indices.size() * 4);
        }
        // Larger than the frame, so each draw reads its part at a byte offset.
        const auto vertexBuffer =
            device().makeBuffer(gl::BufferType::kVertex, 4096, gl::Usage::kStream, {}).value();
        // The vertices of one call, and likewise its indices, have to fit into 4096 bytes.
        const auto indexBuffer = device().makeBuffer(gl::BufferType::kIndex, 4096, gl::Usage::kStream, {}).value();
        EXPECT_TRUE(device().updateBuffer(vertexBuffer, vertexBytes).hasValue());
        EXPECT_TRUE(device().updateBuffer(indexBuffer, indexBytes).hasValue());
        // Linear filtering still returns exact texels as long as a quad has the size of its
        // texture, because the samples then fall on texel centres. The texture tests choose their
        // quads that way.
        const auto sampler = device().makeSampler(gl::SamplerFilter::kLinear).value();
        // For a swapchain pass the target only lends its resolve framebuffer, which then receives
        // the pixels directly, and readPixels() can fetch them from the same target. Otherwise the
        // pass draws with two samples and the end of the pass resolves them.
        auto target = device().makeRenderTarget(size, swapchain ? 1 : 2).value();

        gl::PassAction action;
        action.color.clearValue = clear;
        if (swapchain)
            device().beginPass(gl::Swapchain{size.width, size.height, target.resolveFramebuffer}, action);
        else
            device().beginPass(target, action);
        for (std::size_t i = 0; i < draws.size(); ++i) {
            const auto& draw = draws[i];
            if (draw.scissor)
                device().applyScissor(*draw.scissor);
            if (draw.viewport)
                device().applyViewport(*draw.viewport);
            auto* filter = m_pools->filterForDraw(draw.filter);
            EXPECT_NE(filter, nullptr);
            // The ASSERT macros return without a value and cannot be used in a function that
            // returns a target. Skipping the draw keeps the pass intact, so that it is still ended
            // and the buffers are destroyed.
            if (filter == nullptr)
                continue;
            // A filter has one pipeline for each pair of blend mode and texture format; a draw
            // without a texture is looked up under kNone.
            const auto* pipeline = draw.pipeline != nullptr
                                       ? draw.pipeline
                                       : filter->getPipeline(static_cast<std::uint8_t>(draw.blend),
                                                             static_cast<std::uint8_t>(draw.texture.format));
            // The pipeline comes first, as its program and vertex layout decide how the buffers
            // and uniforms that follow are read.
            device().applyPipeline(pipeline->pipeline());
            device().applyBindings(
                {vertexBuffer, offsets[i].first, indexBuffer, offsets[i].second, draw.texture.texture, sampler});
            // The projection is built from the size of the target, so the geometry is given in
            // pixels from the top left, whatever the viewport.
            filter->apply(device(), frameProjection(size), draw.tint, draw.texture.size, 1.0f);
            device().draw(0, static_cast<std::uint32_t>(draw.geometry.indices.size()));
        }
        device().endPass();
        // Only needed by the draws, so they go as soon as the pass has ended. The target stays
        // alive and belongs to the caller, who has to destroy it.
        device().destroySampler(sampler);
        device().destroyBuffer(vertexBuffer);
        device().destroyBuffer(indexBuffer);
        return target;
    }

    // Takes over the target, which must not be used afterwards. It is destroyed even when reading
    // fails, so that nothing is left behind in the shared device; the caller then gets an empty
    // image, which fails its comparison.
    Image readAndDestroy(const gl::RenderTarget& target)
    {
        auto pixels = device().readPixels(target);
        device().destroyRenderTarget(target);
        EXPECT_TRUE(pixels.hasValue());
        return pixels.hasValue() ? std::move(pixels).value() : Image{};
    }

    // The short way for a test that wants only the pixels. To sample the target or pass it on,
    // call drawInto() and destroy the target yourself.
    Image render(SizeI size, const Color& clear, const std::vector<Draw>& draws, bool swapchain = false)
    {
        return readAndDestroy(drawInto(size, clear, draws, swapchain));
    }

    // Static because they outlive the single tests: the framework makes a new fixture object for
    // each one.
    inline static std::unique_ptr<tovlin::test::EglContext> s_context;
    inline static std::unique_ptr<gl::Device> s_device;
    inline static std::string s_failure;
    // Belongs to one test, so handles do not carry over from one test to another.
    std::unique_ptr<ResourcePools> m_pools = std::make_unique<ResourcePools>();
    tovlin::test::TestLogger m_log;
};

TEST_F(GfxOpenGl, UntexturedQuadsShowVertexColourTimesTintBlendedInOrder)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    // The colours are premultiplied: white times {0, 0.5, 0, 0.5} is green at half opacity, and
    // {0, 0, 128, 128} is blue at half opacity. The last quad overlaps the first two, so a change
    // in the drawing order changes the picture.
    const auto picture = render(kPictureSize, kClear,
                                {
                                    {filter, BlendMode::kBlend, {}, quad(1, 1, 7, 5, {255, 128, 0, 255})},
                                    {filter, BlendMode::kBlend, {}, quad(4, 7, 14, 11, kWhite), {0, 0.5f, 0, 0.5f}},
                                    {filter, BlendMode::kBlend, {}, quad(10, 1, 13, 3, {0, 0, 128, 128})},
                                    {filter, BlendMode::kBlend, {}, quad(5, 3, 9, 9, {255, 0, 0, 255}),
                                     {0.25f, 0.25f, 0.25f, 0.25f}},
                                });
    EXPECT_TRUE(matchesReference(picture, "untextured"));
    // Catches trouble that the device only logs and that leaves the picture unharmed.
    EXPECT_EQ(m_log.count(quarn::debug::kError), 0u);
}

TEST_F(GfxOpenGl, ReplaceWritesTheColourWhereBlendCombinesIt)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    const Color halfRed{0.5f, 0, 0, 0.5f};
    // The same half red is drawn twice, once replacing the background and once letting it show
    // through. The third quad writes transparent black over part of the second and of the
    // background: replacing cuts a hole there, while blending would leave no trace.
    const auto picture = render(kPictureSize, kClear,
                                {
                                    {filter, BlendMode::kReplace, {}, quad(1, 2, 7, 10, kWhite), halfRed},
                                    {filter, BlendMode::kBlend, {}, quad(9, 2, 15, 6, kWhite), halfRed},
                                    {filter, BlendMode::kReplace, {}, quad(11, 4, 13, 8, {0, 0, 0, 0})},
                                });
    EXPECT_TRUE(matchesReference(picture, "replace_blend"));
}

TEST_F(GfxOpenGl, EightBitTextureGivesCoverageOfTheColour)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    // Three rows of four bytes: {255, 0, 0, 128}, {255, 255, 0, 0} and {64, 0, 0, 0}. No row or
    // column mirrors another, so a flip shows, and the middle values show that coverage is more
    // than on or off.
    const std::array<std::uint8_t, 12> coverage{255, 0, 0, 128, 255, 255, 0, 0, 64, 0, 0, 0};
    const auto texture = addTexture({coverage.data(), {4, 3}, PixelFormat::kR8});
    ASSERT_EQ(texture.format, PixelFormat::kR8);
    // Both quads are 4 x 3, one pixel for each texel. The second has a white vertex colour and a
    // tint of one half, so its coverage of 128 ends up near a quarter.
    const auto picture = render(kPictureSize, kClear,
                                {
                                    {filter, BlendMode::kBlend, texture, quad(2, 3, 6, 6, {255, 255, 0, 255})},
                                    {filter, BlendMode::kBlend, texture, quad(9, 7, 13, 10, kWhite),
                                     {0.5f, 0.5f, 0.5f, 0.5f}},
                                });
    EXPECT_TRUE(matchesReference(picture, "tex8"));
}

TEST_F(GfxOpenGl, ThirtyTwoBitTextureIsMultipliedByTheColour)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    // Premultiplied texels: red, green and transparent in the first row; white at half opacity,
    // blue and opaque black in the second.
    const std::array<std::uint8_t, 24> texels{255, 0, 0, 255, 0,   255, 0,   255, 0, 0, 0, 0,
                                              128, 128, 128, 128, 0, 0, 255, 255, 0, 0, 0, 255};
    const auto texture = addTexture({texels.data(), {3, 2}, PixelFormat::kRgba8});
    // The second quad multiplies texel, yellow vertex colour and half tint: red becomes {0.5, 0,
    // 0, 0.5}, and blue loses its colour but keeps an alpha of 0.5, since yellow has no blue.
    const auto picture = render(kPictureSize, kClear,
                                {
                                    {filter, BlendMode::kBlend, texture, quad(2, 2, 5, 4, kWhite)},
                                    {filter, BlendMode::kBlend, texture, quad(8, 6, 11, 8, {255, 255, 0, 255}),
                                     {0.5f, 0.5f, 0.5f, 0.5f}},
                                });
    EXPECT_TRUE(matchesReference(picture, "tex32"));
}

TEST_F(GfxOpenGl, HorizontalBlurOfAColumnGivesTheBinomialProfile)
{
    // A white column at x = 11 in the two top rows of 32 x 4.
    constexpr SizeI size{32, 4};
    Image source(size, PixelFormat::kRgba8);
    // Fills whole RGBA pixels: column 11 of row 1 starts at byte (1 * 32 + 11) * 4 = 172. Rows 2
    // and 3 stay transparent, so a picture upside down or blurred downwards would not match.
    for (int y = 0; y < 2; ++y)
        std::fill_n(source.bytes().begin() + (y * size.width + 11) * 4, 4, std::uint8_t{255});
    const auto texture = addTexture(source.view());
    // The direction {1, 0} spreads pixels along x only.
    const auto blur = addFilter(makeBlurFilterContext({1, 0}));
    const auto picture = render(size, kTransparent, {{blur, BlendMode::kBlend, texture, quad(0, 0, 32, 4, kWhite)}});

    // C(16, 8 + k) / 65502 for |k| <= 6; the outer taps (120 / 65502) round to 0.
    const double coefficients[] = {12870, 11440, 8008, 4368, 1820, 560, 120};
    Image expected(size, PixelFormat::kRgba8);
    for (int y = 0; y < 2; ++y) {
        for (int k = -6; k <= 6; ++k) {
            // The middle gives 255 * 12870 / 65502 = 50.1, so 50, and its neighbours 44.5, so 45.
            // The divisor is the sum of the weights, 12870 + 2 * 26316, so the blur neither
            // brightens nor darkens. Columns 5 to 17 are written, well inside the row.
            const auto value = static_cast<std::uint8_t>(std::lround(255.0 * coefficients[std::abs(k)] / 65502.0));
            std::fill_n(expected.bytes().begin() + (y * size.width + 11 + k) * 4, 4, value);
        }
    }
    EXPECT_TRUE(imagesMatch(picture, expected, "blur"));
}

TEST_F(GfxOpenGl, MutableTextureUpdatesInPlaceAndIsMadeAnewForANewSize)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    // Draws the texture at its own size into a target of that size. Replacing means that the
    // result can be compared with the source bytes, alpha included.
    const auto drawnAlone = [&](TextureHandle handle, SizeI size) {
        const auto texture = m_pools->textureForDraw(handle).value();
        return render(size, kTransparent,
                      {{filter, BlendMode::kReplace, texture, quad(0, 0, size.width, size.height, kWhite)}});
    };
    // Since 37 is odd, the bytes repeat only after 256 steps, so the 16 or 24 bytes of a picture
    // all differ and an exchanged row, pixel or channel shows.
    const auto image = [](SizeI size, std::uint8_t seed) {
        Image pixels(size, PixelFormat::kRgba8);
        for (std::size_t i = 0; i < pixels.bytes().size(); ++i)
            pixels.bytes()[i] = static_cast<std::uint8_t>(seed + 37 * i);
        return pixels;
    };

    const auto first = image({2, 2}, 1);
    const auto handle = m_pools->createTexture(first.view(), true).value();
    m_pools->processQueues(device());
    // The OpenGL name of the texture, kept to tell an update in place from a new texture behind
    // the same handle.
    const auto firstId = m_pools->textureForDraw(handle).value().texture.id;
    EXPECT_TRUE(imagesMatch(drawnAlone(handle, {2, 2}), first, "texture-first"));

    const auto second = image({2, 2}, 100);
    // The update waits in the queue; the texture changes when processQueues() runs.
    ASSERT_TRUE(m_pools->updateTexture(handle, second.view()).hasValue());
    m_pools->processQueues(device());
    EXPECT_EQ(m_pools->textureForDraw(handle).value().texture.id, firstId);
    EXPECT_TRUE(imagesMatch(drawnAlone(handle, {2, 2}), second, "texture-updated"));

    // A row update takes only its rows of the image given.
    const auto source = image({2, 2}, 50);
    ASSERT_TRUE(m_pools->updateTextureRows(handle, source.view(), 1, 1).hasValue());
    m_pools->processQueues(device());
    auto expected = second;
    // Row 1 of a 2 x 2 RGBA picture is bytes 8 to 15. Row 0 must keep the pixels of the update
    // before, although the source image has other values there.
    std::copy_n(source.bytes().begin() + 8, 8, expected.bytes().begin() + 8);
    EXPECT_EQ(m_pools->textureForDraw(handle).value().texture.id, firstId);
    EXPECT_TRUE(imagesMatch(drawnAlone(handle, {2, 2}), expected, "texture-row-updated"));

    // The old storage has no room for another size. The handle stays good and now leads to a 3 x 2
    // texture. Its OpenGL name is not compared, because a deleted name may be given out again.
    const auto wider = image({3, 2}, 200);
    ASSERT_TRUE(m_pools->updateTexture(handle, wider.view()).hasValue());
    m_pools->processQueues(device());
    EXPECT_EQ(m_pools->textureForDraw(handle).value().size, (SizeI{3, 2}));
    EXPECT_TRUE(imagesMatch(drawnAlone(handle, {3, 2}), wider, "texture-wider"));
}

TEST_F(GfxOpenGl, TargetSampledWithTOneAtTheTopShowsUpright)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    const std::vector<Draw> scene{
        {filter, BlendMode::kBlend, {}, quad(1, 1, 7, 5, {255, 128, 0, 255})},
        {filter, BlendMode::kBlend, {}, quad(10, 1, 13, 3, {0, 0, 128, 128})},
    };
    const auto layer = drawInto(kPictureSize, kClear, scene);
    // OpenGL keeps the bottom row of a render target first, so its t = 0 is the bottom of the
    // picture, while an uploaded picture has its top row at t = 0. The quad therefore runs from t
    // = 1 at y = 0 to t = 0 at y = 12.
    Geometry wholeLayer;
    wholeLayer.appendQuad(0, 0, 0, 1, 16, 12, 1, 0, kWhite); // t = 1 at the top edge
    const auto copy = render(kPictureSize, kTransparent,
                             {{filter, BlendMode::kReplace, {layer.colorTexture(), layer.size, PixelFormat::kRgba8},
                               wholeLayer}});
    // The layer is destroyed only here, after the copy has sampled it.
    EXPECT_TRUE(imagesMatch(copy, readAndDestroy(layer), "layer-copy"));
}

TEST_F(GfxOpenGl, ScissorAndViewportCountFromTheTopLeft)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    Draw scissored{filter, BlendMode::kBlend, {}, quad(0, 0, 16, 12, {255, 0, 0, 255})};
    // Position and size, not edges: this covers x 2 to 7 and y 1 to 4. OpenGL counts from the
    // bottom, where the same rectangle starts at 12 - (1 + 3) = 8. The height and the space left
    // below it differ, so a missing flip shows.
    scissored.scissor = RectI{2, 1, 5, 3};
    // The whole frame squeezed into the bottom-right quarter; a full scissor lets it through.
    Draw squeezed{filter, BlendMode::kBlend, {}, quad(0, 0, 16, 12, {0, 255, 0, 255})};
    squeezed.scissor = RectI{0, 0, 16, 12};
    // The quad over the full 16 x 12 frame shrinks into this 8 x 6 area, which proves that the
    // viewport scales and does not just cut.
    squeezed.viewport = RectI{8, 6, 8, 6};

    Image expected(kPictureSize, PixelFormat::kRgba8);
    // The right and bottom edges are left out. Copies four bytes from the red channel on, so it
    // relies on the channels lying next to each other in the order r, g, b, a.
    const auto paint = [&](int left, int top, int right, int bottom, Color32 color) {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                std::copy_n(&color.r, 4, expected.bytes().begin() + (y * kPictureSize.width + x) * 4);
    };
    paint(2, 1, 7, 4, {255, 0, 0, 255});
    paint(8, 6, 16, 12, {0, 255, 0, 255});
    // llvmpipe covers the samples of the scissor's left and bottom edge pixels in part.
    EXPECT_TRUE(imagesMatch(render(kPictureSize, kTransparent, {scissored, squeezed}), expected, "scissor-target",
                            tovlin::test::Edges::kSkip));
    // With one sample a pixel is either inside the scissor or not, so here the edge pixels are
    // compared too.
    EXPECT_TRUE(
        imagesMatch(render(kPictureSize, kTransparent, {scissored, squeezed}, true), expected, "scissor-swapchain"));
}

TEST_F(GfxOpenGl, PipelineWithoutColourWritesStaysSoInTheNextPass)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    PipelineSlot colourless;
    // Starts from the filter's own pipeline description, so that the new pipeline differs from it
    // in nothing but the colour mask.
    colourless.desc() = m_pools->filterForDraw(filter)->getPipeline(1, 0)->desc();
    colourless.desc().colorWriteMask = gl::kColorMaskNone;
    ASSERT_TRUE(colourless.make(device()).hasValue());
    Draw hidden{filter, BlendMode::kBlend, {}, quad(2, 2, 10, 8, {255, 0, 0, 255})};
    // Only the address is stored, so the slot must outlive the render calls.
    hidden.pipeline = &colourless;

    // Beginning a pass opens every write mask for its clears; the same pipeline applied again
    // closes the colour mask again.
    Image cleared(kPictureSize, PixelFormat::kRgba8);
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_TRUE(imagesMatch(render(kPictureSize, kTransparent, {hidden}), cleared, "colourless")) << pass;
    // The slot is not in the pools, so TearDown() would not release it.
    colourless.release(device());
}

TEST_F(GfxOpenGl, StateLeftByOtherOpenGlUsersIsForgottenAtAReset)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    // The same draws as in the untextured test, so both can use its reference picture.
    const std::vector<Draw> scene{
        {filter, BlendMode::kBlend, {}, quad(1, 1, 7, 5, {255, 128, 0, 255})},
        {filter, BlendMode::kBlend, {}, quad(4, 7, 14, 11, kWhite), {0, 0.5f, 0, 0.5f}},
        {filter, BlendMode::kBlend, {}, quad(10, 1, 13, 3, {0, 0, 128, 128})},
        {filter, BlendMode::kBlend, {}, quad(5, 3, 9, 9, {255, 0, 0, 255}), {0.25f, 0.25f, 0.25f, 0.25f}},
    };
    (void)render(kPictureSize, kClear, scene);
    // Another user of the context (the window toolkit) changes what the device remembers.
    glColorMask(GL_FALSE, GL_FALSE, GL_TRUE, GL_FALSE);
    // Each of these would spoil the next picture if the device relied on what it remembers: with
    // both faces culled no triangle is left, program 0 and vertex array 0 give nothing to draw
    // with, and zero blend factors write only zeros.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT_AND_BACK);
    glUseProgram(0);
    glBindVertexArray(0);
    glBlendFuncSeparate(GL_ZERO, GL_ZERO, GL_ZERO, GL_ZERO);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    // The device leaves out OpenGL calls for state that it believes to be set already. After the
    // reset it sets everything again, which is why this call is needed whenever other code has
    // used the context.
    device().resetStateCache();
    EXPECT_TRUE(matchesReference(render(kPictureSize, kClear, scene), "untextured"));
}

TEST_F(GfxOpenGl, AStencilBroughtIntoAPassIsClearedOverTheWholeTargetWhateverTheScissor)
{
    // A pass draws on the colour alone until a pipeline tests or writes the stencil; the stencil
    // then starts cleared everywhere, also where an earlier pass on the target left it set.
    const auto filter = addFilter(makeDefaultFilterContext());
    gl::Program clipProgram;
    ASSERT_TRUE(detail::remakeProgram(device(), clipProgram, detail::kClipShader).hasValue());
    PipelineSlot setStencil;
    setStencil.desc().program = clipProgram;
    // One attribute of two floats at the start of each vertex. The stride is that of a whole
    // Vertex, so this pipeline can read the filter's vertex buffer and skip colour and texture
    // coordinates.
    setStencil.desc().layout = {{{{0, gl::VertexFormat::kFloat2, 0}}}, 1, sizeof(Vertex)};
    // Passes everywhere and replaces the stencil with the reference 1, so the pipeline marks
    // whatever it covers. With the colour mask closed it leaves no other trace.
    setStencil.desc().stencil = {true, gl::CompareFunc::kAlways, gl::StencilOp::kKeep, gl::StencilOp::kKeep,
                                 gl::StencilOp::kReplace, 0xFF, 0xFF, 1};
    setStencil.desc().colorWriteMask = gl::kColorMaskNone;
    ASSERT_TRUE(setStencil.make(device()).hasValue());
    // The filter's pipeline draws only where the stencil is 0, so marked pixels become holes in
    // the red.
    const auto* red = m_pools->filterForDraw(filter)->getPipeline(1, 0);

    const auto whole = quad(0, 0, 16, 12, {255, 0, 0, 255});
    const auto bytes = [](const auto& values) {
        return std::span(reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(values[0]));
    };
    const auto vertices = device().makeBuffer(gl::BufferType::kVertex, 4096, gl::Usage::kStream, {}).value();
    const auto indices = device().makeBuffer(gl::BufferType::kIndex, 4096, gl::Usage::kStream, {}).value();
    ASSERT_TRUE(device().updateBuffer(vertices, bytes(whole.vertices)).hasValue());
    ASSERT_TRUE(device().updateBuffer(indices, bytes(whole.indices)).hasValue());
    const Mat4 projection = frameProjection(kPictureSize);
    // Draws the full quad with either pipeline. The clip shader takes the projection as its only
    // uniform, while the filter sets its own uniforms, so the two are told apart by address.
    const auto drawWhole = [&](const PipelineSlot& pipeline) {
        device().applyPipeline(pipeline.pipeline());
        device().applyBindings({vertices, 0, indices, 0, {}, {}});
        if (&pipeline == &setStencil)
            device().applyUniforms(gl::ShaderStage::kVertex, projection.elements);
        else
            m_pools->filterForDraw(filter)->apply(device(), projection, kOpaque, {}, 1.0f);
        device().draw(0, static_cast<std::uint32_t>(whole.indices.size()));
    };

    const auto target = device().makeRenderTarget(kPictureSize, 2).value();
    gl::PassAction action;
    action.color.clearValue = kTransparent;
    device().beginPass(target, action);
    drawWhole(setStencil); // the stencil is 1 everywhere
    device().endPass();

    // The second pass uses the same target, whose stencil is still 1 everywhere from the first.
    device().beginPass(target, action);
    // Set before the first draw that uses the stencil, and so in force when the stencil is
    // cleared. If the clear kept to the scissor, the old 1s outside it would remain and the red
    // would appear nowhere.
    device().applyScissor({2, 3, 5, 4});
    drawWhole(setStencil);
    // Opens the scissor again, so that only the stencil decides where red appears.
    device().applyScissor({0, 0, 16, 12});
    drawWhole(*red);
    device().endPass();
    // llvmpipe covers the samples of a scissor's left and bottom edge pixels in part.
    EXPECT_TRUE(imagesMatch(readAndDestroy(target),
                            tovlin::test::paintedImage(kPictureSize, {255, 0, 0, 255}, {{{2, 3, 5, 4}, {0, 0, 0, 0}}}),
                            "stencil-attached", tovlin::test::Edges::kSkip));
    // OpenGL holds an error until it is read, so one check at the end covers the calls above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // These objects were made directly on the device and not through the pools, so the test has to
    // free them.
    setStencil.release(device());
    device().destroyProgram(clipProgram);
    device().destroyBuffer(vertices);
    device().destroyBuffer(indices);
}

TEST_F(GfxOpenGl, AResolvedTargetIsCopiedOnlyIntoASwapchainOfItsSizeWithOneSample)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    const auto target = drawInto(kPictureSize, kClear, {{filter, BlendMode::kBlend, {}, quad(1, 1, 7, 5, kWhite)}});
    const auto expected = device().readPixels(target).value();

    tovlin::test::Framebuffer same(kPictureSize);
    ASSERT_TRUE(device().copyToSwapchain(target, same.swapchain()));
    // Tolerance 0, edges included: a copy must not change a single bit.
    EXPECT_TRUE(imagesMatch(same.read(), expected, "copy-same-size", tovlin::test::Edges::kCompare, 0));

    tovlin::test::Framebuffer larger({32, 24});
    // 32 x 24 is exactly twice the target, yet the copy is refused and not stretched. The return
    // value tells the caller to bring the picture over in another way.
    EXPECT_FALSE(device().copyToSwapchain(target, larger.swapchain()));

    // A window's framebuffer may be multisampled: a blit cannot write it.
    GLuint renderbuffer = 0;
    GLuint framebuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    // Same size and colour format as the target, so the four samples are the only reason to
    // refuse.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, kPictureSize.width, kPictureSize.height);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_FALSE(device().copyToSwapchain(target, {kPictureSize.width, kPictureSize.height, framebuffer}));
    // A refusal must not leave an OpenGL error behind for later code to stumble over.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    device().destroyRenderTarget(target);
}

TEST_F(GfxOpenGl, ATargetIsResolvedStraightIntoASwapchainOfItsSizeWithOneSampleOfEightBits)
{
    const auto filter = addFilter(makeDefaultFilterContext());
    // Slanted edges: the samples of the pixels they cross differ.
    Geometry slanted;
    // The corners have different colours, so the inside is a gradient, and the edges run across
    // pixels. Both make averaging and rounding count, which a quad on whole pixels would not.
    slanted.vertices = {{1.0f, 1.0f, kWhite, 0.0f, 0.0f},
                        {15.0f, 3.5f, {255, 64, 0, 255}, 0.0f, 0.0f},
                        {4.5f, 11.0f, {0, 96, 192, 192}, 0.0f, 0.0f}};
    slanted.indices = {0, 1, 2};
    const auto target = drawInto(kPictureSize, kClear, {{filter, BlendMode::kBlend, {}, slanted}});
    const auto resolved = device().readPixels(target).value();

    tovlin::test::Framebuffer same(kPictureSize);
    // Here the samples themselves are resolved into the swapchain. The result must equal, bit for
    // bit, what the target's own resolve gave, so that it makes no visible difference which way a
    // frame takes.
    ASSERT_TRUE(device().resolveToSwapchain(target, same.swapchain()));
    EXPECT_TRUE(imagesMatch(same.read(), resolved, "resolve-same-size", tovlin::test::Edges::kCompare, 0));

    tovlin::test::Framebuffer larger({32, 24});
    EXPECT_FALSE(device().resolveToSwapchain(target, larger.swapchain()));

    // A multisampled framebuffer, and one whose channels are not 8 bits, would round differently.
    const auto framebufferOf = [](GLenum format, int samples, GLuint& renderbuffer) {
        GLuint framebuffer = 0;
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, kPictureSize.width, kPictureSize.height);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        return framebuffer;
    };
    // Each case breaks one condition: the first has the right format but four samples; the other
    // two have a single sample (0 asks for that) but channels that are not all 8 bits wide.
    for (const auto& [format, samples] : {std::pair<GLenum, int>{GL_RGBA8, 4}, {GL_RGBA16F, 0}, {GL_RGB10_A2, 0}}) {
        GLuint renderbuffer = 0;
        const GLuint framebuffer = framebufferOf(format, samples, renderbuffer);
        EXPECT_FALSE(device().resolveToSwapchain(target, {kPictureSize.width, kPictureSize.height, framebuffer}))
            << "format 0x" << std::hex << format;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &renderbuffer);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A pass ended unresolved leaves the resolve texture as it was until the target is resolved;
    // the swapchain gets the new pixels at once.
    gl::PassAction action;
    action.color.clearValue = kTransparent;
    // Clears the samples and draws nothing. The target now holds two pictures: transparent
    // samples, and the older triangle in its resolve texture.
    device().beginPass(target, action);
    device().endPassUnresolved();
    EXPECT_TRUE(imagesMatch(device().readPixels(target).value(), resolved, "unresolved-keeps-older-pixels",
                            tovlin::test::Edges::kCompare, 0));
    const auto cleared = tovlin::test::paintedImage(kPictureSize, {0, 0, 0, 0}, {});
    // Takes the samples, not the resolve texture, so the swapchain shows the cleared picture
    // although the target has not been resolved since.
    ASSERT_TRUE(device().resolveToSwapchain(target, same.swapchain()));
    EXPECT_TRUE(imagesMatch(same.read(), cleared, "resolve-unresolved", tovlin::test::Edges::kCompare, 0));
    // Brings the resolve texture up to date. Whoever samples or reads a target after an unresolved
    // pass needs this call first.
    device().resolve(target);
    EXPECT_TRUE(imagesMatch(readAndDestroy(target), cleared, "resolved-later", tovlin::test::Edges::kCompare, 0));
}

// A draw can do without the depth and stencil buffer if its tests would pass everywhere on freshly
// cleared values and it writes neither depth nor stencil. This is decided from the pipeline state
// and the clear value alone, so no context is needed.
TEST(GfxPipelineDepthStencil, OnlyDrawsThatDependOnDepthOrStencilNeedTheBuffer)
{
    using gl::CompareFunc;
    using gl::StencilOp;
    const gl::StencilState off{};
    // The base case: equal to 0 and keeping the stencil. On a stencil cleared to 0 it passes
    // everywhere and changes nothing.
    const gl::StencilState clipped{true, CompareFunc::kEqual, StencilOp::kKeep, StencilOp::kKeep, StencilOp::kKeep,
                                   0xFF, 0xFF, 0};
    // Changes a copy of the base case, so each row shows just the fields in which it differs.
    const auto with = [&](auto change) {
        gl::StencilState stencil = clipped;
        change(stencil);
        return stencil;
    };
    struct Case {
        const char* name;
        gl::DepthState depth;
        gl::StencilState stencil;
        std::uint8_t clearValue;
        bool needs;
    };
    // With read mask 1 the reference 2 becomes 2 & 1 = 0, equal to the cleared 0. The reference
    // stands on the left of a comparison, so 3 >= 0 passes. A closed write mask makes even an
    // inverting operation harmless. A test that fails everywhere needs the buffer as well, since
    // leaving it out would let the draw through.
    const Case cases[] = {
        {"no tests", {}, off, 0, false},
        {"equal to the cleared stencil", {}, clipped, 0, false},
        {"equal to another clear value", {}, clipped, 1, true},
        {"reference masked to the clear value", {}, with([](auto& s) { s.reference = 2; s.readMask = 1; }), 0, false},
        {"not equal", {}, with([](auto& s) { s.compare = CompareFunc::kNotEqual; }), 0, true},
        {"greater or equal", {}, with([](auto& s) { s.compare = CompareFunc::kGreaterEqual; s.reference = 3; }), 0,
         false},
        {"never", {}, with([](auto& s) { s.compare = CompareFunc::kNever; }), 0, true},
        {"writes on pass", {}, with([](auto& s) { s.passOp = StencilOp::kReplace; }), 0, true},
        {"writes on fail", {}, with([](auto& s) { s.failOp = StencilOp::kZero; }), 0, true},
        {"write mask closed", {}, with([](auto& s) { s.passOp = StencilOp::kInvert; s.writeMask = 0; }), 0, false},
        {"depth test", {CompareFunc::kLess, false}, off, 0, true},
        {"depth writes", {CompareFunc::kAlways, true}, off, 0, true},
    };
    for (const auto& [name, depth, stencil, clearValue, needs] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(gl::needsDepthStencil(depth, stencil, clearValue), needs);
    }
}

TEST_F(GfxOpenGl, NoDeviceWithoutACurrentContext)
{
    std::optional<Error> failure;
    // A context is current for one thread only, so a new thread has none while the suite's context
    // stays where it is. The error is copied out and checked after join(), which also makes
    // reading it from this thread correct.
    std::thread([&] {
        auto made = gl::makeOpenGlDevice();
        if (!made)
            failure = made.error();
    }).join();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, errors::kGraphicsContextNotInitialized);
}

// Every shader is GLSL 4.10, so a context below OpenGL 4.1 is refused and the render context
// reports why. Mesa's version override makes a 3.3 core context; it is read once per process, so
// the context is made in a process of its own that prints the outcome.
TEST(GfxOpenGlVersion, AContextBelowFourOneIsRefusedNamingWhatIsNeededAndWhatItHas)
{
    // In this style the test program is started afresh for the child process instead of only being
    // forked, so Mesa reads the variable set there even if this process has already used Mesa.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only if the child ends with code 0 and its standard error output matches the pattern.
    // The pattern asks for both versions, the needed one and the one the system offers.
    EXPECT_EXIT(
        {
            ::setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
            std::string failure;
            const auto egl = tovlin::test::EglContext::open(failure, 3, 3);
            if (!egl) {
                // Code 2 marks a missing context and code 1 a context that was wrongly accepted.
                // Either one fails the test, and the printed text tells which it was.
                std::fprintf(stderr, "no context: %s\n", failure.c_str());
                std::_Exit(2);
            }
            auto context = GpuRenderContext::create(gl::makeOpenGlDevice);
            const auto initialized = context->initialize();
            std::fprintf(stderr, "%s\n",
                         initialized ? "initialized" : std::string(initialized.error().message()).c_str());
            std::_Exit(initialized || context->isInitialized() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "OpenGL 4\\.1 core or newer is needed; this system offers OpenGL 3\\.3 \\(Core Profile\\) Mesa");
}

} // namespace
} // namespace quarn::gfx
