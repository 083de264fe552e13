#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tovlin::test {

/** An RGBA8 picture, top row first, not premultiplied. */
struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    [[nodiscard]] bool empty() const noexcept { return rgba.empty(); }
};

/** A rectangle of a picture in whole pixels, origin top left. */
struct PictureArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    [[nodiscard]] bool contains(int px, int py) const noexcept
    {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};

/** How far a picture may lie from the expected one. */
struct PictureTolerance {
    int channel = 0;             ///< how far each of the four channels of a pixel may differ
    double differingShare = 0.0; ///< the share of the compared pixels that may differ by more
    bool skipEdges = false;      ///< leave out pixels next to a differently coloured expected pixel
                                 ///< (edges a multisampled target may cover in part)
    std::vector<PictureArea> ignored{}; ///< areas left out (changing content such as a progress)
};

/** The tolerance of a picture drawn by the program on OpenGL or a window: a channel may differ by
    3 on at most 0.5 % of the pixels. */
[[nodiscard]] PictureTolerance drawnPictureTolerance(std::vector<PictureArea> ignored = {});

/** Where the goldens of a group of tests lie and where a differing picture is written. */
struct GoldenFolders {
    std::filesystem::path goldens;
    std::filesystem::path output;
};

/** The environment variable that, set to "1", makes `matchesGolden` write the golden instead of
    comparing with it. */
inline constexpr const char* kUpdateGoldensVariable = "TOVLIN_UPDATE_GOLDENS";

/** The PNG file as RGBA8 (an RGB one opaque); an empty picture when it cannot be read. */
[[nodiscard]] RgbaPicture readPicture(const std::filesystem::path& path);

/** Writes the picture as PNG (RGB where every pixel is opaque), creating the folder. */
bool writePicture(const std::filesystem::path& path, const RgbaPicture& picture);

/** Whether `actual` has the size of `expected` and lies within the tolerance of it. On a difference
    `<name>-actual.png` and `<name>-diff.png` (differing pixels red, ignored ones blue, the rest the
    expected picture faint) are written to `outputFolder`, and the message says where, how many
    pixels differ and the first of them. */
[[nodiscard]] ::testing::AssertionResult picturesMatch(const RgbaPicture& actual, const RgbaPicture& expected,
                                                       const PictureTolerance& tolerance,
                                                       const std::filesystem::path& outputFolder, std::string_view name);

/** `picturesMatch` against the golden `<folders.goldens>/<name>.png`; with TOVLIN_UPDATE_GOLDENS=1
    in the environment the golden is written instead. */
[[nodiscard]] ::testing::AssertionResult matchesGolden(const RgbaPicture& actual, const GoldenFolders& folders,
                                                       std::string_view name, const PictureTolerance& tolerance);

} // namespace tovlin::test
