/*
 * Lets a callback draw with cairo straight into the caller's bytes, then reorders them in place to
 * R, G, B, A. Size and buffer are checked before anything is written. The surface and context live
 * in an inner block, so both are gone before the reordering starts; a failure inside that block
 * returns with the pixels still in cairo's order.
 */
#include "gfx/detail/CairoRaster.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace quarn::gfx::detail {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

struct ContextDeleter {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

Error cairoError(cairo_status_t status)
{
    return Error(std::string("Cairo failed: ") + cairo_status_to_string(status));
}

} // namespace

Result<Nothing> paintPremultipliedRgba(std::span<std::uint8_t> pixels, SizeI size,
                                       const std::function<Result<Nothing>(cairo_t*)>& paint)
{
    constexpr int kMaxSide = 32767;
    if (size.width <= 0 || size.height <= 0 || size.width > kMaxSide || size.height > kMaxSide)
        return Error("Raster size out of range");
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, size.width);
    // Multiplied as size_t because 32767 rows of 131068 bytes exceed an int.
    if (stride != size.width * 4 ||
        pixels.size() != static_cast<std::size_t>(stride) * static_cast<std::size_t>(size.height))
        return Error("Raster buffer does not match its size");

    std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
    {
        // The surface borrows the pixels. It is declared before the context, so it is destroyed
        // after it.
        const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
            cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, size.width, size.height, stride));
        if (const auto status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
            return cairoError(status);
        const std::unique_ptr<cairo_t, ContextDeleter> cairo(cairo_create(surface.get()));
        if (auto painted = paint(cairo.get()); !painted)
            return painted;
        // Cairo keeps the first error in the context, so one check covers every call the callback
        // made.
        if (const auto status = cairo_status(cairo.get()); status != CAIRO_STATUS_SUCCESS)
            return cairoError(status);
        cairo_surface_flush(surface.get());
    }
    // Each pixel is one native-endian 32-bit word: alpha in the top byte, then red, green, blue.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // Half-transparent 0x80402010 becomes the bytes 40, 20, 10, 80.
        std::uint32_t word = 0;
        std::memcpy(&word, &pixels[i], 4);
        pixels[i] = static_cast<std::uint8_t>(word >> 16);
        pixels[i + 1] = static_cast<std::uint8_t>(word >> 8);
        pixels[i + 2] = static_cast<std::uint8_t>(word);
        pixels[i + 3] = static_cast<std::uint8_t>(word >> 24);
    }
    return {};
}

} // namespace quarn::gfx::detail
