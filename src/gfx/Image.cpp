/*
 * Keeps an owned byte vector and the view of it in step: each change to the bytes is followed by
 * pointing the view at them again or by zeroing it.
 */
#include "gfx/Image.h"

#include <algorithm>

namespace quarn::gfx {

Image::Image(SizeI size, PixelFormat format)
{
    size.width = std::max(size.width, 0);
    size.height = std::max(size.height, 0);
    // Widening to 64 bits before multiplying avoids overflow: 40000 x 40000 in RGBA is
    // 6,400,000,000 bytes.
    m_bytes.resize(static_cast<std::size_t>(std::int64_t{size.width} * size.height * bytesPerPixel(format)));
    m_view.size = size;
    m_view.format = format;
    pointViewAtBytes();
}

Image::Image(const Image& other) : m_bytes(other.m_bytes), m_view(other.m_view)
{
    // The copied view still points at the other image's bytes until this call.
    pointViewAtBytes();
}

Image::Image(Image&& other) noexcept : m_bytes(std::move(other.m_bytes)), m_view(other.m_view)
{
    pointViewAtBytes();
    // Without this, the source's view would go on pointing at bytes this image now owns.
    other.clear();
}

Image& Image::operator=(const Image& other)
{
    if (this != &other) {
        m_bytes = other.m_bytes;
        m_view = other.m_view;
        pointViewAtBytes();
    }
    return *this;
}

Image& Image::operator=(Image&& other) noexcept
{
    if (this != &other) {
        m_bytes = std::move(other.m_bytes);
        m_view = other.m_view;
        pointViewAtBytes();
        other.clear();
    }
    return *this;
}

void Image::assign(const ImageView& view)
{
    const auto count = static_cast<std::size_t>(view.byteSize());
    const auto* source = view.data;
    const bool overlapsOwnBytes = source != nullptr && !m_bytes.empty() && source >= m_bytes.data() &&
                                  source < m_bytes.data() + m_bytes.size();
    if (overlapsOwnBytes) {
        // A vector may not be assigned from a range of its own elements, so the bytes go through a
        // separate copy.
        std::vector<std::uint8_t> copy(source, source + count);
        m_bytes = std::move(copy);
    } else if (source != nullptr && count > 0) {
        m_bytes.assign(source, source + count); // no zero fill before the copy
    } else {
        m_bytes.clear();
    }
    m_view.size = view.size;
    m_view.format = view.format;
    pointViewAtBytes();
}

void Image::clear() noexcept
{
    m_bytes.clear();
    m_view = ImageView{};
}

} // namespace quarn::gfx
