#include "gfx/support/PixelCompare.h"

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tovlin::test {

using quarn::gfx::Image;
using quarn::gfx::ImageView;
using quarn::gfx::PixelFormat;

Image loadReferenceImage(std::string_view name)
{
    const std::string path = fmt::format("{}/{}.png", TOVLIN_GFX_REFERENCE_DIR, name);
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    Image image;
    if (pixels != nullptr)
        image.assign(ImageView{pixels, {width, height}, PixelFormat::kRgba8});
    stbi_image_free(pixels);
    return image;
}

Image paintedImage(quarn::gfx::SizeI size, quarn::gfx::Color32 background, const std::vector<PaintedRect>& rects)
{
    Image image(size, PixelFormat::kRgba8);
    const auto paint = [&](const quarn::gfx::RectI& rect, quarn::gfx::Color32 color) {
        for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, size.height); ++y)
            for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, size.width); ++x)
                std::copy_n(&color.r, 4, image.bytes().begin() + (static_cast<std::size_t>(y) * size.width + x) * 4);
    };
    paint({0, 0, size.width, size.height}, background);
    for (const auto& [rect, color] : rects)
        paint(rect, color);
    return image;
}

namespace {

/** Whether a neighbour of (x, y) in the view has another colour. */
bool isOnEdge(const ImageView& view, int x, int y)
{
    const auto* centre = view.data + (static_cast<std::size_t>(y) * view.size.width + x) * 4;
    for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, view.size.height - 1); ++ny) {
        for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, view.size.width - 1); ++nx) {
            if (!std::equal(centre, centre + 4, view.data + (static_cast<std::size_t>(ny) * view.size.width + nx) * 4))
                return true;
        }
    }
    return false;
}

} // namespace

::testing::AssertionResult imagesMatch(const Image& actual, const Image& expected, std::string_view name, Edges edges,
                                       int tolerance)
{
    const auto& a = actual.view();
    const auto& e = expected.view();
    std::string difference;
    if (expected.empty()) {
        difference = "there is no expected image";
    } else if (a.size != e.size || a.format != PixelFormat::kRgba8 || e.format != PixelFormat::kRgba8) {
        difference = fmt::format("the image is {} x {} {}, expected {} x {} {}", a.size.width, a.size.height,
                                 quarn::gfx::pixelFormatName(a.format), e.size.width, e.size.height,
                                 quarn::gfx::pixelFormatName(e.format));
    } else {
        int differing = 0;
        for (int y = 0; y < a.size.height; ++y) {
            for (int x = 0; x < a.size.width; ++x) {
                const auto offset = (static_cast<std::size_t>(y) * a.size.width + x) * 4;
                const auto* pa = a.data + offset;
                const auto* pe = e.data + offset;
                if (edges == Edges::kSkip && isOnEdge(e, x, y))
                    continue;
                bool same = true;
                for (int c = 0; c < 4; ++c)
                    same = same && std::abs(pa[c] - pe[c]) <= tolerance;
                if (same)
                    continue;
                if (differing++ == 0)
                    difference = fmt::format("pixel ({}, {}) is ({}, {}, {}, {}), expected ({}, {}, {}, {})", x, y,
                                             pa[0], pa[1], pa[2], pa[3], pe[0], pe[1], pe[2], pe[3]);
            }
        }
        if (differing == 0)
            return ::testing::AssertionSuccess();
        difference = fmt::format("{} pixels differ by more than {}; {}", differing, tolerance, difference);
    }
    const std::filesystem::path folder(TOVLIN_GFX_ACTUAL_DIR);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto path = folder / fmt::format("{}.png", name);
    if (!actual.empty() && a.format == PixelFormat::kRgba8)
        stbi_write_png(path.c_str(), a.size.width, a.size.height, 4, a.data, a.size.width * 4);
    return ::testing::AssertionFailure() << name << ": " << difference << " (actual image: " << path.string() << ")";
}

::testing::AssertionResult matchesReference(const Image& actual, std::string_view name)
{
    return imagesMatch(actual, loadReferenceImage(name), name);
}

} // namespace tovlin::test
