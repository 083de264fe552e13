/*
 * Validates, repairs, encodes, decodes and measures UTF-8, and finds where text may be cut. The
 * unchecked library calls are fast but need valid input, so each is given text that was validated
 * or sanitised first, or a code point that passed IsEncodable. CharacterBoundaries instead
 * validates as it walks, because its offsets must refer to the original bytes.
 */
#include "core/Utf8.h"

#include <utf8.h>

#include <cstdint>
#include <iterator>

namespace Rml::Detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr bool IsEncodable(char32_t code_point)
{
    return code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

// Both ends are included.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

/** Combining marks of the common scripts, joiners, variation selectors, emoji modifiers and
    tags, in order. */
constexpr CodePointRange kExtenders[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},
    {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},   {0x064B, 0x065F},   {0x0670, 0x0670},
    {0x06D6, 0x06DC},   {0x06DF, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0900, 0x0903},
    {0x093A, 0x094F},   {0x0951, 0x0957},   {0x0962, 0x0963},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200C, 0x200D},   {0x20D0, 0x20FF},
    {0x302A, 0x302F},   {0x3099, 0x309A},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0x1F3FB, 0x1F3FF},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

constexpr char32_t kZeroWidthJoiner = 0x200D;

constexpr bool IsRegionalIndicator(char32_t code_point)
{
    return code_point >= 0x1F1E6 && code_point <= 0x1F1FF;
}

} // namespace

bool ExtendsCharacter(Character character)
{
    const auto code_point = static_cast<char32_t>(character);
    for (const CodePointRange& range : kExtenders) {
        // The table is sorted, so a code point below this range cannot be in a later one. New
        // ranges must be inserted in order or they may be missed.
        if (code_point < range.first)
            return false;
        if (code_point <= range.last)
            return true;
    }
    return false;
}

void CharacterBoundaries(std::string_view text, Vector<std::size_t>& boundaries)
{
    boundaries.clear();
    boundaries.push_back(0);
    char32_t previous = 0;
    int regional_run = 0;
    auto it = text.begin();
    while (it != text.end()) {
        const auto start = static_cast<std::size_t>(it - text.begin());
        std::uint32_t decoded = 0;
        char32_t code_point = kReplacement;
        // A successful call moves the iterator past the sequence; a failed one leaves it at start,
        // so the step below is what keeps the loop going.
        if (utf8::internal::validate_next(it, text.end(), decoded) == utf8::internal::UTF8_OK)
            code_point = decoded;
        else
            ++it; // the invalid byte alone
        // Regional indicators pair up by the parity of the run before them: four in a row, 4 bytes
        // each, give the boundaries 0, 8 and 16, so two flags stay whole.
        const bool joins = start > 0 && (ExtendsCharacter(Character(code_point)) || previous == kZeroWidthJoiner
                                         || (IsRegionalIndicator(code_point) && regional_run % 2 == 1));
        if (start > 0 && !joins)
            boundaries.push_back(start);
        // Updated after the test, which needs the count of indicators before this one. Any other
        // code point ends the run.
        regional_run = IsRegionalIndicator(code_point) ? regional_run + 1 : 0;
        previous = code_point;
    }
    // Empty text keeps the single boundary 0 instead of listing it twice.
    if (!text.empty())
        boundaries.push_back(text.size());
}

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
    // The unchecked conversion below would misread malformed bytes, possibly past the end.
    const String sanitized = SanitizeUtf8(text);
    std::u32string code_points;
    code_points.reserve(sanitized.size());
    utf8::unchecked::utf8to32(sanitized.begin(), sanitized.end(), std::back_inserter(code_points));
    return code_points;
}

std::size_t CountCodePoints(std::string_view text)
{
    // Valid text is counted in place; only invalid text pays for a sanitised copy.
    if (IsValidUtf8(text))
        return static_cast<std::size_t>(utf8::unchecked::distance(text.begin(), text.end()));
    const String sanitized = SanitizeUtf8(text);
    return static_cast<std::size_t>(utf8::unchecked::distance(sanitized.begin(), sanitized.end()));
}

} // namespace Rml::Detail
