#include "model/SemanticVersion.h"

#include <fmt/format.h>

#include <limits>

namespace velk::model::details {

namespace {

constexpr bool isSpace(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/** Reads one part like strtol in base 10: leading white space, one sign, digits up to the first
    non-digit. Nothing when there is no digit or the value leaves the 32-bit signed range. */
std::optional<std::int64_t> readPart(std::string_view text) noexcept
{
    std::size_t position = 0;
    while (position < text.size() && isSpace(text[position]))
        ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    std::int64_t value = 0;
    bool anyDigit = false;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        anyDigit = true;
        value = value * 10 + (text[position] - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            return std::nullopt;
    }
    if (!anyDigit)
        return std::nullopt;
    value = negative ? -value : value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<SemanticVersion> parseSemanticVersion(std::string_view text) noexcept
{
    const auto firstDot = text.find('.');
    if (firstDot == std::string_view::npos)
        return std::nullopt;
    const auto secondDot = text.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos)
        return std::nullopt;

    const auto major = readPart(text.substr(0, firstDot));
    const auto minor = readPart(text.substr(firstDot + 1, secondDot - firstDot - 1));
    const auto patch = readPart(text.substr(secondDot + 1));
    if (!major || !minor || !patch)
        return std::nullopt;
    // A part outside 16 bits would spill into its neighbours and sort wrongly.
    for (const auto part : {*major, *minor, *patch}) {
        if (part < 0 || part > 0xFFFF)
            return std::nullopt;
    }
    return SemanticVersion::make(static_cast<std::uint16_t>(*major), static_cast<std::uint16_t>(*minor),
                                 static_cast<std::uint16_t>(*patch));
}

std::string formatVersion(SemanticVersion version)
{
    return fmt::format("{}.{}.{}", version.major(), version.minor(), version.patch());
}

} // namespace velk::model::details
