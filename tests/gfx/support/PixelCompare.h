#pragma once

#include "gfx/Image.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tovlin::test {

/** The reference picture tests/gfx/references/<name>.png as RGBA8, top row first; an empty image
    when it cannot be read. */
[[nodiscard]] quarn::gfx::Image loadReferenceImage(std::string_view name);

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
