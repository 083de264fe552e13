// Text drawn by the render context on an EGL surfaceless context: the pixels are the atlas's
// coverage at the glyph quads, at pixel ratios 1 and 2, and they survive a growth of the atlas.

#include "gfx/FontAtlas.h"
#include "gfx/GlyphIterator.h"
#include "gfx/support/GlRenderTest.h"
#include "gfx/support/PixelCompare.h"
#include "gfx/support/TestFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quarn::gfx {
namespace {

using tovlin::test::imagesMatch;

constexpr SizeI kFrame{64, 24};
constexpr Vec2 kOrigin{3.0f, 18.0f};
constexpr float kFontSize = 14.0f;
constexpr std::string_view kText = "Hg@AV";

/** What white text drawn over opaque black shows: each glyph quad's coverage from the atlas,
    blended over what lies under it, in the order of the glyphs. */
Image expectedText(FontAtlas& atlas, SizeI frame, Vec2 origin, std::string_view text)
{
    const ImageView coverage = atlas.atlasPixels();
    std::vector<float> value(static_cast<std::size_t>(frame.width * frame.height), 0.0f);
    GlyphIterator glyphs(atlas, origin.x, origin.y, text.data(), text.data() + text.size());
    while (glyphs.next()) {
        const GlyphQuad& q = glyphs.quad();
        const int atlasX = static_cast<int>(std::lround(q.s0 * static_cast<float>(coverage.size.width)));
        const int atlasY = static_cast<int>(std::lround(q.t0 * static_cast<float>(coverage.size.height)));
        for (int y = static_cast<int>(q.y0); y < static_cast<int>(q.y1); ++y) {
            for (int x = static_cast<int>(q.x0); x < static_cast<int>(q.x1); ++x) {
                if (x < 0 || y < 0 || x >= frame.width || y >= frame.height)
                    continue;
                const std::size_t texel = static_cast<std::size_t>((atlasY + y - static_cast<int>(q.y0)) *
                                                                       coverage.size.width +
                                                                   atlasX + x - static_cast<int>(q.x0));
                const float source = coverage.data[texel] / 255.0f;
                float& pixel = value[static_cast<std::size_t>(y * frame.width + x)];
                pixel = source + pixel * (1.0f - source);
            }
        }
    }
    Image image(frame, PixelFormat::kRgba8);
    auto bytes = image.bytes();
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto level = static_cast<std::uint8_t>(std::lround(value[i] * 255.0f));
        bytes[4 * i] = bytes[4 * i + 1] = bytes[4 * i + 2] = level;
        bytes[4 * i + 3] = 255;
    }
    return image;
}

class GfxTextPixels : public tovlin::test::GlRenderTest {
protected:
    void SetUp() override
    {
        GlRenderTest::SetUp();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_FALSE(tovlin::test::dejaVuSans().empty()) << "DejaVu Sans is missing: run scripts/setup";
        ASSERT_TRUE(context().addFont({"default", tovlin::test::dejaVuSans()}).hasValue());
    }

    void begin(float ratio)
    {
        context().setClearColor({0, 0, 0, 1});
        context().beginFrame(kFrame, ratio);
        context().setFontSize(kFontSize);
    }

    /** The expected picture of kText at the origin, laid out as `drawText` lays it out. */
    Image expected(float ratio)
    {
        FontAtlas& atlas = *context().getFontAtlas(0);
        atlas.setSize(kFontSize * ratio);
        atlas.setAlign(0, 2);
        return expectedText(atlas, {static_cast<int>(kFrame.width * ratio), static_cast<int>(kFrame.height * ratio)},
                            {kOrigin.x * ratio, kOrigin.y * ratio}, kText);
    }
};

TEST_F(GfxTextPixels, DrawnTextIsTheAtlasCoverageAtTheGlyphQuads)
{
    for (const float ratio : {1.0f, 2.0f}) {
        SCOPED_TRACE(ratio);
        begin(ratio);
        EXPECT_GT(context().drawText(kOrigin, kText), kOrigin.x + 20.0f);
        const SizeI device{static_cast<int>(kFrame.width * ratio), static_cast<int>(kFrame.height * ratio)};
        const Image drawn = endAndRender(device);
        const Image wanted = expected(ratio);
        EXPECT_TRUE(imagesMatch(drawn, wanted, ratio == 1.0f ? "text-ratio-1" : "text-ratio-2"));
        // Not a blank picture that matches a blank expectation.
        EXPECT_GT(std::count_if(wanted.bytes().begin(), wanted.bytes().end(), [](std::uint8_t b) { return b > 128; }),
                  40 * ratio * ratio);
    }
}

TEST_F(GfxTextPixels, TextKeepsItsPixelsWhenTheAtlasGrows)
{
    begin(1.0f);
    (void)context().drawText(kOrigin, kText);
    const Image before = endAndRender(kFrame);
    EXPECT_TRUE(imagesMatch(before, expected(1.0f), "text-before-growth"));
    const TextureHandle small = context().getFontAtlas(0)->texture();

    // Many new glyphs, drawn above the frame, grow the atlas; then the same text again.
    begin(1.0f);
    context().setFontSize(40.0f);
    std::string many;
    for (char c = '!'; c <= '~'; ++c)
        many += c;
    (void)context().drawText({0, -200}, many);
    ASSERT_NE(context().getFontAtlas(0)->texture(), small);
    context().setFontSize(kFontSize);
    (void)context().drawText(kOrigin, kText);
    EXPECT_TRUE(imagesMatch(endAndRender(kFrame), before, "text-after-growth"));

    begin(1.0f);
    (void)context().drawText(kOrigin, kText);
    EXPECT_TRUE(imagesMatch(endAndRender(kFrame), before, "text-frame-after-growth"));
}

} // namespace
} // namespace quarn::gfx
