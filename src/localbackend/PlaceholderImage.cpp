/*
 * Draws a two-coloured striped picture from a key and returns it as a complete PNG held in memory.
 * The colours come from the key, the pixels are laid out as raw rows, zlib compresses them, and
 * the result is framed as the IHDR, IDAT and IEND chunks after the PNG signature. Nothing is kept
 * between calls.
 */
#include "localbackend/PlaceholderImage.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace velk::localbackend {
namespace {

void put32BigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The length counts the data alone, while the CRC covers type and data. The CRC is taken over the
// bytes already in `out`, and `start` is fetched only after both appends because they may move the
// buffer.
void putChunk(std::string& out, std::string_view type, std::string_view data)
{
    put32BigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.append(type);
    out.append(data);
    const auto* start = reinterpret_cast<const Bytef*>(out.data() + typeAt);
    const auto crc = crc32(crc32(0L, Z_NULL, 0), start, static_cast<uInt>(type.size() + data.size()));
    put32BigEndian(out, static_cast<std::uint32_t>(crc));
}

} // namespace

std::string makePlaceholderPng(std::uint64_t key, std::uint32_t width, std::uint32_t height)
{
    width = std::clamp<std::uint32_t>(width, 1, 4096);
    height = std::clamp<std::uint32_t>(height, 1, 4096);
    // Each channel wraps modulo 256, so only the low 24 bits of the key count. Key 1 gives
    // background 77, 60, 80 and stripe 178, 195, 175.
    const std::array<unsigned char, 3> background{static_cast<unsigned char>(key * 37 + 40),
        static_cast<unsigned char>((key >> 8) * 53 + 60), static_cast<unsigned char>((key >> 16) * 71 + 80)};
    const std::array<unsigned char, 3> stripe{static_cast<unsigned char>(255 - background[0]),
        static_cast<unsigned char>(255 - background[1]), static_cast<unsigned char>(255 - background[2])};

    // Rows with filter byte 0, a diagonal stripe over the background.
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) {
            // Sums x + y of 0 to 3 are stripe, 4 to 15 background, and 16 starts the next stripe.
            const bool onStripe = ((x + y) / 4) % 4 == 0;
            const auto& colour = onStripe ? stripe : background;
            raw.insert(raw.end(), colour.begin(), colour.end());
        }
    }
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(compressedSize, '\0');
    // `compressedSize` goes in as the buffer's capacity and comes back as the bytes used, hence
    // the resize below. A zlib failure yields an empty string.
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize, raw.data(),
            static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION)
        != Z_OK)
        return {};
    compressed.resize(compressedSize);

    std::string header;
    put32BigEndian(header, width);
    put32BigEndian(header, height);
    header.append({'\x08', '\x02', '\x00', '\x00', '\x00'}); // depth 8, RGB, deflate, no filter, no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", compressed);
    putChunk(png, "IEND", {});
    return png;
}

} // namespace velk::localbackend
