/*
 * Widens a captured RGB picture to the RGBA form the golden comparison takes, and turns its result
 * into nothing on a match or the failure text otherwise.
 */
#include "Screens.h"

#include "support/PictureCompare.h"

#include <utility>

namespace tovlin::e2e {

std::optional<std::string> compareWithGolden(const Picture& picture, const std::string& name,
                                             const std::vector<Box>& masks)
{
    test::RgbaPicture actual{picture.width, picture.height, {}};
    actual.rgba.reserve(picture.rgb.size() / 3 * 4);
    // Alpha is fixed at 255, so two pixels grow from 6 bytes to 8; an incomplete last triple is
    // dropped.
    for (std::size_t at = 0; at + 2 < picture.rgb.size(); at += 3)
        actual.rgba.insert(actual.rgba.end(), {picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2], 255});
    std::vector<test::PictureArea> ignored;
    for (const Box& box : masks)
        ignored.push_back({box.x, box.y, box.width, box.height});
    const auto result = test::matchesGolden(actual, {TOVLIN_E2E_GOLDEN_DIR, TOVLIN_E2E_ARTIFACT_DIR}, name,
                                            test::drawnPictureTolerance(std::move(ignored)));
    if (result)
        return std::nullopt;
    return result.message();
}

} // namespace tovlin::e2e
