/*
 * Tests the picture comparison on small pictures built in memory, with single pixels repainted so
 * that the expected verdict can be worked out by hand. The first two tests call picturesMatch
 * directly to check the tolerances; the others go through matchesGolden with golden and output
 * folders below a temporary directory. Those set or unset the update variable before they call it,
 * because its value decides between comparing and rewriting.
 */
#include "support/PictureCompare.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace tovlin::test {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

RgbaPicture filled(int width, int height, Rgba colour)
{
    RgbaPicture picture{width, height, {}};
    for (int p = 0; p < width * height; ++p)
        picture.rgba.insert(picture.rgba.end(), colour.begin(), colour.end());
    return picture;
}

void paint(RgbaPicture& picture, int x, int y, Rgba colour)
{
    // Uses the same row-major offset as the code under test, without a bounds check, so the
    // picture must already be filled to its full size.
    std::ranges::copy(colour, picture.rgba.begin() + (static_cast<std::ptrdiff_t>(y) * picture.width + x) * 4);
}

Rgba pixel(const RgbaPicture& picture, int x, int y)
{
    Rgba colour{};
    std::copy_n(picture.rgba.begin() + (static_cast<std::ptrdiff_t>(y) * picture.width + x) * 4, 4, colour.begin());
    return colour;
}

// Grey at 100 leaves room to add 50 to a channel without wrapping, and a quarter of it is exactly
// 25 in the diff picture.
constexpr Rgba kGrey{100, 100, 100, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// googletest builds a new fixture object for each test, so these two members are not shared
// between tests.
class PictureCompareTest : public ::testing::Test {
protected:
    TemporaryDirectory m_folder;
    ScopedEnvironment m_environment;
};

TEST_F(PictureCompareTest, ToleranceDecidesWhichChangedPicturesMatch)
{
    // A 20x10 grey picture (200 pixels) against one with `changed` pixels of the top row moved by `by`.
    struct Case {
        const char* name;
        int changed;
        int by;
        PictureTolerance tolerance;
        bool matches;
    };
    // With 200 pixels a share of 0.005 allows exactly one to differ, hence one passes and two
    // fail. In the last case the area covers x 0 to 3, which leaves the changed pixel at x 4 to be
    // compared with no tolerance.
    const Case cases[] = {
        {"same", 0, 0, {}, true},
        {"one-off-by-one-exactly", 1, 1, {}, false},
        {"within-the-channel-tolerance", 20, 3, {.channel = 3}, true},
        {"beyond-the-channel-tolerance", 1, 4, {.channel = 3}, false},
        {"within-the-share", 1, 50, {.channel = 3, .differingShare = 0.005}, true},
        {"beyond-the-share", 2, 50, {.channel = 3, .differingShare = 0.005}, false},
        {"in-an-ignored-area", 5, 50, {.ignored = {{0, 0, 5, 1}}}, true},
        {"partly-outside-an-ignored-area", 5, 50, {.ignored = {{0, 0, 4, 1}}}, false},
    };
    const RgbaPicture expected = filled(20, 10, kGrey);
    for (const auto& [name, changed, by, tolerance, matches] : cases) {
        RgbaPicture actual = expected;
        // Only red moves, so a single channel beyond the tolerance has to be enough to make a
        // pixel differ.
        for (int x = 0; x < changed; ++x)
            paint(actual, x, 0, {static_cast<std::uint8_t>(100 + by), 100, 100, 255});
        EXPECT_EQ(static_cast<bool>(picturesMatch(actual, expected, tolerance, m_folder.path(), name)), matches) << name;
        // A match must leave no picture behind. The cases share one folder, so their names must
        // differ or an earlier failure's file would be found here.
        EXPECT_EQ(std::filesystem::exists(m_folder.path() / (std::string(name) + "-actual.png")), !matches) << name;
    }
}

TEST_F(PictureCompareTest, EdgesOfTheExpectedPictureMaySkip)
{
    // A white square on grey; the actual picture differs only on the square's border.
    RgbaPicture expected = filled(12, 12, kGrey);
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x)
            paint(expected, x, y, kWhite);
    RgbaPicture actual = expected;
    // One change on each side of the border: the square's own corner and a grey pixel just outside
    // it. Each has a differently coloured neighbour in the expected picture, so skipEdges leaves
    // both out.
    paint(actual, 4, 4, kGrey);
    paint(actual, 3, 5, kWhite);
    EXPECT_FALSE(picturesMatch(actual, expected, {}, m_folder.path(), "edges-compared"));
    EXPECT_TRUE(picturesMatch(actual, expected, {.skipEdges = true}, m_folder.path(), "edges-skipped"));
    // The neighbours of (5, 5) span 4 to 6 both ways and are all white in the expected picture, so
    // this pixel is compared even with skipEdges.
    paint(actual, 5, 5, kGrey); // inside the square
    EXPECT_FALSE(picturesMatch(actual, expected, {.skipEdges = true}, m_folder.path(), "inside"));
}

TEST_F(PictureCompareTest, AChangedPictureLeavesThePictureAndADiffImage)
{
    // A value of 1 inherited from the shell would make matchesGolden overwrite the golden and
    // succeed.
    m_environment.unset(kUpdateGoldensVariable);
    const GoldenFolders folders{m_folder.path() / "goldens", m_folder.path() / "out"};
    const RgbaPicture golden = filled(8, 6, kGrey);
    ASSERT_TRUE(writePicture(folders.goldens / "scene.png", golden));
    EXPECT_TRUE(matchesGolden(golden, folders, "scene", {}));
    EXPECT_FALSE(std::filesystem::exists(folders.output / "scene-actual.png"));

    RgbaPicture changed = golden;
    paint(changed, 2, 3, kWhite);
    // One ignored pixel of the 8 x 6 = 48 leaves the 47 compared ones that the message must name.
    const auto result = matchesGolden(changed, folders, "scene", {.ignored = {{0, 0, 1, 1}}});
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("1 of 47 pixels differ"), std::string::npos) << message;
    EXPECT_NE(message.find("pixel (2, 3)"), std::string::npos) << message;
    EXPECT_NE(message.find("TOVLIN_UPDATE_GOLDENS"), std::string::npos) << message;

    const RgbaPicture written = readPicture(folders.output / "scene-actual.png");
    // The picture is opaque and so stored as RGB; equal bytes show that the alpha of 255 comes
    // back on reading.
    EXPECT_EQ(written.rgba, changed.rgba);
    const RgbaPicture diff = readPicture(folders.output / "scene-diff.png");
    // The size is asserted first because an unreadable file gives an empty picture, which pixel()
    // would read out of bounds.
    ASSERT_EQ(diff.width, 8);
    ASSERT_EQ(diff.height, 6);
    EXPECT_EQ(pixel(diff, 2, 3), (Rgba{255, 0, 0, 255}));  // differing
    EXPECT_EQ(pixel(diff, 0, 0), (Rgba{0, 0, 255, 255}));  // ignored
    EXPECT_EQ(pixel(diff, 5, 5), (Rgba{25, 25, 25, 255})); // the golden, faint
}

TEST_F(PictureCompareTest, AMissingOrOtherSizedGoldenFails)
{
    m_environment.unset(kUpdateGoldensVariable);
    const GoldenFolders folders{m_folder.path() / "goldens", m_folder.path() / "out"};
    const auto missing = matchesGolden(filled(4, 4, kGrey), folders, "missing", {});
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find("no expected picture"), std::string::npos) << missing.message();
    EXPECT_TRUE(std::filesystem::exists(folders.output / "missing-actual.png"));

    ASSERT_TRUE(writePicture(folders.goldens / "sized.png", filled(4, 4, kGrey)));
    // A share of 1.0 lets every pixel differ, so only the size check can make this fail.
    const auto sized = matchesGolden(filled(4, 5, kGrey), folders, "sized", {.differingShare = 1.0});
    EXPECT_FALSE(sized);
    EXPECT_NE(std::string(sized.message()).find("4 x 5, expected 4 x 4"), std::string::npos) << sized.message();
}

TEST_F(PictureCompareTest, TheUpdateVariableRewritesTheGolden)
{
    const GoldenFolders folders{m_folder.path() / "goldens", m_folder.path() / "out"};
    ASSERT_TRUE(writePicture(folders.goldens / "scene.png", filled(4, 4, kGrey)));
    // An alpha of 128 forces the four-channel PNG, so the comparison after the rewrite also covers
    // stored transparency.
    RgbaPicture translucent = filled(4, 4, {10, 20, 30, 128});
    m_environment.set(kUpdateGoldensVariable, "1");
    EXPECT_TRUE(matchesGolden(translucent, folders, "scene", {}));
    EXPECT_EQ(readPicture(folders.goldens / "scene.png").rgba, translucent.rgba);
    // With "0" the golden is compared again: the translucent picture written above matches, and
    // the grey one fails instead of replacing it.
    m_environment.set(kUpdateGoldensVariable, "0");
    EXPECT_TRUE(matchesGolden(translucent, folders, "scene", {}));
    EXPECT_FALSE(matchesGolden(filled(4, 4, kGrey), folders, "scene", {}));
}

} // namespace
} // namespace tovlin::test
