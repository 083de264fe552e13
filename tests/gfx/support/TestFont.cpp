/*
 * Reads the font file into a function-local static vector on the first call; each returned span
 * points into that vector, which owns the bytes.
 */
#include "gfx/support/TestFont.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace tovlin::test {

std::span<const std::uint8_t> dejaVuSans()
{
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

} // namespace tovlin::test
