/*
 * Builds expected images, from a PNG or from painted rectangles, and compares rendered ones with
 * them. The comparisons first turn each Image into an RgbaPicture, then leave the verdict to the
 * shared picture functions. Reference and output folders come from macros set at build time.
 */
#include "gfx/support/PixelCompare.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovlin::test {

using quarn::gfx::Image;
using quarn::gfx::ImageView;
using quarn::gfx::PixelFormat;

Image loadReferenceImage(std::string_view name)
{
    const RgbaPicture picture = readPicture(fmt::format("{}/{}.png", TOVLIN_GFX_REFERENCE_DIR, name));
    Image image;
    if (!picture.empty())
        image.assign(ImageView{picture.rgba.data(), {picture.width, picture.height}, PixelFormat::kRgba8});
    return image;
}

Image paintedImage(quarn::gfx::SizeI size, quarn::gfx::Color32 background, const std::vector<PaintedRect>& rects)
{
    Image image(size, PixelFormat::kRgba8);
    // Copies four bytes starting at r, so Color32 must hold its channels as consecutive bytes in
    // the image's order.
    const auto paint = [&](const quarn::gfx::RectI& rect, quarn::gfx::Color32 color) {
        // Clips the rectangle to the image: x = -2 with width 5 paints columns 0 to 2, and one
        // wholly outside paints nothing.
        for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, size.height); ++y)
            for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, size.width); ++x)
                std::copy_n(&color.r, 4, image.bytes().begin() + (static_cast<std::size_t>(y) * size.width + x) * 4);
    };
    paint({0, 0, size.width, size.height}, background);
    for (const auto& [rect, color] : rects)
        paint(rect, color);
    return image;
}

::testing::AssertionResult imagesMatch(const Image& actual, const Image& expected, std::string_view name, Edges edges,
                                       int tolerance)
{
    return picturesMatch(toPicture(actual), toPicture(expected),
                         {.channel = tolerance, .skipEdges = edges == Edges::kSkip}, TOVLIN_GFX_ACTUAL_DIR, name);
}

::testing::AssertionResult matchesReference(const Image& actual, std::string_view name)
{
    return matchesGolden(toPicture(actual), {TOVLIN_GFX_REFERENCE_DIR, TOVLIN_GFX_ACTUAL_DIR}, name, {.channel = 2});
}

} // namespace tovlin::test
