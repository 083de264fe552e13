/*
 * Converts bytes to Base64 text and back, three bytes against four characters at a time. Both
 * public encoders run through one routine and differ only in alphabet and padding, while the
 * decoder takes the standard padded form alone. No state is kept between calls.
 */
#include "util/text/Base64.h"

#include <array>
#include <cstdint>

namespace velk::util::text {
namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, bool url)
{
    const std::string_view alphabet = url ? kUrlAlphabet : kStandardAlphabet;
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    // Unpadded output may need fewer.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to an unsigned byte comes before widening; a negative char would otherwise
        // spread its sign bits over the whole group.
        const std::uint32_t group = (std::uint32_t(std::uint8_t(bytes[i])) << 16)
            | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(alphabet[(group >> shift) & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Leftover bytes sit at the top of the group with zero bits below. The single byte 0x41
        // gives the indices 16 and 16, so "QQ" and then "==".
        std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2)
            group |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        if (rest == 2)
            out.push_back(alphabet[(group >> 6) & 63]);
        if (!url)
            out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

} // namespace

std::string base64Encode(std::string_view bytes)
{
    return encode(bytes, false);
}

std::string base64UrlEncode(std::string_view bytes)
{
    return encode(bytes, true);
}

std::optional<std::string> base64Decode(std::string_view text)
{
    // Empty text passes this test and decodes to an empty string.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::array<int, 256> values;
    values.fill(-1);
    for (std::size_t i = 0; i < kStandardAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kStandardAlphabet[i])] = static_cast<int>(i);

    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding counts only as the third or fourth character of the last group; elsewhere
            // '=' fails the table lookup below.
            if (c == '=' && last && j >= 2) {
                ++padding;
                // The shift still happens, so the decoded bytes keep their fixed places in the 24
                // bits.
                group <<= 6;
                continue;
            }
            const int value = values[static_cast<unsigned char>(c)];
            // The padding test rejects a data character after '=', as in "QQ=A".
            if (value < 0 || padding > 0)
                return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<char>((group >> 16) & 0xff));
        if (padding < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding < 1)
            out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

} // namespace velk::util::text
