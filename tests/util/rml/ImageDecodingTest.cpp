// Image decoding: the decoder chosen by the name, premultiplied colour, the size limit that every
// decoder checks before it allocates, and the compiled-in pictures.

#include "resources/EmbeddedResources.h"
#include "util/rml/ImageDecoding.h"
#include "util/rml/UiTestSupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <string>

namespace velk::util::rml {
namespace {

using test::Rgba;
using test::solidPng;
using test::solidSvg;
using test::solidWebp;

// An empty image is reported as a zero size, so a refused picture compares equal to the {} entries
// of a table and view() is not called on an image without pixels.
quarn::gfx::SizeI sizeOf(const quarn::gfx::Image& image)
{
    return image.empty() ? quarn::gfx::SizeI{} : image.view().size;
}

// Reads four bytes without a check, so the image must not be empty. The expectations below take
// them as red, green, blue and alpha.
std::array<std::uint8_t, 4> firstPixel(const quarn::gfx::Image& image)
{
    const auto bytes = image.bytes();
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

/** Peak resident memory of the process so far, in bytes. */
std::int64_t peakResidentBytes()
{
    // ru_maxrss is a high-water mark that does not fall when memory is freed, so a difference of
    // two readings also shows a buffer that was allocated and released in between.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes, hence the factor.
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

// Overwrites four bytes in place, most significant first, so the string must already reach at + 4.
// 20000 is 0x4e20 and is written as 00 00 4e 20.
void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int shift = 24, index = 0; shift >= 0; shift -= 8, ++index)
        bytes[at + static_cast<std::size_t>(index)] = static_cast<char>((value >> shift) & 0xff);
}

// Writes the lowest count bytes of value, least significant first, and drops the rest. 19999 is
// 0x4e1f, which three bytes hold as 1f 4e 00.
void putLittleEndian(std::string& bytes, std::size_t at, std::uint32_t value, int count)
{
    for (int index = 0; index < count; ++index)
        bytes[at + static_cast<std::size_t>(index)] = static_cast<char>((value >> (8 * index)) & 0xff);
}

/** A PNG whose header declares the size (the pixel data is that of a 1 x 1 image). */
std::string pngDeclaring(std::uint32_t width, std::uint32_t height)
{
    std::string png = solidPng(1, 1, {1, 2, 3, 255});
    putBigEndian32(png, 16, width); // IHDR: signature (8), length and type (8), then width, height
    putBigEndian32(png, 20, height);
    return png;
}

/** An extended WebP whose canvas declares the size, then a lossless 1 x 1 image. */
std::string webpDeclaring(std::uint32_t width, std::uint32_t height)
{
    const std::string small = solidWebp(1, 1, {1, 2, 3, 255});
    // The first 12 bytes are "RIFF", the file size and "WEBP", which the extended file gets anew
    // below.
    const std::string imageChunk = small.substr(12); // "VP8L" chunk of the simple file
    // The name is followed by four size bytes and a payload of ten bytes, so the payload begins at
    // offset 8 of the chunk.
    std::string chunk = "VP8X" + std::string(4 + 10, '\0');
    putLittleEndian(chunk, 4, 10, 4);
    // The payload opens with four bytes of flags and reserved space, then width and height follow
    // in three bytes each. Both are stored less one, so 20000 is written as 19999.
    putLittleEndian(chunk, 8 + 4, width - 1, 3);
    putLittleEndian(chunk, 8 + 7, height - 1, 3);
    std::string webp = "RIFF" + std::string(4, '\0') + "WEBP" + chunk + imageChunk;
    // A RIFF size leaves out the eight bytes of the "RIFF" name and of the size field itself.
    putLittleEndian(webp, 4, static_cast<std::uint32_t>(webp.size() - 8), 4);
    return webp;
}

TEST(ImageDecodingTest, TheNameChoosesTheDecoderByteForByte)
{
    const std::string svg = solidSvg(3, 2);
    const std::string webp = solidWebp(5, 4, {10, 20, 30, 255});
    const std::string png = solidPng(7, 6, {10, 20, 30, 255});
    struct Case {
        std::string_view name;
        const std::string& bytes;
        quarn::gfx::SizeI size;
    };
    // The suffix must match in lower case and at the very end of the name. A name with another
    // ending still decodes PNG bytes but not SVG or WebP ones, and PNG bytes under an .svg name
    // give nothing.
    for (const Case& c : {Case{"svg/a.svg", svg, {3, 2}}, Case{"a.SVG", svg, {}}, Case{"https://h/p.webp", webp, {5, 4}},
                          Case{"https://h/p.webp?w=1", webp, {}}, Case{"https://h/p.WEBP", webp, {}},
                          Case{"images/a.png", png, {7, 6}}, Case{"https://h/p.png?w=1", png, {7, 6}},
                          Case{"no-extension", png, {7, 6}}, Case{"a.svg", png, {}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sizeOf(decodeImage(c.name, c.bytes)), c.size);
    }
}

TEST(ImageDecodingTest, ColourComesBackPremultipliedByAlpha)
{
    const Rgba halfOrange{200, 100, 50, 128};
    using Pixel = std::array<std::uint8_t, 4>;
    // With alpha 128 the channels become 200 * 128 / 255 = 100.4, 50.2 and 25.1, stored as 100, 50
    // and 25.
    EXPECT_EQ(firstPixel(decodeRasterImage(solidPng(2, 2, halfOrange))), (Pixel{100, 50, 25, 128}));
    EXPECT_EQ(firstPixel(decodeWebpImage(solidWebp(2, 2, halfOrange))), (Pixel{100, 50, 25, 128}));
    // The cache's own files hold premultiplied colour already.
    EXPECT_EQ(firstPixel(decodeRasterImage(solidPng(2, 2, halfOrange), StoredColor::kPremultiplied)),
              (Pixel{200, 100, 50, 128}));
    EXPECT_EQ(firstPixel(decodeSvgImage(solidSvg(2, 2, "#336699"))), (Pixel{0x33, 0x66, 0x99, 255}));
}

TEST(ImageDecodingTest, SidesAbove8192AreRefusedBeforeAnythingIsAllocated)
{
    // 8192 itself is still accepted. The height of 10 keeps the decoded picture small, at 8192 *
    // 10 * 4 = 327680 bytes.
    EXPECT_EQ(sizeOf(decodeRasterImage(solidPng(8192, 10, {1, 2, 3, 255}))), (quarn::gfx::SizeI{8192, 10}));
    // One side at a time goes over the limit, because a check of the area alone would let 8193 x
    // 10 through.
    for (const auto& [width, height] : {std::pair{8193, 10}, std::pair{10, 8193}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        EXPECT_TRUE(decodeRasterImage(solidPng(width, height, {1, 2, 3, 255})).empty());
        EXPECT_TRUE(decodeWebpImage(solidWebp(width, height, {1, 2, 3, 255})).empty());
        EXPECT_TRUE(decodeSvgImage(solidSvg(width, height)).empty());
    }

    // Taken after the pictures above were built, so that their memory does not count. A 20000 x
    // 20000 picture needs 1.6 billion bytes at four per pixel, far above the bound of 100 MiB
    // checked at the end.
    const std::int64_t before = peakResidentBytes();
    EXPECT_TRUE(decodeRasterImage(pngDeclaring(20000, 20000)).empty());
    EXPECT_TRUE(decodeWebpImage(webpDeclaring(20000, 20000)).empty());
    EXPECT_TRUE(decodeSvgImage(solidSvg(100000, 100000)).empty());
    // Empty, foreign and truncated input must also come back as an empty image.
    EXPECT_TRUE(decodeImage("x.png", "").empty());
    EXPECT_TRUE(decodeImage("x.png", "not an image").empty());
    EXPECT_TRUE(decodeImage("x.svg", "<svg").empty());
    EXPECT_TRUE(decodeImage("x.webp", "RIFF").empty());
    EXPECT_LT(peakResidentBytes() - before, 100 * 1024 * 1024);
}

TEST(ImageDecodingTest, EveryCompiledInPictureDecodesThroughTheFileInterface)
{
    const test::InstalledResources resources;
    int pictures = 0;
    for (const auto& resource : velk::resources::embeddedResources()) {
        const std::string name = resource.name;
        if (!name.starts_with("svg/") && !name.starts_with("images/"))
            continue;
        SCOPED_TRACE(name);
        ++pictures;
        EXPECT_FALSE(loadImageFromFile(name).empty());
    }
    // The exact count keeps the loop from passing without having met a picture. Adding or removing
    // a picture under the two prefixes means changing this number.
    EXPECT_EQ(pictures, 54);
    EXPECT_TRUE(loadImageFromFile("svg/missing.svg").empty());
    EXPECT_TRUE(loadImageFromFile("css/app.rcss").empty());
}

} // namespace
} // namespace velk::util::rml
