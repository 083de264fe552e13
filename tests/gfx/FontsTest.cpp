// Fonts of the render context: the font table, drawing and measuring text, device-pixel layout,
// and the atlas texture through growth, starting over and failure. Against a device without a
// GPU; the pixels are checked on OpenGL in gl/TextPixelTest.cpp.

#include "gfx/Errors.h"
#include "gfx/FontAtlas.h"
#include "gfx/GpuRenderContext.h"
#include "gfx/support/StubDevice.h"
#include "gfx/support/TestFont.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarn::gfx {
namespace {

using tovlin::test::dejaVuSans;
using tovlin::test::StubDevice;

constexpr SizeI kFrame{400, 300};

/** Every code point from U+0021 to `last`, as UTF-8: enough distinct glyphs to fill atlases. */
std::string manyGlyphs(char32_t last)
{
    std::string text;
    for (char32_t c = U'!'; c <= last; ++c) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // The two-byte form: the upper bits go into the lead byte, the low six into the
            // second, so U+00E9 becomes 0xC3 0xA9. It holds up to U+07FF, which `last` must not
            // exceed.
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

/** Where the matrix puts a point (x and y of the product). */
Vec2 project(const Mat4& matrix, Vec2 point)
{
    // The matrix is stored by columns, with the translation at 12 and 13. There is no division by
    // w, so this suits affine matrices only.
    return {matrix[0] * point.x + matrix[4] * point.y + matrix[12], matrix[1] * point.x + matrix[5] * point.y + matrix[13]};
}

// Owns the contexts a test makes and shuts them down afterwards, so a test may return early from a
// failed ASSERT or end inside an open frame.
class GfxFonts : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dejaVuSans().empty()) << "DejaVu Sans is missing: run scripts/setup"; }

    void TearDown() override
    {
        for (auto& context : m_contexts)
            context->shutdown();
    }

    /** A context whose device refuses textures above the size; initialised, so the context
        knows that size. */
    GpuRenderContext& makeContext(int maxTextureSize = 4096)
    {
        auto context = GpuRenderContext::create([maxTextureSize]() -> Result<std::unique_ptr<gl::Device>> {
            auto device = std::make_unique<StubDevice>();
            device->maxTextureSize = maxTextureSize;
            return std::unique_ptr<gl::Device>(std::move(device));
        });
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function must
        // return a reference.
        EXPECT_TRUE(context->initialize().hasValue());
        m_contexts.push_back(std::move(context));
        // The reference survives later calls: a growing vector moves its unique_ptrs, not the
        // contexts they own.
        return *m_contexts.back();
    }

    // Returns the font's index, or 0 after reporting a failure. As 0 selects the default font, a
    // test that goes on then works with that one.
    static FontIndex addDejaVu(GpuRenderContext& context, std::string name = "default")
    {
        auto font = context.addFont({std::move(name), dejaVuSans()});
        EXPECT_TRUE(font.hasValue()) << font.error().message();
        return font.hasValue() ? font.value() : 0;
    }

    /** The textures of the draw commands recorded so far, in order. */
    static std::vector<TextureHandle> drawnTextures(const GpuRenderContext& context)
    {
        std::vector<TextureHandle> textures;
        for (const auto& command : context.recordedCommands()) {
            if (const auto* draw = std::get_if<DrawCommand>(&command))
                textures.push_back(draw->texture);
        }
        return textures;
    }

    std::vector<std::unique_ptr<GpuRenderContext>> m_contexts;
};

TEST_F(GfxFonts, TheFirstFontIsTheDefaultAndIndicesAreNeverReused)
{
    auto& context = makeContext();
    const std::string notAFont = "these bytes are not a TrueType font";
    const auto notAFontBytes = std::span(reinterpret_cast<const std::uint8_t*>(notAFont.data()), notAFont.size());
    // A refused font uses up no index: the next one still gets 1.
    EXPECT_EQ(context.addFont({"broken", notAFontBytes}).error(), errors::kFailedToCreateFont);

    EXPECT_EQ(addDejaVu(context, "default"), 1u);
    EXPECT_EQ(addDejaVu(context, "second"), 2u);
    EXPECT_EQ(context.findFont("second").value(), 2u);
    EXPECT_EQ(context.findFont("Second").error(), errors::kFontNotFound);
    EXPECT_EQ(context.findFont("secon").error(), errors::kFontNotFound);
    EXPECT_EQ(context.findFont("broken").error(), errors::kFontNotFound);

    context.beginFrame(kFrame, 1.0f);
    // Index 0 stands for the default font, here font 1, as the texture drawn with shows.
    context.setFont(0);
    EXPECT_GT(context.drawText({10, 20}, "Default"), 10.0f);
    EXPECT_EQ(drawnTextures(context), std::vector<TextureHandle>{context.getFontAtlas(1)->texture()});
    context.endFrame();

    // With the default cleared, the next font added takes its place, so 0 then leads to font 3.
    context.setDefaultFont(0);
    EXPECT_EQ(addDejaVu(context, "third"), 3u);
    EXPECT_EQ(context.getFontAtlas(0), context.getFontAtlas(3));

    context.removeFont(3);
    // Index 0, an unknown index and one already removed are harmless to the other fonts: font 2
    // still draws below.
    context.removeFont(0);
    context.removeFont(99);
    context.removeFont(3);
    EXPECT_EQ(context.findFont("third").error(), errors::kFontNotFound);
    EXPECT_EQ(context.getFontAtlas(3), nullptr);
    context.beginFrame(kFrame, 1.0f);
    // The default font is gone, so the draw returns 0, not even the starting x of 10, and records
    // nothing.
    EXPECT_EQ(context.drawText({10, 20}, "Gone"), 0.0f);
    EXPECT_EQ(context.measureText("Gone"), RectF{});
    EXPECT_EQ(context.getLineHeight(), 0.0f);
    EXPECT_TRUE(context.recordedCommands().empty());
    context.setFont(2);
    EXPECT_GT(context.drawText({10, 20}, "Second"), 10.0f);
    context.endFrame();
    // The default stays the removed font's index.
    EXPECT_EQ(addDejaVu(context, "fourth"), 4u);
    // Removing the default differs from clearing it: the new font gets index 4 and does not take
    // over.
    EXPECT_EQ(context.getFontAtlas(0), nullptr);
}

TEST_F(GfxFonts, TextIsDrawnOnlyInAFrameWithAFontAndSomeScissor)
{
    auto& context = makeContext();
    addDejaVu(context);
    // Each refusal is lifted before the next, so one condition at a time blocks the draw: no
    // frame, a scissor of zero width, an unknown font.
    EXPECT_EQ(context.drawText({0, 20}, "abc"), 0.0f);
    context.beginFrame(kFrame, 1.0f);
    context.setScissor({0, 0, 0, 10});
    EXPECT_EQ(context.drawText({0, 20}, "abc"), 0.0f);
    context.disableScissor();
    context.setFont(7);
    EXPECT_EQ(context.drawText({0, 20}, "abc"), 0.0f);
    EXPECT_EQ(drawnTextures(context), std::vector<TextureHandle>{});
    context.setFont(1);
    EXPECT_GT(context.drawText({0, 20}, "abc"), 0.0f);
    EXPECT_EQ(drawnTextures(context).size(), 1u);
}

TEST_F(GfxFonts, MeasuringGivesTheAdvanceAndTheLineHeight)
{
    auto& context = makeContext();
    addDejaVu(context);
    context.setFontSize(15.0f);
    const FontMetrics metrics = context.getFontMetrics();
    // The font size spans ascender to descender, which is not the line height.
    EXPECT_NEAR(metrics.ascender - metrics.descender, 15.0f, 1e-4f);
    // Empty text has no width but keeps the height of a line.
    EXPECT_EQ(context.measureText(""), (RectF{0, 0, 0, metrics.lineHeight}));
    const RectF hello = context.measureText("Hello");
    EXPECT_EQ(hello.left, 0.0f);
    EXPECT_EQ(hello.top, 0.0f);
    EXPECT_EQ(hello.bottom, metrics.lineHeight);

    context.beginFrame(kFrame, 1.0f);
    context.setFontSize(15.0f);
    // drawText returns the pen's x after the last glyph: the starting x plus the measured width.
    EXPECT_EQ(context.drawText({30, 40}, "Hello"), 30.0f + hello.right);
    // Measuring leaves the atlas aligned left and top; the next draw aligns from the state again.
    context.setTextAlign(1, 0);
    (void)context.measureText("Hello");
    // Alignment 1 centres the text on x = 30, so the pen ends half a width to the right of it;
    // alignment 2, below, makes the text end at 30.
    EXPECT_EQ(context.drawText({30, 40}, "Hello"), 30.0f + hello.right / 2);
    context.setTextAlign(2, 9);
    EXPECT_EQ(context.drawText({30, 40}, "Hello"), 30.0f);
}

TEST_F(GfxFonts, AtRatioTwoGlyphsAreLaidOutAtTwiceTheSizeAndReportedInLogicalPixels)
{
    auto& doubled = makeContext();
    auto& single = makeContext();
    addDejaVu(doubled);
    addDejaVu(single);
    // Both frames cover 800 x 600 device pixels. Size 12 at (10, 20) in the first therefore
    // matches size 24 at (20, 40) in the second.
    doubled.beginFrame(kFrame, 2.0f);
    single.beginFrame({800, 600}, 1.0f);
    doubled.setFontSize(12.0f);
    single.setFontSize(24.0f);
    const float doubledPen = doubled.drawText({10, 20}, "Hg");
    const float singlePen = single.drawText({20, 40}, "Hg");
    EXPECT_EQ(doubledPen * 2.0f, singlePen);

    // Glyphs cached at 24 pixels in both: the same bitmaps in the same places.
    const ImageView a = doubled.getFontAtlas(0)->atlasPixels();
    const ImageView b = single.getFontAtlas(0)->atlasPixels();
    // The sizes have to match first, since std::equal reads as many bytes from b as a holds.
    ASSERT_EQ(a.size, b.size);
    EXPECT_TRUE(std::equal(a.data, a.data + a.byteSize(), b.data));

    const FontMetrics half = doubled.getFontMetrics();
    const FontMetrics full = single.getFontMetrics();
    EXPECT_EQ(half.ascender * 2.0f, full.ascender);
    EXPECT_EQ(half.lineHeight * 2.0f, full.lineHeight);
    EXPECT_EQ(doubled.measureText("Hg").right * 2.0f, single.measureText("Hg").right);

    // Device pixels go through the transform at 1 / ratio: a device point lands where its logical
    // point does.
    doubled.translate({5, 0});
    // Without a new draw, the next line would pick up the "Hg" command, which was recorded before
    // the translation.
    ASSERT_TRUE(doubled.drawText({10, 20}, "H") > 0.0f);
    const auto& draw = std::get<DrawCommand>(doubled.recordedCommands().back());
    // At ratio 2 the device point (30, 40) is the logical point (15, 20), and the translation by 5
    // takes it to (20, 20).
    const Vec2 device = project(draw.mvp, {30, 40});
    const Vec2 logical = project(frameProjection(kFrame), {20, 20});
    EXPECT_NEAR(device.x, logical.x, 1e-5f);
    EXPECT_NEAR(device.y, logical.y, 1e-5f);
}

TEST_F(GfxFonts, AGrowingAtlasGetsANewTextureOfTheNextSize)
{
    auto& context = makeContext();
    addDejaVu(context);
    // The atlas object stays the same through each growth; only the texture it reports changes.
    const FontAtlas& atlas = *context.getFontAtlas(0);
    std::vector<TextureHandle> textures{atlas.texture()};
    std::vector<SizeI> sizes{context.getTextureSize(textures[0])};
    EXPECT_EQ(context.getTextureFormat(textures[0]), PixelFormat::kR8);
    context.beginFrame(kFrame, 1.0f);
    context.setFontSize(40.0f);
    const std::string text = manyGlyphs(0x17F);
    // Glyphs are drawn singly so the texture can be checked after each; a whole string could pass
    // through several sizes unseen. The loop ends at the fourth size.
    for (std::size_t i = 0; i < text.size() && sizes.size() < 4; ++i) {
        // One code point at a time (two bytes above U+007F).
        const std::size_t length = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 2;
        (void)context.drawText({0, 100}, std::string_view(text).substr(i, length));
        // Skips the second byte of a two-byte code point; the loop's own ++i skips the first.
        i += length - 1;
        if (atlas.texture() != textures.back()) {
            textures.push_back(atlas.texture());
            sizes.push_back(context.getTextureSize(atlas.texture()));
        }
    }
    // The sides double in turn, width first, so each step doubles the area.
    EXPECT_EQ(sizes, (std::vector<SizeI>{{128, 128}, {256, 128}, {256, 256}, {512, 256}}));
    // Glyphs recorded before a growth keep the texture they were drawn with (uploaded then,
    // released after this frame).
    const auto drawn = drawnTextures(context);
    // Compared as sets, as many glyphs share a texture. The loop stops once the fourth texture
    // appears, so equality also shows that the glyph which forced that growth was recorded with
    // the new texture.
    EXPECT_EQ(std::set<TextureHandle>(drawn.begin(), drawn.end()),
              std::set<TextureHandle>(textures.begin(), textures.end()));
    context.endFrame();
    EXPECT_GE(context.getFrameStats().texturesToUpload, 4u);
}

TEST_F(GfxFonts, AFullAtlasAtTheLargestSizeKeepsTheLayoutAndStartsOverAtTheNextFrame)
{
    // The atlas can grow to 256 x 256 and no further, which is too small for the glyphs up to
    // U+024F at 40 pixels.
    auto& context = makeContext(256);
    addDejaVu(context);
    FontAtlas& atlas = *context.getFontAtlas(0);
    const std::string text = manyGlyphs(0x24F);
    context.setFontSize(40.0f);
    // Measured from x = 0, where the draw below starts, so the two results compare directly.
    const float measured = context.measureText(text).right;

    context.beginFrame(kFrame, 1.0f);
    context.setFontSize(40.0f);
    EXPECT_EQ(context.drawText({0, 100}, text), measured) << "glyphs without room keep their places";
    EXPECT_EQ(atlas.atlasPixels().size, SizeI(256, 256));
    const TextureHandle full = atlas.texture();
    context.endFrame();
    // The atlas is captured by reference, so each call sees its current pixels. At one byte a
    // pixel, 65532 of the 256 * 256 = 65536 bytes must be 0.
    const auto isEmptyButTheWhiteSquare = [&atlas] {
        const ImageView pixels = atlas.atlasPixels();
        return std::count(pixels.data, pixels.data + pixels.byteSize(), 0) == pixels.byteSize() - 4;
    };
    // Ending the frame does not clear the atlas; the next beginFrame does. This also shows that
    // the check can fail.
    EXPECT_FALSE(isEmptyButTheWhiteSquare());

    context.beginFrame(kFrame, 1.0f);
    // Starting over brings a new texture handle of the same size.
    EXPECT_NE(atlas.texture(), full);
    EXPECT_EQ(context.getTextureSize(atlas.texture()), SizeI(256, 256));
    EXPECT_TRUE(isEmptyButTheWhiteSquare());
    context.setFontSize(40.0f);
    EXPECT_GT(context.drawText({0, 100}, "A"), 0.0f);
    EXPECT_EQ(drawnTextures(context), std::vector<TextureHandle>{atlas.texture()});
}

TEST_F(GfxFonts, WithoutAnAtlasTextureNoGlyphIsDrawn)
{
    auto& context = makeContext();
    // The font comes first, so that its atlas has a texture before the slots run out.
    addDejaVu(context);
    // Every other texture slot taken: the atlas's growth finds none for its new texture.
    while (context.createTexture({nullptr, {1, 1}, PixelFormat::kR8}, true).hasValue()) {
    }
    context.beginFrame(kFrame, 1.0f);
    context.setFontSize(40.0f);
    const float pen = context.drawText({0, 100}, manyGlyphs(U'~'));
    // The advances of all 94 glyphs count, whether or not a glyph found room.
    EXPECT_GT(pen, 1000.0f);
    // The failed growth leaves the atlas without a texture, which handle 0 stands for.
    EXPECT_EQ(context.getFontAtlas(0)->texture(), 0u);
    const auto textures = drawnTextures(context);
    // Glyphs that fitted before the growth were recorded with the first texture, and those draws
    // stay.
    EXPECT_FALSE(textures.empty());
    EXPECT_EQ(std::count(textures.begin(), textures.end(), 0u), 0) << "no glyph is drawn untextured";
    const std::size_t before = textures.size();
    EXPECT_GT(context.drawText({0, 200}, "Still measured"), 0.0f);
    // From now on text still moves the pen but adds no command.
    EXPECT_EQ(drawnTextures(context).size(), before);
    context.endFrame();
}

} // namespace
} // namespace quarn::gfx
