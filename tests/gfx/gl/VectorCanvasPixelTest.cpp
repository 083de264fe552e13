// The vector canvas drawn by the render context on an EGL surfaceless context: its texture
// reaches the screen upright, in its colours, at pixel ratios 1 and 2.

#include "gfx/VectorCanvas.h"
#include "gfx/support/GlRenderTest.h"
#include "gfx/support/PixelCompare.h"

#include <gtest/gtest.h>

namespace quarn::gfx {
namespace {

using tovlin::test::imagesMatch;
using tovlin::test::paintedImage;

// Paints two coloured rectangles into a canvas, draws that canvas inside a frame and compares the
// pixels read back with a picture built from plain rectangles. The same canvas serves both pixel
// ratios, so the second pass also shows that its raster follows the ratio of the frame.
constexpr SizeI kFrame{24, 12};
constexpr Color32 kClear{0, 51, 102, 255};
constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kGreen{0, 255, 0, 255};

class GfxVectorCanvasPixels : public tovlin::test::GlRenderTest {};

TEST_F(GfxVectorCanvasPixels, TheCanvasIsDrawnUprightInItsColoursAtRatioOneAndTwo)
{
    VectorCanvas canvas(context(), {20, 10});
    // The rectangles fill opposite corners, so a flipped or mirrored canvas would show colour
    // where the clear colour is expected.
    ASSERT_TRUE(canvas.add(RoundedRect{0, 0, 10, 5, 0, 0, kRed}).hasValue());
    ASSERT_TRUE(canvas.add(RoundedRect{10, 5, 10, 5, 0, 0, kGreen}).hasValue());
    for (const int ratio : {1, 2}) {
        SCOPED_TRACE(ratio);
        context().setClearColor(toColor(kClear));
        context().beginFrame(kFrame, static_cast<float>(ratio));
        canvas.draw(2, 1, 20, 10);
        const SizeI device{kFrame.width * ratio, kFrame.height * ratio};
        const auto at = [ratio](int x, int y, int width, int height) {
            return RectI{x * ratio, y * ratio, width * ratio, height * ratio};
        };
        // Drawing at (2, 1) moves the green corner from (10, 5) to (12, 6), which is (24, 12) in
        // device pixels at ratio 2.
        EXPECT_TRUE(imagesMatch(endAndRender(device),
                                paintedImage(device, kClear, {{at(2, 1, 10, 5), kRed}, {at(12, 6, 10, 5), kGreen}}),
                                ratio == 1 ? "canvas-ratio-1" : "canvas-ratio-2"));
        EXPECT_EQ(canvas.rasterSize(), SizeI(20 * ratio, 10 * ratio));
    }
}

} // namespace
} // namespace quarn::gfx
