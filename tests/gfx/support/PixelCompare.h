#pragma once

#include "gfx/Color.h"
#include "gfx/Image.h"
#include "support/PictureCompare.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>
#include <string_view>

namespace tovlin::test {

/** The image as a picture for the shared comparison; one without pixels unless it is RGBA8. */
[[nodiscard]] inline RgbaPicture toPicture(const quarn::gfx::Image& image)
{
    const auto& view = image.view();
    RgbaPicture picture{view.size.width, view.size.height, {}};
    if (!image.empty() && view.format == quarn::gfx::PixelFormat::kRgba8)
        picture.rgba.assign(image.bytes().begin(), image.bytes().end());
    return picture;
}

/** The reference picture tests/gfx/references/<name>.png as RGBA8, top row first; an empty image
    when it cannot be read. */
[[nodiscard]] quarn::gfx::Image loadReferenceImage(std::string_view name);

/** A rectangle of a picture (whole pixels, origin top left) and its colour. */
struct PaintedRect {
    quarn::gfx::RectI rect;
    quarn::gfx::Color32 color;
};

/** An RGBA8 picture of the background with the rectangles painted over it in order (each
    replacing what lies under it): the expected image of a scene described by rectangles. */
[[nodiscard]] quarn::gfx::Image paintedImage(quarn::gfx::SizeI size, quarn::gfx::Color32 background,
                                             const std::vector<PaintedRect>& rects = {});

/** Which pixels are compared. */
enum class Edges {
    kCompare, ///< every pixel
    kSkip,    ///< not those next to a differently coloured pixel of the expected image (edges a
              ///< multisampled target may cover in part)
};

/** Whether two RGBA8 images have the same size and every compared channel within `tolerance`
    (`picturesMatch`): on a difference the picture and a diff image go to gfx-actual/ in the build
    folder. */
[[nodiscard]] ::testing::AssertionResult imagesMatch(const quarn::gfx::Image& actual,
                                                     const quarn::gfx::Image& expected, std::string_view name,
                                                     Edges edges = Edges::kCompare, int tolerance = 2);

/** `imagesMatch` against the reference picture of the name (`matchesGolden`: TOVLIN_UPDATE_GOLDENS=1
    rewrites it). */
[[nodiscard]] ::testing::AssertionResult matchesReference(const quarn::gfx::Image& actual, std::string_view name);

} // namespace tovlin::test
