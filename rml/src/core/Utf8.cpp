#include "core/Utf8.h"

#include <utf8.h>

#include <iterator>

namespace Rml::Detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr bool IsEncodable(char32_t code_point)
{
    return code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

} // namespace

String SanitizeUtf8(std::string_view text)
{
    String sanitized;
    sanitized.reserve(text.size());
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(sanitized), kReplacement);
    return sanitized;
}

bool IsValidUtf8(std::string_view text)
{
    return utf8::is_valid(text.begin(), text.end());
}

String EncodeUtf8(Character character)
{
    const auto code_point = static_cast<char32_t>(character);
    String encoded;
    utf8::unchecked::append(IsEncodable(code_point) ? code_point : kReplacement, std::back_inserter(encoded));
    return encoded;
}

std::u32string DecodeUtf8(std::string_view text)
{
    const String sanitized = SanitizeUtf8(text);
    std::u32string code_points;
    code_points.reserve(sanitized.size());
    utf8::unchecked::utf8to32(sanitized.begin(), sanitized.end(), std::back_inserter(code_points));
    return code_points;
}

std::size_t CountCodePoints(std::string_view text)
{
    if (IsValidUtf8(text))
        return static_cast<std::size_t>(utf8::unchecked::distance(text.begin(), text.end()));
    const String sanitized = SanitizeUtf8(text);
    return static_cast<std::size_t>(utf8::unchecked::distance(sanitized.begin(), sanitized.end()));
}

} // namespace Rml::Detail
