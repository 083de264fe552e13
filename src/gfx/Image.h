#pragma once

#include "gfx/Math.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quarn::gfx {

/** How pixels are stored. */
enum class PixelFormat : std::uint8_t {
    kNone = 0,
    kR8 = 1,    ///< one byte a pixel (coverage, the glyph atlas)
    kRgba8 = 2, ///< four bytes a pixel, red first
};

/** Bytes a pixel of the format takes: 1 for `kR8`, 4 for `kRgba8`, 0 otherwise. */
[[nodiscard]] constexpr std::int64_t bytesPerPixel(PixelFormat format) noexcept
{
    switch (format) {
    case PixelFormat::kR8: return 1;
    case PixelFormat::kRgba8: return 4;
    case PixelFormat::kNone: break;
    }
    return 0;
}

/** "R8", "RGBA8" or "no format", for messages. */
[[nodiscard]] constexpr const char* pixelFormatName(PixelFormat format) noexcept
{
    switch (format) {
    case PixelFormat::kR8: return "R8";
    case PixelFormat::kRgba8: return "RGBA8";
    case PixelFormat::kNone: break;
    }
    return "no format";
}

/** Pixels someone else owns: rows follow each other without gaps, top row first. A view may carry
    a size and a format without pixels (data null); such a view is empty. */
struct ImageView {
    const std::uint8_t* data = nullptr;
    SizeI size;
    PixelFormat format = PixelFormat::kNone;

    /** width * height * bytes per pixel; 0 without pixels, with a negative side or another
        format. */
    [[nodiscard]] constexpr std::int64_t byteSize() const noexcept
    {
        if (data == nullptr || size.width < 0 || size.height < 0)
            return 0;
        return std::int64_t{size.width} * size.height * bytesPerPixel(format);
    }

    /** Bytes of one row; 0 without pixels, with a side that is not positive or another format. */
    [[nodiscard]] constexpr std::int64_t rowPitch() const noexcept
    {
        if (data == nullptr || size.width <= 0 || size.height <= 0)
            return 0;
        return std::int64_t{size.width} * bytesPerPixel(format);
    }

    /** No pixels, or a side that is not positive (the format is not looked at). */
    [[nodiscard]] constexpr bool empty() const noexcept
    {
        return data == nullptr || size.width <= 0 || size.height <= 0;
    }
};

/** Pixels it owns, with a view of them. Copies and moves keep the view pointing at the object's
    own bytes. Shared by the image cache as `std::shared_ptr<const Image>`. */
class Image {
public:
    /** No pixels; the view is all zero. */
    Image() = default;

    /** Zeroed pixels of the size (a negative side becomes 0) and format; other formats than
        `kR8` and `kRgba8` get no bytes. */
    Image(SizeI size, PixelFormat format);

    Image(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(const Image& other);
    Image& operator=(Image&& other) noexcept;
    ~Image() = default;

    /** Takes the view's size and format and copies its `byteSize()` bytes (none when the view has
        no pixels). The view may point into this image's own bytes. */
    void assign(const ImageView& view);

    /** Drops the bytes (keeping their capacity) and zeroes the view. */
    void clear() noexcept;

    [[nodiscard]] const ImageView& view() const noexcept { return m_view; }
    [[nodiscard]] bool empty() const noexcept { return m_bytes.empty(); }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return m_bytes; }
    [[nodiscard]] std::span<std::uint8_t> bytes() noexcept { return m_bytes; }

private:
    void pointViewAtBytes() noexcept { m_view.data = m_bytes.empty() ? nullptr : m_bytes.data(); }

    std::vector<std::uint8_t> m_bytes;
    ImageView m_view;
};

} // namespace quarn::gfx
