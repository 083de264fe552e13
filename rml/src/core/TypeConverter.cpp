/*
 * Converts a stored variant to the type asked for, one GetNative overload per target. Each
 * overload switches on the stored type and returns false when there is no conversion. The narrower
 * targets lean on wider ones: int goes through the 64-bit signed overload, and float goes through
 * double unless a float is stored. Strings are parsed by ParseWhole, or by ParseBool for a bool
 * target. Colours, pointers and the style lists are not converted at all and must be stored as
 * exactly the requested type.
 */
#include "Rml/Variant.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

// The one conversion table of Variant::GetInto (and TypeConverter). Integers convert exactly or
// not at all; doubles convert to integers truncated toward zero when finite and in range.

namespace Rml {

namespace {

// Both limits are powers of two, which a double holds exactly. The largest 64-bit integers are
// not, so the range checks use these as exclusive upper bounds.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

std::string_view Trim(std::string_view text)
{
    constexpr std::string_view kSpaces = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kSpaces);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

/** A leading '+' is accepted (from_chars does not take it), but not "+-". */
bool StripPlus(std::string_view& text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        return !text.empty() && text.front() != '-' && text.front() != '+';
    }
    return true;
}

// Accepts the text only if the number fills it apart from surrounding spaces: " +12 " gives 12,
// while "12px" and "" fail. On failure the value is left alone.
template<typename Number>
bool ParseWhole(std::string_view text, Number& value)
{
    text = Trim(text);
    if (text.empty() || !StripPlus(text))
        return false;
    Number parsed{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}

bool DoubleToInt64(double number, std::int64_t& value)
{
    if (!std::isfinite(number))
        return false;
    // Truncation comes before the range check, which must precede the cast because converting an
    // out-of-range double to an integer is undefined behaviour.
    const double truncated = std::trunc(number);
    if (truncated < -kTwoTo63 || truncated >= kTwoTo63)
        return false;
    value = static_cast<std::int64_t>(truncated);
    return true;
}

bool DoubleToUint64(double number, std::uint64_t& value)
{
    if (!std::isfinite(number))
        return false;
    const double truncated = std::trunc(number);
    // Checking the truncated number lets -0.5 through as 0, while -1 is refused.
    if (truncated < 0.0 || truncated >= kTwoTo64)
        return false;
    value = static_cast<std::uint64_t>(truncated);
    return true;
}

// to_chars writes the shortest text that reads back as the same number, independent of the locale;
// 32 characters are enough for 64-bit integers and doubles.
template<typename Number>
String Format(Number number)
{
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    return error == std::errc() ? String(buffer.data(), end) : String();
}

/** "true", "false", "1", "0" and "" (any case, spaces around ignored); other numbers by != 0. */
bool ParseBool(std::string_view text, bool& value)
{
    text = Trim(text);
    String lower(text);
    for (char& c : lower)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (lower == "true" || lower == "1") {
        value = true;
        return true;
    }
    if (lower.empty() || lower == "false" || lower == "0") {
        value = false;
        return true;
    }
    // Numbers in other spellings end up here: "0.0" is false and "2.5" is true, while "nan" and
    // ordinary words fail.
    double number = 0;
    if (!ParseWhole(text, number) || std::isnan(number))
        return false;
    value = number != 0.0;
    return true;
}

} // namespace

bool Variant::GetNative(bool& value) const
{
    switch (GetType()) {
    case BOOL:
        value = std::get<bool>(m_value);
        return true;
    case INT:
        value = std::get<int>(m_value) != 0;
        return true;
    case INT64:
        value = std::get<std::int64_t>(m_value) != 0;
        return true;
    case UINT64:
        value = std::get<std::uint64_t>(m_value) != 0;
        return true;
    case FLOAT:
    case DOUBLE: {
        double number = 0;
        // Picks the double overload, which handles both of these types, so its result needs no
        // check.
        GetNative(number);
        if (std::isnan(number))
            return false;
        value = number != 0.0;
        return true;
    }
    case STRING:
        return ParseBool(std::get<String>(m_value), value);
    default:
        return false;
    }
}

bool Variant::GetNative(std::int64_t& value) const
{
    switch (GetType()) {
    case BOOL:
        value = std::get<bool>(m_value) ? 1 : 0;
        return true;
    case INT:
        value = std::get<int>(m_value);
        return true;
    case INT64:
        value = std::get<std::int64_t>(m_value);
        return true;
    // Values above the signed maximum are refused instead of wrapping to negative numbers.
    case UINT64: {
        const std::uint64_t number = std::get<std::uint64_t>(m_value);
        if (!std::in_range<std::int64_t>(number))
            return false;
        value = static_cast<std::int64_t>(number);
        return true;
    }
    case FLOAT:
        return DoubleToInt64(std::get<float>(m_value), value);
    case DOUBLE:
        return DoubleToInt64(std::get<double>(m_value), value);
    case STRING: {
        const String& text = std::get<String>(m_value);
        double number = 0;
        // The integer parse goes first because a double cannot hold every integer above 2^53. The
        // second parse takes forms such as "1.5", giving 1, and "1e3", giving 1000.
        return ParseWhole(text, value) || (ParseWhole(text, number) && DoubleToInt64(number, value));
    }
    default:
        return false;
    }
}

bool Variant::GetNative(std::uint64_t& value) const
{
    switch (GetType()) {
    case UINT64:
        value = std::get<std::uint64_t>(m_value);
        return true;
    case FLOAT:
        return DoubleToUint64(std::get<float>(m_value), value);
    case DOUBLE:
        return DoubleToUint64(std::get<double>(m_value), value);
    case STRING: {
        const String& text = std::get<String>(m_value);
        double number = 0;
        // An unsigned parse takes no minus sign, so "-1" reaches the double path and is refused
        // there as negative.
        return ParseWhole(text, value) || (ParseWhole(text, number) && DoubleToUint64(number, value));
    }
    // The remaining types go through the signed overload, selected by the type of number. Unsigned
    // values are handled above, since those over the signed maximum would fail there.
    default: {
        std::int64_t number = 0;
        if (!GetNative(number) || number < 0)
            return false;
        value = static_cast<std::uint64_t>(number);
        return true;
    }
    }
}

bool Variant::GetNative(int& value) const
{
    std::int64_t number = 0;
    if (!GetNative(number) || !std::in_range<int>(number))
        return false;
    value = static_cast<int>(number);
    return true;
}

bool Variant::GetNative(double& value) const
{
    switch (GetType()) {
    case BOOL:
        value = std::get<bool>(m_value) ? 1.0 : 0.0;
        return true;
    case INT:
        value = std::get<int>(m_value);
        return true;
    case INT64:
        value = static_cast<double>(std::get<std::int64_t>(m_value));
        return true;
    case UINT64:
        value = static_cast<double>(std::get<std::uint64_t>(m_value));
        return true;
    case FLOAT:
        value = std::get<float>(m_value);
        return true;
    case DOUBLE:
        value = std::get<double>(m_value);
        return true;
    case STRING:
        return ParseWhole(std::get<String>(m_value), value);
    default:
        return false;
    }
}

bool Variant::GetNative(float& value) const
{
    if (GetType() == FLOAT) {
        value = std::get<float>(m_value);
        return true;
    }
    double number = 0;
    if (!GetNative(number))
        return false;
    // Finite numbers beyond the float range, such as 1e39, are refused before the cast. Infinity
    // and NaN exist as floats and pass through.
    if (std::isfinite(number) && std::abs(number) > double(std::numeric_limits<float>::max()))
        return false;
    value = static_cast<float>(number);
    return true;
}

bool Variant::GetNative(String& value) const
{
    switch (GetType()) {
    case BOOL:
        // Gives digits rather than words; ParseBool reads both back.
        value = std::get<bool>(m_value) ? "1" : "0";
        return true;
    case INT:
        value = Format(std::get<int>(m_value));
        return true;
    case INT64:
        value = Format(std::get<std::int64_t>(m_value));
        return true;
    case UINT64:
        value = Format(std::get<std::uint64_t>(m_value));
        return true;
    case FLOAT:
        value = Format(std::get<float>(m_value));
        return true;
    case DOUBLE:
        value = Format(std::get<double>(m_value));
        return true;
    case STRING:
        value = std::get<String>(m_value);
        return true;
    default:
        return false;
    }
}

namespace {

// Copies the value out only if the storage currently holds exactly T; otherwise the target is left
// unchanged.
template<typename T, typename Storage>
bool GetExact(const Storage& storage, T& value)
{
    if (const T* stored = std::get_if<T>(&storage)) {
        value = *stored;
        return true;
    }
    return false;
}

} // namespace

bool Variant::GetNative(Colourb& value) const
{
    return GetExact(m_value, value);
}

bool Variant::GetNative(void*& value) const
{
    return GetExact(m_value, value);
}

bool Variant::GetNative(TransformPtr& value) const
{
    return GetExact(m_value, value);
}

bool Variant::GetNative(TransitionList& value) const
{
    return GetExact(m_value, value);
}

bool Variant::GetNative(AnimationList& value) const
{
    return GetExact(m_value, value);
}

bool Variant::GetNative(DecoratorsPtr& value) const
{
    return GetExact(m_value, value);
}

} // namespace Rml
