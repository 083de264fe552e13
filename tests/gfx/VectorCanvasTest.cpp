// SVG documents (parsing, intrinsic sizes, rasterising in premultiplied RGBA, nothing loaded from
// outside) and the vector canvas (when it rasterises, at what size, which pixels it uploads and
// what it draws), against a render context that keeps textures as images.

#include "gfx/SvgDocument.h"
#include "gfx/VectorCanvas.h"
#include "gfx/support/FakeRenderContext.h"
#include "util/text/Base64.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quarn::gfx {
namespace {

using tovlin::test::FakeRenderContext;

// Pixels here are premultiplied. Opaque and fully transparent colours look the same as with
// straight alpha, but blue at half opacity is {0, 0, 128, 128}, not {0, 0, 255, 128}.
constexpr Color32 kTransparent{0, 0, 0, 0};
constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kGreen{0, 255, 0, 255};

// Lends the characters without copying them, so the text must outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A refused document fails the test with the loader's message, and value() then throws, which ends
// the test. The streamed message is evaluated only on failure; on success error() would throw.
SvgDocument loadSvg(std::string_view text)
{
    auto document = SvgDocument::load(bytesOf(text));
    EXPECT_TRUE(document.hasValue()) << document.error().message();
    return std::move(document).value();
}

/** A 20 x 10 document: an opaque red circle on the left, a half-transparent blue square on the
    right, nothing elsewhere. */
constexpr std::string_view kCircleAndSquare = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">
  <circle cx="5" cy="5" r="4" fill="#ff0000"/>
  <rect x="12" y="2" width="6" height="6" fill="#0000ff" fill-opacity="0.5"/>
</svg>)";

// Expects an RGBA8 view with pixels, rows without padding and a point inside it. In a picture 20
// wide, (5, 16) starts at byte (16 * 20 + 5) * 4 = 1300. The cast widens the row product before it
// can overflow an int.
Color32 pixelAt(const ImageView& image, int x, int y)
{
    const std::uint8_t* p = image.data + (static_cast<std::ptrdiff_t>(y) * image.size.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Compares channel by channel. The default tolerance of 2 takes up rounding such as 127.5 against
// 128; pass 0 where edges lie on whole pixels and an exact result is due.
testing::AssertionResult near(Color32 actual, Color32 expected, int tolerance = 2)
{
    const auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (close(actual.r, expected.r) && close(actual.g, expected.g) && close(actual.b, expected.b) &&
        close(actual.a, expected.a))
        return testing::AssertionSuccess();
    // The unary plus turns each 8-bit channel into an int, which would otherwise be printed as a
    // character.
    return testing::AssertionFailure() << "(" << +actual.r << ", " << +actual.g << ", " << +actual.b << ", "
                                       << +actual.a << ") is not (" << +expected.r << ", " << +expected.g << ", "
                                       << +expected.b << ", " << +expected.a << ")";
}

TEST(GfxSvgDocument, RasterisesPremultipliedRgbaStretchedOverTheImage)
{
    const SvgDocument document = loadSvg(kCircleAndSquare);
    EXPECT_EQ(document.intrinsicSize(), (Vec2{20, 10}));
    for (const int factor : {1, 2, 3}) {
        SCOPED_TRACE(factor);
        auto image = document.rasterize({20 * factor, 10 * factor});
        ASSERT_TRUE(image.hasValue()) << image.error().message();
        const ImageView& view = image.value().view();
        EXPECT_EQ(view.format, PixelFormat::kRgba8);
        EXPECT_TRUE(near(pixelAt(view, 5 * factor, 5 * factor), kRed));
        // The middle of the square: opacity 0.5 gives an alpha of about 128, and premultiplied
        // blue has the same value. Straight alpha would leave blue at 255 and fail.
        EXPECT_TRUE(near(pixelAt(view, 15 * factor, 5 * factor), {0, 0, 128, 128}));
        EXPECT_TRUE(near(pixelAt(view, 0, 0), kTransparent));
        EXPECT_TRUE(near(pixelAt(view, 20 * factor - 1, 10 * factor - 1), kTransparent));
    }
    // Stretched, not fitted: a square image squeezes the circle into an ellipse.
    auto square = document.rasterize({20, 20});
    ASSERT_TRUE(square.hasValue());
    // Height is doubled and width is not, so the circle becomes an ellipse around (5, 10) that
    // reaches from y = 2 to y = 18 and holds this point. Had the proportions been kept and the
    // picture centred, red would end at y = 14.
    EXPECT_TRUE(near(pixelAt(square.value().view(), 5, 16), kRed));
}

TEST(GfxSvgDocument, TheIntrinsicSizeIsTheDeclaredSizeElseTheViewBox)
{
    struct Case {
        std::string_view attributes;
        Vec2 size;
    };
    // An inch is 96 pixels. A percentage is no size of its own, so the view box decides, by its
    // extent and not its origin: "5 5 40 30" gives 40 x 30. A huge declared size is reported as it
    // stands, although rasterize() has an upper limit.
    const std::vector<Case> cases{
        {R"(width="30" height="12.5")", {30, 12.5f}},
        {R"(width="1in" height="0.5in")", {96, 48}},
        {R"(viewBox="0 0 64 32")", {64, 32}},
        {R"(width="100%" height="100%" viewBox="5 5 40 30")", {40, 30}},
        {R"(width="100000" height="100000")", {100000, 100000}},
        {"", {0, 0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.attributes);
        // The document has a 5 x 5 rectangle even when no size is declared, so the {0, 0} case
        // shows that the size is not measured from the drawing.
        const std::string text =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" " + std::string(test.attributes) + "><rect width=\"5\" height=\"5\"/></svg>";
        EXPECT_EQ(loadSvg(text).intrinsicSize(), test.size);
    }
}

TEST(GfxSvgDocument, BytesThatAreNotSvgAndBadSizesAreRefused)
{
    // No bytes at all, text that is not markup, and markup cut off inside an element. Only the
    // start of the message is compared, because the rest depends on the input.
    for (const std::string_view text : {std::string_view{}, std::string_view{"not xml at all"},
                                        std::string_view{"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect"}}) {
        auto document = SvgDocument::load(bytesOf(text));
        ASSERT_FALSE(document.hasValue());
        EXPECT_TRUE(document.error().message().starts_with("Invalid SVG data: ")) << document.error().message();
    }
    SvgDocument document = loadSvg(kCircleAndSquare);
    // A zero side, a negative side and a side beyond the upper limit share one message. If a size
    // were accepted, error() would throw and the test would still fail.
    for (const SizeI size : {SizeI{0, 10}, SizeI{10, -1}, SizeI{40000, 1}})
        EXPECT_EQ(document.rasterize(size).error().message(), "Raster size out of range");
    // The source of a move becomes an empty document that can still be asked: it has no size, and
    // rasterising it gives an error. 4 x 4 is a good raster size, so that error can only come from
    // the missing document.
    const SvgDocument moved = std::move(document);
    EXPECT_TRUE(moved.isValid());
    EXPECT_FALSE(document.isValid()); // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(document.rasterize({4, 4}).error().message(), "Empty SVG document");
    EXPECT_EQ(document.intrinsicSize(), Vec2{});
}

TEST(GfxSvgDocument, NothingIsLoadedFromFilesOnlyFromDataAddresses)
{
    const tovlin::test::TemporaryDirectory folder;
    const std::uint8_t red[4 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const auto png = folder.path() / "red.png";
    // The row stride is 2 pixels * 4 bytes = 8, and a return of 0 means failure. The file must
    // really exist, or the blank results below would prove nothing.
    ASSERT_NE(stbi_write_png(png.c_str(), 2, 2, 4, red, 8), 0);
    std::ifstream file(png, std::ios::binary);
    // Stream buffer iterators hand over each byte as it is; formatted input would skip bytes that
    // look like white space.
    const std::vector<std::uint8_t> encoded{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::string dataAddress = "data:image/png;base64,"
        + velk::util::text::base64Encode(std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));

    // Without the aspect ratio the picture is stretched over the whole 10 x 10, so the middle
    // pixel is covered whenever the image is loaded.
    const auto imageOf = [](const std::string& address) {
        return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10">)"
               R"(<image x="0" y="0" width="10" height="10" preserveAspectRatio="none" xlink:href=")" +
               address + R"("/></svg>)";
    };
    // A file address, a plain path and a bare name. A refused reference is not an error: the
    // document still loads and rasterises without the picture, so the pixel has to be checked.
    for (const std::string& address : {"file://" + png.string(), png.string(), std::string("red.png")}) {
        SCOPED_TRACE(address);
        auto image = loadSvg(imageOf(address)).rasterize({10, 10});
        ASSERT_TRUE(image.hasValue()) << image.error().message();
        EXPECT_TRUE(near(pixelAt(image.value().view(), 5, 5), kTransparent));
    }
    // The counterpart: the same picture given inline does appear, so the blank pixels above come
    // from the kind of address and not from the markup.
    auto embedded = loadSvg(imageOf(dataAddress)).rasterize({10, 10});
    ASSERT_TRUE(embedded.hasValue());
    EXPECT_TRUE(near(pixelAt(embedded.value().view(), 5, 5), kRed));
}

// Each test gets a new context with its counters at zero. A canvas is a local of the test body and
// is therefore destroyed before the context it refers to.
class GfxVectorCanvas : public ::testing::Test {
protected:
    /** The pixels the canvas last gave its texture. */
    ImageView uploaded(const VectorCanvas& canvas)
    {
        // Gives an empty view when the context holds no such texture. The view points into the
        // stored image, so fetch it again after another draw.
        const auto found = m_context.textures.find(canvas.texture());
        return found != m_context.textures.end() ? found->second.view() : ImageView{};
    }

    FakeRenderContext m_context;
};

TEST_F(GfxVectorCanvas, RasterisesAtTheDeviceSizeOnlyWhenSomethingChanged)
{
    VectorCanvas canvas(m_context, {100, 50});
    ASSERT_TRUE(canvas.add(RoundedRect{0, 0, 100, 50, 0, 0, kRed}).hasValue());
    // The ratio changes after the canvas was built, so the canvas has to read it when drawing: 100
    // x 50 units at 2 pixels a unit are 200 x 100.
    m_context.pixelRatio = 2.0f;
    canvas.draw(0, 0, 100, 50);
    EXPECT_EQ(canvas.rasterSize(), SizeI(200, 100));
    EXPECT_EQ(m_context.getTextureSize(canvas.texture()), SizeI(200, 100));
    EXPECT_EQ(canvas.rasterizations(), 1u);
    // Neither moving the quad nor setting the scale it already has changes the pixels, so the
    // raster is reused.
    canvas.draw(10, 10, 100, 50);
    canvas.setScale({1, 1});
    canvas.draw(10, 10, 100, 50);
    EXPECT_EQ(canvas.rasterizations(), 1u);
    // Every draw gives the texture its pixels and draws the quad.
    EXPECT_EQ(m_context.updates, 3);
    EXPECT_EQ(m_context.culledDraws.size(), 3u);

    const TextureHandle before = canvas.texture();
    // 100 * 1.5 = 150 and 50 * 1.5 = 75. The new raster size brings a new texture, and the old one
    // must be released exactly once.
    m_context.pixelRatio = 1.5f;
    canvas.draw(0, 0, 100, 50);
    EXPECT_EQ(canvas.rasterSize(), SizeI(150, 75));
    EXPECT_EQ(canvas.rasterizations(), 2u);
    EXPECT_NE(canvas.texture(), before);
    EXPECT_EQ(m_context.released, std::vector<TextureHandle>{before});

    // A new scale alone takes effect: the rectangle now covers the left half.
    EXPECT_TRUE(near(pixelAt(uploaded(canvas), 100, 30), kRed));
    // The 100 units shrink to 50, which are 75 of the 150 pixels: x = 50 is still inside and x =
    // 100 is not.
    canvas.setScale({0.5f, 1});
    canvas.draw(0, 0, 100, 50);
    EXPECT_EQ(canvas.rasterizations(), 3u);
    EXPECT_TRUE(near(pixelAt(uploaded(canvas), 50, 30), kRed));
    EXPECT_TRUE(near(pixelAt(uploaded(canvas), 100, 30), kTransparent));
    // Setting the present size is no change either.
    canvas.setSize({100, 50});
    canvas.draw(0, 0, 100, 50);
    EXPECT_EQ(canvas.rasterizations(), 3u);
    // New content makes the raster stale although size and scale are the same. Clearing and adding
    // before one draw cost one rasterisation together.
    canvas.clear();
    EXPECT_TRUE(canvas.isEmpty());
    ASSERT_TRUE(canvas.add(RoundedRect{0, 0, 10, 10, 0, 0, kGreen}).hasValue());
    EXPECT_FALSE(canvas.isEmpty());
    canvas.draw(0, 0, 100, 50);
    EXPECT_EQ(canvas.rasterizations(), 4u);
}

TEST_F(GfxVectorCanvas, DrawsItsTextureAsAQuadOverTheRectangle)
{
    VectorCanvas canvas(m_context, {20, 10});
    // The canvas size sets the raster, and the draw's arguments set the quad, as position and
    // size: 4 + 40 = 44 and 6 + 20 = 26 are the right and bottom edges in the bounds. The canvas
    // has no content, yet its texture is drawn.
    canvas.draw(4, 6, 40, 20);
    ASSERT_EQ(m_context.culledDraws.size(), 1u);
    const auto& draw = m_context.culledDraws[0];
    EXPECT_EQ(draw.texture, canvas.texture());
    EXPECT_EQ(draw.bounds, (RectF{4, 6, 44, 26}));
    ASSERT_EQ(draw.geometry.vertices.size(), 4u);
    const auto corner = [&](std::size_t i) {
        const Vertex& v = draw.geometry.vertices[i];
        return std::array<float, 4>{v.x, v.y, v.u, v.v};
    };
    EXPECT_EQ(corner(0), (std::array<float, 4>{4, 6, 0, 0}));
    EXPECT_EQ(corner(1), (std::array<float, 4>{44, 6, 1, 0}));
    EXPECT_EQ(corner(2), (std::array<float, 4>{44, 26, 1, 1}));
    EXPECT_EQ(corner(3), (std::array<float, 4>{4, 26, 0, 1}));
    // White leaves the texture's colours as they are when the two are multiplied.
    EXPECT_EQ(draw.geometry.vertices[0].color, (Color32{255, 255, 255, 255}));
    EXPECT_EQ(draw.geometry.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST_F(GfxVectorCanvas, NothingIsDrawnForAnEmptySizeOrRectangle)
{
    VectorCanvas canvas(m_context, {-5, 10});
    ASSERT_TRUE(canvas.add(RoundedRect{0, 0, 10, 10, 0, 0, kRed}).hasValue());
    canvas.draw(0, 0, 10, 10);
    canvas.setSize({10, 10});
    canvas.draw(0, 0, 0, 10);
    // Comparisons with NaN are false, so a plain test for "height <= 0" would let this rectangle
    // through.
    canvas.draw(0, 0, 10, std::nanf(""));
    // A refused draw must not even make a texture; handle 0 stands for none.
    EXPECT_EQ(canvas.texture(), 0u);
    EXPECT_EQ(m_context.lastTexture, 0u);
    EXPECT_TRUE(m_context.culledDraws.empty());
    // The refused draws do no lasting harm: the content added at the start is drawn once size and
    // rectangle are good.
    canvas.draw(0, 0, 10, 10);
    EXPECT_EQ(m_context.culledDraws.size(), 1u);
}

TEST_F(GfxVectorCanvas, ARedSvgCircleComesOutRedAtRatioOneAndTwo)
{
    VectorCanvas canvas(m_context, {20, 10});
    ASSERT_TRUE(canvas.add(loadSvg(kCircleAndSquare)).hasValue());
    // One canvas goes through both ratios, so the second round must rasterise the stored document
    // again, at 40 x 20.
    for (const int ratio : {1, 2}) {
        SCOPED_TRACE(ratio);
        m_context.pixelRatio = static_cast<float>(ratio);
        canvas.draw(0, 0, 20, 10);
        const ImageView pixels = uploaded(canvas);
        ASSERT_EQ(pixels.size, SizeI(20 * ratio, 10 * ratio));
        ASSERT_EQ(pixels.format, PixelFormat::kRgba8);
        EXPECT_TRUE(near(pixelAt(pixels, 5 * ratio, 5 * ratio), kRed));
        EXPECT_TRUE(near(pixelAt(pixels, 15 * ratio, 5 * ratio), {0, 0, 128, 128}));
        EXPECT_TRUE(near(pixelAt(pixels, 0, 0), kTransparent));
    }
}

TEST_F(GfxVectorCanvas, NewContentStartsFromTransparentPixels)
{
    VectorCanvas canvas(m_context, {20, 20});
    ASSERT_TRUE(canvas.add(RoundedRect{0, 0, 20, 20, 0, 0, kRed}).hasValue());
    canvas.draw(0, 0, 20, 20);
    EXPECT_TRUE(near(pixelAt(uploaded(canvas), 15, 15), kRed));
    canvas.clear();
    // The new square covers only a corner of the old one, so the remaining pixels show whether the
    // buffer was cleared first.
    ASSERT_TRUE(canvas.add(RoundedRect{0, 0, 5, 5, 0, 0, kGreen}).hasValue());
    canvas.draw(0, 0, 20, 20);
    const ImageView pixels = uploaded(canvas);
    for (int y = 0; y < 20; ++y) {
        // Tolerance 0 works because the edges lie on whole pixels, and it catches any trace of the
        // old red. ASSERT stops at the first bad pixel instead of reporting up to 400.
        for (int x = 0; x < 20; ++x)
            ASSERT_TRUE(near(pixelAt(pixels, x, y), x < 5 && y < 5 ? kGreen : kTransparent, 0)) << x << ", " << y;
    }
}

TEST_F(GfxVectorCanvas, ScaleAndRoundedCornersShapeTheContent)
{
    // A pill 16 x 8 with radii 4, at scale 2: 32 x 16 pixels with round ends.
    VectorCanvas canvas(m_context, {32, 16});
    ASSERT_TRUE(canvas.add(RoundedRect{0, 0, 16, 8, 4, 4, kGreen}).hasValue());
    canvas.setScale({2, 2});
    canvas.draw(0, 0, 32, 16);
    const ImageView pixels = uploaded(canvas);
    EXPECT_TRUE(near(pixelAt(pixels, 16, 8), kGreen));
    // The curve of the round end cuts slightly into this outermost pixel, hence the wide
    // tolerance.
    EXPECT_TRUE(near(pixelAt(pixels, 31, 8), kGreen, 40)) << "the end's middle is inside";
    // The pixel's centre is about 10.6 pixels from the arc's centre at (8, 8), well outside the
    // radius of 8.
    EXPECT_TRUE(near(pixelAt(pixels, 0, 0), kTransparent)) << "a round corner leaves the corner out";
    EXPECT_TRUE(near(pixelAt(pixels, 31, 15), kTransparent));
    EXPECT_TRUE(near(pixelAt(pixels, 16, 0), kGreen));
    // A scale of 0 shows nothing, and is not a failure that rasterises again each draw.
    canvas.setScale({0, 2});
    canvas.draw(0, 0, 32, 16);
    canvas.draw(0, 0, 32, 16);
    EXPECT_EQ(canvas.rasterizations(), 2u);
    EXPECT_TRUE(near(pixelAt(uploaded(canvas), 16, 8), kTransparent));
}

TEST_F(GfxVectorCanvas, AnImageKeepsItsChannelsAndScalesWithTheCanvas)
{
    // 2 x 1 premultiplied pixels: opaque red, half-transparent blue.
    Image image({2, 1}, PixelFormat::kRgba8);
    const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 128, 128};
    std::copy(std::begin(pixels), std::end(pixels), image.bytes().begin());
    VectorCanvas canvas(m_context, {20, 10});
    ASSERT_TRUE(canvas.add(image).hasValue());
    ASSERT_TRUE(canvas.add(Image{}).hasValue()) << "an empty image draws nothing";
    // Each image pixel becomes 10 x 10: red for x 0 to 9, blue from 10 on. The samples keep away
    // from the border, where smoothing may mix the two.
    canvas.setScale({10, 10});
    canvas.draw(0, 0, 20, 10);
    const ImageView drawn = uploaded(canvas);
    ASSERT_EQ(drawn.size, SizeI(20, 10));
    EXPECT_TRUE(near(pixelAt(drawn, 0, 0), kRed));
    EXPECT_TRUE(near(pixelAt(drawn, 2, 9), kRed));
    EXPECT_TRUE(near(pixelAt(drawn, 19, 9), {0, 0, 128, 128}));
    EXPECT_TRUE(near(pixelAt(drawn, 17, 0), {0, 0, 128, 128}));
}

TEST_F(GfxVectorCanvas, TheRasterIsCutToTheMaximumTextureSizeWithTheContentScaledToFit)
{
    m_context.limitTextureSize(256);
    m_context.pixelRatio = 2.0f;
    VectorCanvas canvas(m_context, {300, 100});
    ASSERT_TRUE(canvas.add(RoundedRect{0, 0, 150, 100, 0, 0, kRed}).hasValue());
    canvas.draw(0, 0, 300, 100);
    // 600 x 200 scaled by 256 / 600.
    EXPECT_EQ(canvas.rasterSize(), SizeI(256, 85));
    const ImageView pixels = uploaded(canvas);
    // 200 * 256 / 600 = 85.3 gives 85 rows. Width and height shrink by the same factor, so the red
    // left half ends at x = 128, between the two samples.
    EXPECT_TRUE(near(pixelAt(pixels, 127, 84), kRed));
    EXPECT_TRUE(near(pixelAt(pixels, 129, 40), kTransparent));
}

TEST_F(GfxVectorCanvas, ATextureThatCannotBeMadeIsTriedAgainAndAnEmptyDocumentIsRefused)
{
    VectorCanvas canvas(m_context, {10, 10});
    m_context.failTextureCreation = true;
    canvas.draw(0, 0, 10, 10);
    // A failed creation leaves no handle and draws nothing, but it must not count as done, or the
    // next draw would not try again.
    EXPECT_EQ(canvas.texture(), 0u);
    EXPECT_TRUE(m_context.culledDraws.empty());
    m_context.failTextureCreation = false;
    canvas.draw(0, 0, 10, 10);
    EXPECT_NE(canvas.texture(), 0u);
    EXPECT_EQ(canvas.rasterizations(), 1u);

    SvgDocument document = loadSvg(kCircleAndSquare);
    // Moving the document away is how the test gets an empty one to offer; the refusal leaves the
    // canvas without content.
    const SvgDocument kept = std::move(document);
    EXPECT_EQ(canvas.add(std::move(document)).error().message(), "Empty SVG document");
    EXPECT_TRUE(canvas.isEmpty());
}

TEST(GfxVectorCanvasLifetime, ACanvasThatOutlivesItsContextDoesNotTouchIt)
{
    auto context = std::make_unique<FakeRenderContext>();
    VectorCanvas canvas(*context, {10, 10});
    canvas.draw(0, 0, 10, 10);
    ASSERT_NE(canvas.texture(), 0u);
    // The canvas still holds a texture of this context. Drawing, resizing and the canvas's
    // destructor at the end of the test all run after this point and must leave the context alone.
    context.reset();
    // Under AddressSanitizer a use of the destroyed context fails here.
    canvas.draw(0, 0, 10, 10);
    canvas.setSize({20, 20});
}

} // namespace
} // namespace quarn::gfx
