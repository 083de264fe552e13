/*
 * Converts a captured frame to RGBA bytes for the golden-picture comparison, and replaces the X
 * error handler for the whole process.
 */
#include "util/rml/xvfb/WindowedRun.h"

#include "support/PictureCompare.h"

#include <utility>

#include <X11/Xlib.h>

namespace tovlin::test {
namespace {

int ignoreXError(Display*, XErrorEvent*)
{
    // Xlib ignores this value; returning at all is what lets the process go on.
    return 0;
}

} // namespace

void ignoreXErrors()
{
    XSetErrorHandler(ignoreXError);
}

::testing::AssertionResult matchesPicture(const juce::Image& actual, const std::string& name,
                                          const std::vector<juce::Rectangle<int>>& ignored)
{
    RgbaPicture picture{actual.getWidth(), actual.getHeight(), {}};
    // Four bytes a pixel: 1200 x 800 reserves 3,840,000, multiplied as size_t rather than int.
    picture.rgba.reserve(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4);
    for (int y = 0; y < actual.getHeight(); ++y) {
        for (int x = 0; x < actual.getWidth(); ++x) {
            const auto colour = actual.getPixelAt(x, y);
            // Appending relies on the row-by-row loop order: pixel (x, y) starts at byte (y *
            // width + x) * 4.
            picture.rgba.insert(picture.rgba.end(), {colour.getRed(), colour.getGreen(), colour.getBlue(), colour.getAlpha()});
        }
    }
    std::vector<PictureArea> areas;
    for (const auto& area : ignored)
        areas.push_back({area.getX(), area.getY(), area.getWidth(), area.getHeight()});
    return matchesGolden(picture, {TOVLIN_UI_REFERENCE_DIR, TOVLIN_UI_ACTUAL_DIR}, name,
                         drawnPictureTolerance(std::move(areas)));
}

} // namespace tovlin::test
