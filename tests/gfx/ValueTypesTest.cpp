/*
 * Pins down the small value types that the graphics tests build on: pixel views and owning images,
 * colours, rectangle geometry, 4 x 4 matrices, and results with their errors. Each test makes its
 * own values and shares no state, so the order in which they run does not matter and no GPU is
 * needed. The image tests follow pixels from a borrowed pointer through a view into an owning
 * image, and compare addresses to tell a copy from a reference. The result tests follow an error
 * from a constant through a conversion to the exception that value() throws.
 */
#include "gfx/Color.h"
#include "gfx/Errors.h"
#include "gfx/Geometry.h"
#include "gfx/Handles.h"
#include "gfx/Image.h"
#include "gfx/Math.h"
#include "gfx/Result.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace quarn::gfx {
namespace {

// Emptiness and byte size are separate questions: missing pixels or a side of zero or less make a
// view empty, while an unknown format only makes the sizes 0. Code that skips empty views can
// still meet a byteSize() of 0.
TEST(GfxImageView, SizesAndEmptinessFollowPixelsSizeAndFormat)
{
    const std::uint8_t pixels[64] = {};
    struct Case {
        const char* name;
        const std::uint8_t* data;
        SizeI size;
        PixelFormat format;
        std::int64_t byteSize;
        std::int64_t rowPitch;
        bool empty;
    };
    // RGBA takes 4 bytes a pixel, so 3 x 2 has rows of 3 * 4 = 12 bytes and 12 * 2 = 24 in total;
    // one byte a pixel gives 3 and 6. A width of -1 must give 0, not -1 * 4 * 5 = -20.
    const Case cases[] = {
        {"rgba 3x2", pixels, {3, 2}, PixelFormat::kRgba8, 24, 12, false},
        {"r8 3x2", pixels, {3, 2}, PixelFormat::kR8, 6, 3, false},
        {"zero width", pixels, {0, 5}, PixelFormat::kRgba8, 0, 0, true},
        {"negative width", pixels, {-1, 5}, PixelFormat::kRgba8, 0, 0, true},
        {"no format", pixels, {3, 2}, PixelFormat::kNone, 0, 0, false},
        {"no pixels", nullptr, {3, 2}, PixelFormat::kRgba8, 0, 0, true},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; the line number alone is the same for each case.
        SCOPED_TRACE(c.name);
        const ImageView view{c.data, c.size, c.format};
        EXPECT_EQ(view.byteSize(), c.byteSize);
        EXPECT_EQ(view.rowPitch(), c.rowPitch);
        EXPECT_EQ(view.empty(), c.empty);
    }
}

TEST(GfxImage, ConstructionClampsNegativeSidesAndZeroesPixels)
{
    // A negative side becomes 0 while the other side and the format are kept.
    const Image negative({-3, 4}, PixelFormat::kRgba8);
    EXPECT_TRUE(negative.empty());
    EXPECT_EQ(negative.view().size, (SizeI{0, 4}));
    EXPECT_EQ(negative.view().format, PixelFormat::kRgba8);
    EXPECT_TRUE(negative.view().empty());

    const Image coverage({3, 2}, PixelFormat::kR8);
    ASSERT_EQ(coverage.bytes().size(), 6u);
    EXPECT_EQ(coverage.view().data, coverage.bytes().data());
    for (const auto byte : coverage.bytes())
        EXPECT_EQ(byte, 0);

    // With no known pixel size there is nothing to allocate, so the image is empty although both
    // sides are positive. A bare view of this size and format with a pixel pointer is not empty.
    const Image unknown({3, 2}, PixelFormat::kNone);
    EXPECT_TRUE(unknown.empty());
}

TEST(GfxImage, AssignCopiesTheViewAndCopiesKeepTheirOwnBytes)
{
    const std::array<std::uint8_t, 8> pixels{1, 2, 3, 4, 5, 6, 7, 8};
    Image image;
    image.assign({pixels.data(), {2, 1}, PixelFormat::kRgba8});
    ASSERT_EQ(image.bytes().size(), 8u);
    // A different address shows that assign() copied the pixels, so the image does not depend on
    // the array.
    EXPECT_NE(image.view().data, pixels.data());
    EXPECT_EQ(image.bytes()[7], 8);

    Image copy = image;
    // The copy's view must point at the copy's own buffer. If the pointer were copied as it is, it
    // would still address the source's bytes and dangle once the source is gone.
    EXPECT_EQ(copy.view().data, copy.bytes().data());
    EXPECT_NE(copy.view().data, image.view().data);
    Image moved = std::move(copy);
    EXPECT_EQ(moved.view().data, moved.bytes().data());
    EXPECT_EQ(moved.bytes()[0], 1);
    EXPECT_TRUE(copy.empty());           // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_TRUE(copy.view().empty());    // NOLINT(bugprone-use-after-move)

    // Its own view (here the first row of a two-row picture) may be assigned back.
    image.assign({pixels.data(), {1, 2}, PixelFormat::kRgba8});
    // The source lies inside the buffer being replaced, so its bytes must be taken before that
    // buffer is freed or overwritten. The first row of the 1 x 2 picture is the bytes 1, 2, 3, 4,
    // hence 4 at index 3.
    image.assign({image.view().data, {1, 1}, PixelFormat::kRgba8});
    ASSERT_EQ(image.bytes().size(), 4u);
    EXPECT_EQ(image.bytes()[3], 4);

    // A view without pixels keeps its size and format but gives no bytes.
    image.assign({nullptr, {16, 16}, PixelFormat::kR8});
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.view().size, (SizeI{16, 16}));
    EXPECT_EQ(image.view().format, PixelFormat::kR8);
    EXPECT_TRUE(image.view().empty());

    // clear() also resets the size and format, unlike assigning a view without pixels.
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.view().size, (SizeI{0, 0}));
    EXPECT_EQ(moved.view().format, PixelFormat::kNone);
}

// Channels are multiplied by 255 and the fraction is cut off: 0.5 gives 127.5 and so 127, where
// rounding would give 128. Out-of-range values wrap: -1 becomes -255, whose low byte is -255 + 256
// = 1. A caller that wants saturation must clamp first.
TEST(GfxColor, ConversionsTruncateAndKeepTheLowBits)
{
    EXPECT_EQ(toColor32({1.0f, 0.5f, 0.0f, 1.0f}), (Color32{255, 127, 0, 255}));
    EXPECT_EQ(toColor({255, 0, 128, 255}), (Color{1.0f, 0.0f, 128.0f / 255.0f, 1.0f}));
    // Channels are not clamped: 2 * 255 = 510 keeps its low byte; values without an integer give 0.
    EXPECT_EQ(toColor32({2.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f, -1.0f}), (Color32{254, 0, 0, 1}));
}

TEST(GfxGeometry, TwoRectanglesGiveEightVerticesAndTheirIndices)
{
    Geometry geometry;
    const Color32 red{255, 0, 0, 255};
    // The arguments are two corners, not a corner and a size. Corners are stored clockwise from
    // the top left, and the two triangles share the diagonal from corner 0 to corner 2. The second
    // rectangle's indices are the first's plus the 4 vertices already there.
    geometry.appendRect({1, 2}, {3, 4}, red);
    geometry.appendRect({10, 20}, {30, 40}, red);
    // Ends the test on a wrong count, since the loop below reads vertices 4 to 7.
    ASSERT_EQ(geometry.vertices.size(), 8u);
    EXPECT_EQ(geometry.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));

    struct Expected {
        float x, y, u, v;
    };
    const Expected second[] = {{10, 20, 0, 0}, {30, 20, 1, 0}, {30, 40, 1, 1}, {10, 40, 0, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& vertex = geometry.vertices[4 + i];
        EXPECT_EQ(vertex.x, second[i].x) << i;
        EXPECT_EQ(vertex.y, second[i].y) << i;
        EXPECT_EQ(vertex.u, second[i].u) << i;
        EXPECT_EQ(vertex.v, second[i].v) << i;
        EXPECT_EQ(vertex.color, red);
    }
    const auto view = geometry.view();
    // The view refers to the vector's own storage, so adding geometry later can leave an older
    // view dangling.
    EXPECT_EQ(view.vertices.data(), geometry.vertices.data());
    EXPECT_EQ(view.indices.size(), 12u);
}

TEST(GfxMat4, ProductAppliesTheRightFactorFirst)
{
    EXPECT_EQ(Mat4::identity() * Mat4::translation({3, 4}), Mat4::translation({3, 4}));
    // Scale first, then move: the point (1, 1) lands on (2 + 3, 2 + 4).
    const Mat4 moveAfterScale = Mat4::translation({3, 4}) * Mat4::scaling(2, 2);
    // Elements are stored column by column: at(row, column) is element column * 4 + row, so the x
    // translation at(0, 3) is element 12 and the y translation is 13.
    EXPECT_EQ(moveAfterScale[12], 3.0f);
    EXPECT_EQ(moveAfterScale[0] * 1 + moveAfterScale[12], 5.0f);
    // Move first, then scale: the translation is scaled too.
    const Mat4 scaleAfterMove = Mat4::scaling(2, 2) * Mat4::translation({3, 4});
    EXPECT_EQ(scaleAfterMove[12], 6.0f);
    EXPECT_EQ(scaleAfterMove[13], 8.0f);
    EXPECT_EQ(scaleAfterMove.at(0, 3), 6.0f);
    // A default matrix is all zeros, not the identity.
    EXPECT_EQ(Mat4{}.elements, (std::array<float, 16>{}));
}

TEST(GfxResult, FailuresConvertAndAccessorsThrowAsDocumented)
{
    const Result<TextureHandle> failed = errors::kTexturePoolExhausted;
    // A failure can change its value type and keep its error, so a function that returns no value
    // can pass on the failure of one that does.
    const Result<Nothing> converted = failed;
    ASSERT_FALSE(converted.hasValue());
    EXPECT_EQ(converted.error().message(), "Texture pool exhausted");
    try {
        (void)converted.value();
        FAIL() << "value() of a failed result must throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Texture pool exhausted");
    }

    const Result<TextureHandle> handle = TextureHandle{7};
    ASSERT_TRUE(handle.hasValue());
    EXPECT_EQ(handle.value(), 7u);
    // The two accessors throw different types when misused: value() of a failure a
    // std::runtime_error with the message, error() of a success std::bad_optional_access.
    // Converting a success to another result type throws the latter too, so only failures may be
    // converted.
    EXPECT_THROW((void)handle.error(), std::bad_optional_access);
    EXPECT_THROW((void)Result<Nothing>(handle), std::bad_optional_access);
    EXPECT_TRUE(Result<Nothing>{}.hasValue());
}

TEST(GfxResult, LiteralsAreViewsAndRuntimeTextsAreOwned)
{
    // The error keeps a pointer to these characters, and so do its copies, so they need static
    // storage. Equal addresses, not just equal text, prove that nothing was copied.
    static constexpr char kLiteral[] = "Failed to create pipeline";
    const Error literal = kLiteral;
    EXPECT_EQ(literal.message().data(), kLiteral);
    const Error copied = literal;
    EXPECT_EQ(copied.message().data(), kLiteral);

    std::string text = "Texture 5 failed";
    const Error owned(text);
    // The string changes after the error was made; the error must have its own copy of the text.
    // Equality below compares texts, whichever way they are stored.
    text[0] = 'X';
    EXPECT_EQ(owned.message(), "Texture 5 failed");
    EXPECT_EQ(owned, Error("Texture 5 failed"));
}

TEST(GfxErrors, SharedTextsInDeclarationOrder)
{
    // Constants and texts are paired by position, so a new error needs an entry at the same place
    // in both arrays and a higher count in the assertion below.
    const Error constants[] = {
        errors::kUnknownError,          errors::kVertexBufferExhausted,         errors::kIndexBufferExhausted,
        errors::kTexturePoolExhausted,  errors::kRenderContextNotInitialized,   errors::kGraphicsContextNotInitialized,
        errors::kFailedToCreateTexture, errors::kFailedToUpdateTexture,         errors::kFailedToPrepareLayerStack,
        errors::kNotInFrame,            errors::kInvalidTexture,                errors::kNotAMutableTexture,
        errors::kFailedToCreateFont,    errors::kFontNotFound,                  errors::kMaxLayersExceeded,
        errors::kLayerStackIsEmpty,     errors::kFilterPoolExhausted,           errors::kFailedToCreateFilter,
        errors::kInvalidFilter,         errors::kInvalidLayer,
    };
    const char* texts[] = {
        "Unknown error", "Vertex buffer exhausted", "Index buffer exhausted", "Texture pool exhausted",
        "Render context not initialized", "Graphics context not initialized", "Failed to create texture",
        "Failed to update texture", "Failed to prepare layer stack", "Not in frame", "Invalid texture",
        "Not a mutable texture", "Failed to create font", "Font not found", "Max layers exceeded",
        "Layer stack is empty", "Filter pool exhausted", "Failed to create filter", "Invalid filter",
        "Invalid layer",
    };
    // Catches an entry added to one array only, which would shift the pairs or make the loop read
    // past the shorter array.
    static_assert(std::size(constants) == 20 && std::size(texts) == 20);
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(constants[i].message(), texts[i]) << i;
}

} // namespace
} // namespace quarn::gfx
