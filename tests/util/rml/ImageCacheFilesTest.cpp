// The disk side of the image cache: file names, the age limit and scaling to the display size.

#include "support/TemporaryDirectory.h"
#include "util/rml/ImageCacheFiles.h"
#include "util/rml/UiTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace velk::util::rml {
namespace {

using namespace std::chrono_literals;

TEST(ImageCacheFilesTest, FileNamesHashTheSourceAsSignedBytes)
{
    EXPECT_EQ(cacheSourceHash(""), 2166136261u);
    EXPECT_EQ(cacheSourceHash("a"), 0xe40c292cu);
    EXPECT_EQ(cacheSourceHash("foobar"), 0xbf9cf968u);
    // Bytes from 0x80 up are sign-extended: they also flip the upper 24 bits.
    EXPECT_EQ(cacheSourceHash("\xe9"), (2166136261u ^ 0xffffffe9u) * 16777619u);
    // The largest 32-bit hash is written as an unsigned decimal number, so a file name has no
    // minus sign.
    EXPECT_EQ(cacheFilePath("/c/img_cache", 4294967295u), "/c/img_cache/4294967295.png");
}

TEST(ImageCacheFilesTest, AFileIsUsedUpTo168HoursAfterItWasWritten)
{
    const tovlin::test::TemporaryDirectory folder;
    const auto path = folder.write("1.png", test::solidPng(4, 3, {10, 20, 30, 255}));
    // Ages count from the file's own write time, so the time the test takes does not matter.
    const auto written = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
    struct Case {
        std::chrono::system_clock::duration age;
        bool used;
    };
    // The limit is inclusive: exactly 168 hours still counts, one second more does not.
    for (const Case& c : {Case{167h, true}, Case{168h, true}, Case{168h + 1s, false}, Case{169h, false}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(c.age).count());
        EXPECT_EQ(!loadCachedImage(path, CacheHours{168}, written + c.age).empty(), c.used);
    }
    // Without a limit any age is accepted. A missing, empty or undecodable file gives an empty
    // image.
    EXPECT_FALSE(loadCachedImage(path, std::nullopt, written + 10000h).empty());
    EXPECT_TRUE(loadCachedImage(folder.path() / "missing.png", std::nullopt, written).empty());
    EXPECT_TRUE(loadCachedImage(folder.write("empty.png", ""), std::nullopt, written).empty());
    EXPECT_TRUE(loadCachedImage(folder.write("bad.png", "not a png"), std::nullopt, written).empty());
}

TEST(ImageCacheFilesTest, ImagesShrinkToFitKeepingTheirAspectButNeverGrow)
{
    struct Case {
        quarn::gfx::SizeI image;
        Rml::Vector2i limit;
        quarn::gfx::SizeI scaled;
    };
    // The smaller factor wins: 1000 x 500 in 356 x 320 gives 0.356 against 0.64, so 356 x 178. A
    // zero limit leaves that side free, so {0, 100} scales by 0.2 to 200 x 100. The height of 4000
    // x 1 would fall to 0.089 and is held at 1.
    for (const Case& c : {Case{{1000, 500}, {356, 320}, {356, 178}}, Case{{200, 100}, {356, 320}, {200, 100}},
                          Case{{500, 1000}, {356, 320}, {160, 320}}, Case{{1000, 500}, {0, 100}, {200, 100}},
                          Case{{1000, 500}, {0, 0}, {1000, 500}}, Case{{4000, 1}, {356, 320}, {356, 1}}}) {
        SCOPED_TRACE(testing::Message() << c.image.width << " x " << c.image.height);
        quarn::gfx::Image image(c.image, quarn::gfx::PixelFormat::kRgba8);
        scaleImageToFit(c.limit, image);
        EXPECT_EQ(image.view().size, c.scaled);
    }
    quarn::gfx::Image empty;
    // An image without pixels has no size to scale by and has to stay empty.
    scaleImageToFit({10, 10}, empty);
    EXPECT_TRUE(empty.empty());
}

} // namespace
} // namespace velk::util::rml
