#pragma once

#include "gfx/Color.h"
#include "gfx/Image.h"

#include <gtest/gtest.h>

#include <vector>
#include <string_view>

namespace tovlin::test {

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

/** Whether two RGBA8 images have the same size and every compared channel within `tolerance`.
    On a difference the actual image is written to gfx-actual/<name>.png in the build folder,
    and the message says where, how many pixels differ and the first of them. */
[[nodiscard]] ::testing::AssertionResult imagesMatch(const quarn::gfx::Image& actual,
                                                     const quarn::gfx::Image& expected, std::string_view name,
                                                     Edges edges = Edges::kCompare, int tolerance = 2);

/** `imagesMatch` against the reference picture of the name. */
[[nodiscard]] ::testing::AssertionResult matchesReference(const quarn::gfx::Image& actual, std::string_view name);

} // namespace tovlin::test
