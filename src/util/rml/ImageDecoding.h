#pragma once

#include "gfx/Image.h"

#include <cstdint>
#include <string>
#include <string_view>

/** Decoding the images the user interface shows into `quarn::gfx::Image`s of `kRgba8` pixels
    whose colour is premultiplied by alpha. Every decoder reads the size an image declares before
    it decodes anything and refuses images with a side above `kMaxImageSide`, so bytes from
    outside cannot make it allocate more than 8192 x 8192 pixels. A failure of any kind gives an
    empty image. Stateless: any thread. */
namespace velk::util::rml {

/** The largest width and height decoded. */
inline constexpr int kMaxImageSide = 8192;
/** The largest image file read (1 GiB). */
inline constexpr std::uint64_t kMaxImageFileBytes = 1'073'741'824;

/** How the colour of stored RGBA pixels relates to their alpha. */
enum class StoredColor {
    kStraight,      ///< not multiplied by alpha (PNG, JPEG, WebP as files define them)
    kPremultiplied, ///< already multiplied (the image cache's own files)
};

/** Reads the file through the document engine's current file interface (a resource name or an
    absolute path) and decodes it by its name; empty when there is no file interface, the file
    cannot be opened or read whole, or its length is 0 or above `kMaxImageFileBytes`. */
[[nodiscard]] quarn::gfx::Image loadImageFromFile(const std::string& source);

/** Chooses the decoder by the name's ending, compared byte for byte (".SVG" is not ".svg"):
    ".svg" -> `decodeSvgImage`, ".webp" -> `decodeWebpImage`, anything else (a query after the
    extension included) -> `decodeRasterImage`. */
[[nodiscard]] quarn::gfx::Image decodeImage(std::string_view name, std::string_view bytes);

/** An SVG document rasterised at its intrinsic size (truncated to whole pixels). The document is
    read from memory with no base file, so it loads nothing else. */
[[nodiscard]] quarn::gfx::Image decodeSvgImage(std::string_view bytes);

/** A WebP image (lossy, lossless or extended) through libwebp. */
[[nodiscard]] quarn::gfx::Image decodeWebpImage(std::string_view bytes);

/** PNG, JPEG, GIF (first frame), BMP, TGA and the other formats stb_image reads, four 8-bit
    channels (16-bit sources are reduced). Pixels stored straight are premultiplied. */
[[nodiscard]] quarn::gfx::Image decodeRasterImage(std::string_view bytes,
                                                  StoredColor stored = StoredColor::kStraight);

/** Multiplies red, green and blue of every `kRgba8` pixel by its alpha: each channel becomes the
    integer part of channel * (alpha * (1 / 255)) in single precision; alpha stays. */
void premultiplyAlpha(quarn::gfx::Image& image) noexcept;

} // namespace velk::util::rml
