/*
 * Names, reads back and shrinks cached images. A source string is hashed, the hash gives the
 * file's path, and loading checks the file's size and age before it reads and decodes anything.
 * Scaling works on an image already in memory and replaces it only on success.
 */
#include "util/rml/ImageCacheFiles.h"

#include "util/files/FileSystem.h"
#include "util/rml/ImageDecoding.h"

#include <fmt/format.h>
#include <stb_image_resize.h>

#include <algorithm>

namespace velk::util::rml {

std::uint32_t cacheSourceHash(std::string_view source) noexcept
{
    std::uint32_t hash = 2166136261u;
    for (const char character : source) {
        // The sign extension matters from 0x80 up: byte 0xE9 becomes 0xFFFFFFE9 and flips the
        // upper 24 bits too. Without it, sources with non-ASCII bytes would get other file names
        // and their existing files would not be found.
        const auto signedByte = static_cast<std::int32_t>(static_cast<signed char>(character));
        hash ^= static_cast<std::uint32_t>(signedByte);
        hash *= 16777619u;
    }
    return hash;
}

std::string cacheFilePath(std::string_view folder, std::uint32_t hash)
{
    return fmt::format("{}/{}.png", folder, hash);
}

quarn::gfx::Image loadCachedImage(const std::filesystem::path& path, std::optional<CacheHours> maxAge,
                                  std::chrono::system_clock::time_point now)
{
    const std::uint64_t size = files::getFileSize(path);
    if (size < 1 || size > kMaxImageFileBytes)
        return {};
    if (maxAge) {
        using FileTimeUnits = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
        const auto written = files::getLastWriteTime(path);
        if (!written)
            return {};
        const auto writtenUnits = std::chrono::floor<FileTimeUnits>(std::chrono::file_clock::to_sys(*written));
        const auto oldestUnits = std::chrono::floor<FileTimeUnits>(now) - std::chrono::duration_cast<FileTimeUnits>(*maxAge);
        if (writtenUnits < oldestUnits)
            return {};
    }
    const auto bytes = files::readFile(path);
    if (!bytes)
        return {};
    // The file holds the cache's own premultiplied pixels: premultiplying again would darken
    // every semi-transparent pixel.
    return decodeRasterImage(*bytes, StoredColor::kPremultiplied);
}

void scaleImageToFit(Rml::Vector2i size, quarn::gfx::Image& image)
{
    if (image.empty())
        return;
    const int width = image.view().size.width;
    const int height = image.view().size.height;
    double scale = 1.0;
    int newWidth = width;
    int newHeight = height;
    if (size.x > 0 && size.x < width) {
        scale = static_cast<double>(size.x) / width;
        newWidth = size.x;
        newHeight = static_cast<int>(height * scale);
    }
    // The height is compared as the width step left it, but the new scale is taken from the
    // original height and replaces the first. Fitting 400x300 into 200x100 gives 0.5 and 200x150
    // at first; 150 exceeds 100, so the scale becomes 1/3 and the result 133x100.
    if (size.y > 0 && size.y < height * scale) {
        scale = static_cast<double>(size.y) / height;
        newHeight = size.y;
        newWidth = static_cast<int>(width * scale);
    }
    if (scale >= 1.0)
        return;
    // Truncation can reach 0: 1000x2 at width 100 gives a height of 0.2, hence the lower bound.
    quarn::gfx::Image scaled(quarn::gfx::SizeI{std::max(newWidth, 1), std::max(newHeight, 1)},
                             quarn::gfx::PixelFormat::kRgba8);
    const quarn::gfx::ImageView& from = image.view();
    const quarn::gfx::ImageView& to = scaled.view();
    if (stbir_resize_uint8_srgb(from.data, width, height, static_cast<int>(from.rowPitch()),
                                scaled.bytes().data(), to.size.width, to.size.height, static_cast<int>(to.rowPitch()),
                                4, 3, STBIR_FLAG_ALPHA_PREMULTIPLIED)
        != 0)
        image = std::move(scaled);
}

} // namespace velk::util::rml
