/*
 * Turns the bytes of a raster, WebP or SVG image into pixels in memory. loadImageFromFile() reads
 * a source through the engine's file interface and hands it to decodeImage(), which picks the
 * decoder by the name's ending. Each decoder checks the declared size before it decodes to pixels,
 * and a failed check or decode gives an empty image. The raster and WebP paths copy the library's
 * buffer into an image and premultiply it there, unless the caller says the stored colour already
 * is.
 */
#include "util/rml/ImageDecoding.h"

#include "gfx/SvgDocument.h"

#include <Rml/Core.h>
#include <stb_image.h>
#include <webp/decode.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

namespace velk::util::rml {

using quarn::gfx::Image;
using quarn::gfx::PixelFormat;
using quarn::gfx::SizeI;

namespace {

constexpr bool isDecodableSize(int width, int height) noexcept
{
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide;
}

/** An image of the size with the RGBA bytes copied in. */
Image imageFromRgba(const std::uint8_t* pixels, int width, int height)
{
    Image image(SizeI{width, height}, PixelFormat::kRgba8);
    // The length comes from the destination, so `pixels` must hold as many bytes as the new image,
    // with no gaps between rows.
    std::memcpy(image.bytes().data(), pixels, image.bytes().size());
    return image;
}

const std::uint8_t* asBytes(std::string_view bytes) noexcept
{
    return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

} // namespace

void premultiplyAlpha(Image& image) noexcept
{
    if (image.view().format != PixelFormat::kRgba8)
        return;
    const std::span<std::uint8_t> bytes = image.bytes();
    for (std::size_t pixel = 0; pixel + 3 < bytes.size(); pixel += 4) {
        // The products are truncated: 200 at alpha 128 becomes 100. A second pass would make it
        // 50, so this must run once per image.
        const float factor = static_cast<float>(bytes[pixel + 3]) * (1.0f / 255.0f);
        for (std::size_t channel = 0; channel < 3; ++channel)
            bytes[pixel + channel] = static_cast<std::uint8_t>(static_cast<float>(bytes[pixel + channel]) * factor);
    }
}

Image decodeRasterImage(std::string_view bytes, StoredColor stored)
{
    // stb_image takes the length as an int.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const auto length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    // The declared size first: decoding would allocate whatever the header claims.
    if (stbi_info_from_memory(asBytes(bytes), length, &width, &height, &channels) == 0
        || !isDecodableSize(width, height))
        return {};
    // The 4 asks for RGBA whatever the file holds; `channels` still receives the file's own count.
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(asBytes(bytes), length, &width, &height, &channels, 4), &stbi_image_free);
    if (!pixels || !isDecodableSize(width, height))
        return {};
    Image image = imageFromRgba(pixels.get(), width, height);
    if (stored == StoredColor::kStraight)
        premultiplyAlpha(image);
    return image;
}

Image decodeWebpImage(std::string_view bytes)
{
    int width = 0;
    int height = 0;
    if (WebPGetInfo(asBytes(bytes), bytes.size(), &width, &height) == 0 || !isDecodableSize(width, height))
        return {};
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> pixels(
        WebPDecodeRGBA(asBytes(bytes), bytes.size(), &width, &height), &WebPFree);
    if (!pixels || !isDecodableSize(width, height))
        return {};
    Image image = imageFromRgba(pixels.get(), width, height);
    premultiplyAlpha(image);
    return image;
}

Image decodeSvgImage(std::string_view bytes)
{
    auto document = quarn::gfx::SvgDocument::load(std::span(asBytes(bytes), bytes.size()));
    if (!document)
        return {};
    // The declared size is what rasterising allocates: check it (as floats, before truncating).
    const quarn::gfx::Vec2 size = document.value().intrinsicSize();
    // Written as a negated range so that NaN, which fails each comparison, is refused too.
    if (!(size.x >= 1.0f && size.y >= 1.0f && size.x < kMaxImageSide + 1.0f && size.y < kMaxImageSide + 1.0f))
        return {};
    auto image = document.value().rasterize(SizeI{static_cast<int>(size.x), static_cast<int>(size.y)});
    return image ? std::move(image.value()) : Image{};
}

Image decodeImage(std::string_view name, std::string_view bytes)
{
    // The match is case-sensitive; other endings go to the raster decoder, which tells the format
    // from the bytes.
    if (name.ends_with(".svg"))
        return decodeSvgImage(bytes);
    if (name.ends_with(".webp"))
        return decodeWebpImage(bytes);
    return decodeRasterImage(bytes);
}

Image loadImageFromFile(const std::string& source)
{
    Rml::FileInterface* files = Rml::GetFileInterface();
    if (files == nullptr)
        return {};
    const Rml::FileHandle handle = files->Open(source);
    if (handle == 0)
        return {};
    std::string bytes;
    const std::size_t length = files->Length(handle);
    if (length >= 1 && length <= kMaxImageFileBytes) {
        bytes.resize(length);
        // Cut to the count actually read, so that a short read shows up below as a size mismatch.
        // A length out of range leaves `bytes` empty instead, and both cases are tested only after
        // the handle is closed.
        bytes.resize(files->Read(bytes.data(), length, handle));
    }
    files->Close(handle);
    if (bytes.empty() || bytes.size() != length)
        return {};
    return decodeImage(source, bytes);
}

} // namespace velk::util::rml
