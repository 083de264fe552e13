/*
 * Reads and writes RGBA8 pictures as PNG and judges one picture against another. A golden test
 * enters through matchesGolden, which either overwrites the stored golden or loads it and passes
 * both pictures to picturesMatch. That function settles the sizes first, then counts differing
 * pixels while it paints a diff picture, and writes files only when the comparison fails. An
 * unreadable file travels as an empty picture, so it ends as a failed assertion with a message.
 */
#include "support/PictureCompare.h"

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tovlin::test {

PictureTolerance drawnPictureTolerance(std::vector<PictureArea> ignored)
{
    // The share is taken of the compared pixels, so ignored areas also lower the number that may
    // differ: 200 compared pixels allow one.
    return {.channel = 3, .differingShare = 0.005, .skipEdges = false, .ignored = std::move(ignored)};
}

RgbaPicture readPicture(const std::filesystem::path& path)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 makes the decoder deliver four channels whatever the file holds, so the byte
    // count below is right for RGB files too.
    stbi_uc* pixels = stbi_load(path.string().c_str(), &width, &height, &channels, 4);
    RgbaPicture picture;
    if (pixels != nullptr) {
        picture.width = width;
        picture.height = height;
        picture.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    }
    stbi_image_free(pixels);
    return picture;
}

bool writePicture(const std::filesystem::path& path, const RgbaPicture& picture)
{
    // picturesMatch relies on this refusal: with pictures of different sizes its diff stays empty,
    // and no diff file is written or named.
    if (picture.empty())
        return false;
    std::error_code error;
    // The error is dropped because a folder that could not be made shows up as a failed write
    // below.
    std::filesystem::create_directories(path.parent_path(), error);
    const std::size_t pixels = picture.rgba.size() / 4;
    // Dropping an alpha channel that is 255 throughout loses nothing, since readPicture fills it
    // in again. One translucent pixel is enough to keep all four channels.
    bool opaque = true;
    for (std::size_t p = 0; p < pixels && opaque; ++p)
        opaque = picture.rgba[p * 4 + 3] == 255;
    if (!opaque)
        return stbi_write_png(path.string().c_str(), picture.width, picture.height, 4, picture.rgba.data(),
                              picture.width * 4)
               != 0;
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t p = 0; p < pixels; ++p)
        std::copy_n(picture.rgba.begin() + static_cast<std::ptrdiff_t>(p * 4), 3,
                    rgb.begin() + static_cast<std::ptrdiff_t>(p * 3));
    return stbi_write_png(path.string().c_str(), picture.width, picture.height, 3, rgb.data(), picture.width * 3) != 0;
}

namespace {

const std::uint8_t* pixelAt(const RgbaPicture& picture, int x, int y)
{
    // Rows follow each other without padding: in a picture 20 wide, (2, 3) starts at byte (3 * 20
    // + 2) * 4 = 248. The caller must keep x and y inside the picture.
    return picture.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + x) * 4;
}

/** Whether a neighbour of (x, y) has another colour. */
bool isOnEdge(const RgbaPicture& picture, int x, int y)
{
    const auto* centre = pixelAt(picture, x, y);
    // The window is cut off at the borders, so a corner pixel has three neighbours. The centre is
    // visited too but equals itself.
    for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, picture.height - 1); ++ny) {
        for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, picture.width - 1); ++nx) {
            if (!std::equal(centre, centre + 4, pixelAt(picture, nx, ny)))
                return true;
        }
    }
    return false;
}

// Guards pixelAt, which trusts width and height: a buffer shorter than they promise would be read
// past its end.
bool hasRgbaSize(const RgbaPicture& picture)
{
    return picture.width > 0 && picture.height > 0
           && picture.rgba.size() == static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
}

} // namespace

::testing::AssertionResult picturesMatch(const RgbaPicture& actual, const RgbaPicture& expected,
                                         const PictureTolerance& tolerance, const std::filesystem::path& outputFolder,
                                         std::string_view name)
{
    std::string difference;
    RgbaPicture diff;
    if (!hasRgbaSize(expected)) {
        difference = "there is no expected picture";
    } else if (!hasRgbaSize(actual) || actual.width != expected.width || actual.height != expected.height) {
        difference = fmt::format("the picture is {} x {}, expected {} x {}", actual.width, actual.height,
                                 expected.width, expected.height);
    } else {
        diff = {actual.width, actual.height, std::vector<std::uint8_t>(actual.rgba.size())};
        std::size_t differing = 0;
        std::size_t compared = 0;
        for (int y = 0; y < actual.height; ++y) {
            for (int x = 0; x < actual.width; ++x) {
                const auto* pa = pixelAt(actual, x, y);
                const auto* pe = pixelAt(expected, x, y);
                // Both pictures have the same size here, so the offset of pe in the expected
                // picture is also the offset in the diff.
                auto* pd = diff.rgba.data() + (pe - expected.rgba.data());
                // Edges are looked for in the expected picture only, so a stray pixel in the
                // actual one cannot excuse itself. Pixels left out here do not count as compared.
                if (std::ranges::any_of(tolerance.ignored, [x, y](const PictureArea& area) { return area.contains(x, y); })
                    || (tolerance.skipEdges && isOnEdge(expected, x, y))) {
                    std::ranges::copy(std::array<std::uint8_t, 4>{0, 0, 255, 255}, pd);
                    continue;
                }
                ++compared;
                bool same = true;
                for (int c = 0; c < 4; ++c)
                    same = same && std::abs(int{pa[c]} - int{pe[c]}) <= tolerance.channel;
                if (same) {
                    for (int c = 0; c < 3; ++c)
                        pd[c] = static_cast<std::uint8_t>(pe[c] / 4);
                    pd[3] = 255;
                    continue;
                }
                std::ranges::copy(std::array<std::uint8_t, 4>{255, 0, 0, 255}, pd);
                // Keeps the first differing pixel in row order; the summary after the loops
                // appends it to the counts.
                if (differing++ == 0)
                    difference = fmt::format("pixel ({}, {}) is ({}, {}, {}, {}), expected ({}, {}, {}, {})", x, y,
                                             pa[0], pa[1], pa[2], pa[3], pe[0], pe[1], pe[2], pe[3]);
            }
        }
        // The limit is inclusive, and with every pixel left out 0 <= 0 holds, so the pictures
        // match.
        if (static_cast<double>(differing) <= tolerance.differingShare * static_cast<double>(compared))
            return ::testing::AssertionSuccess();
        difference = fmt::format("{} of {} pixels differ by more than {}; {}", differing, compared, tolerance.channel,
                                 difference);
    }
    const auto actualPath = outputFolder / fmt::format("{}-actual.png", name);
    const auto diffPath = outputFolder / fmt::format("{}-diff.png", name);
    std::error_code error;
    // A diff left by an earlier run would otherwise lie beside the new actual picture when the
    // sizes differ and no diff is written.
    std::filesystem::remove(diffPath, error);
    auto failure = ::testing::AssertionFailure() << name << ": " << difference;
    if (writePicture(actualPath, actual))
        failure << " (picture: " << actualPath.string();
    else
        failure << " (no picture written";
    if (writePicture(diffPath, diff))
        failure << ", differences: " << diffPath.string();
    return failure << ")";
}

::testing::AssertionResult matchesGolden(const RgbaPicture& actual, const GoldenFolders& folders, std::string_view name,
                                         const PictureTolerance& tolerance)
{
    const auto golden = folders.goldens / fmt::format("{}.png", name);
    // Only the exact value "1" rewrites. The golden is then replaced without any comparison, and
    // the test fails only if the write does.
    if (const char* update = std::getenv(kUpdateGoldensVariable); update != nullptr && std::string_view(update) == "1") {
        if (!writePicture(golden, actual))
            return ::testing::AssertionFailure() << "cannot write the golden " << golden.string();
        return ::testing::AssertionSuccess();
    }
    auto result = picturesMatch(actual, readPicture(golden), tolerance, folders.output, name);
    if (!result)
        result << "; golden: " << golden.string() << " (" << kUpdateGoldensVariable << "=1 rewrites it)";
    return result;
}

} // namespace tovlin::test
