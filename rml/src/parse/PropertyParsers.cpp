/*
 * Turns the text of style sheet values into Property objects, and numbers, units, keywords and
 * tweens back into text. FindValueParser picks a row of kValueParsers by name, and that row's
 * function reads the text and writes the property only when it succeeds, so a refused value leaves
 * the caller's property as it was. Lengths, angles, transform arguments and the channels of rgb()
 * and rgba() go through ParseNumericValue, which is told the units to accept and the unit a bare
 * number gets. The tables are constant and the functions share no mutable state, so calls need no
 * particular order.
 */
#include "parse/PropertyParsers.h"

#include "parse/Markup.h"
#include "parse/RcssTokenizer.h"

#include "Rml/Transform.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace Rml {

namespace Detail {

namespace {

// Folds ASCII letters only and ignores the locale; bytes of multi-byte characters must match
// exactly. Comparing the sizes first keeps b[i] within bounds and stops a mere prefix from
// matching.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

struct UnitName {
    std::string_view suffix;
    Unit unit;
};

// Read in both directions: ParseNumericValue maps a suffix to its unit and UnitSuffix maps a unit
// to its suffix. Suffixes and units must therefore each stay unique. Plain numbers have no row, as
// they have no suffix.
constexpr std::array kUnitNames{
    UnitName{"px", Unit::PX}, UnitName{"dp", Unit::DP},   UnitName{"em", Unit::EM}, UnitName{"%", Unit::PERCENT},
    UnitName{"deg", Unit::DEG}, UnitName{"rad", Unit::RAD}, UnitName{"s", Unit::S},
};

// The property stores the keyword's position in `parameters`, not its text, so reordering a
// keyword list changes what a stored index means.
bool ParseKeyword(std::string_view value, std::string_view parameters, Property& property)
{
    // A keyword of two words ("ellipsis clip") matches with any white space between them.
    String words;
    // Each run of white space becomes one space, and none is added at the front: "ellipsis", two
    // tabs, "clip" becomes "ellipsis clip". The entry in `parameters` has to be written with a
    // single space to match.
    for (const char c : TrimRcss(value)) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
        if (!space)
            words += c;
        else if (!words.empty() && words.back() != ' ')
            words += ' ';
    }
    const int index = FindKeyword(parameters, words);
    if (index < 0)
        return false;
    property = Property(index, Unit::KEYWORD);
    return true;
}

// Takes any text, so it cannot fail. The characters are copied into a String because `value` is
// only a view of memory the caller owns.
bool ParseString(std::string_view value, std::string_view /*parameters*/, Property& property)
{
    property = Property(String(UnquoteRcss(TrimRcss(value))), Unit::STRING);
    return true;
}

// The units are template arguments so that each combination is a plain function with the signature
// the parser table needs. kAllowed is the set of accepted units, kPlain the unit of a number
// without suffix: for "length", "10" is read as 10px.
template<Unit kAllowed, Unit kPlain>
bool ParseNumeric(std::string_view value, std::string_view parameters, Property& property)
{
    const auto number = ParseNumericValue(value, kAllowed, kPlain);
    // The range is checked on the number alone, before units are resolved, so "-5px" and "-5%" are
    // refused alike where `parameters` asks for non-negative values.
    if (!number || !NumberFitsRange(number->number, parameters))
        return false;
    property = Property(number->number, number->unit);
    return true;
}

bool ParseColourValue(std::string_view value, std::string_view /*parameters*/, Property& property)
{
    const auto colour = ParseColour(value);
    if (!colour)
        return false;
    property = Property(*colour, Unit::COLOUR);
    return true;
}

/** The comma-separated arguments of a transform function, each read as `allowed`. */
std::optional<Vector<NumericValue>> TransformArguments(std::string_view arguments, Unit allowed, Unit plain,
                                                      std::size_t min_count, std::size_t max_count)
{
    // Both bounds are inclusive. Callers index the result without further checks, relying on
    // min_count being at least 1. A single unreadable argument fails the whole list.
    const Vector<std::string_view> parts = SplitRcssList(arguments, ',');
    if (parts.size() < min_count || parts.size() > max_count)
        return std::nullopt;
    Vector<NumericValue> values;
    for (const std::string_view part : parts) {
        const auto value = ParseNumericValue(part, allowed, plain);
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

std::optional<TransformPrimitive> ParseTransformPrimitive(std::string_view text)
{
    const auto function = ParseRcssFunction(text);
    if (!function)
        return std::nullopt;
    const String name = ToLowerAscii(function->name);
    const std::string_view arguments = function->arguments;
    if (name == "translatex" || name == "translatey" || name == "translate") {
        const auto values = TransformArguments(arguments, Unit::LENGTH_PERCENT, Unit::PX, 1, name == "translate" ? 2 : 1);
        if (!values)
            return std::nullopt;
        if (name == "translatex")
            return Transforms::TranslateX((*values)[0].number, (*values)[0].unit);
        if (name == "translatey")
            return Transforms::TranslateY((*values)[0].number, (*values)[0].unit);
        // A missing second argument means no vertical shift: translate(10px) is translate(10px,
        // 0px).
        return Transforms::Translate2D((*values)[0], values->size() > 1 ? (*values)[1] : NumericValue{0.f, Unit::PX});
    }
    if (name == "scalex" || name == "scaley" || name == "scale") {
        const auto values = TransformArguments(arguments, Unit::NUMBER, Unit::NUMBER, 1, name == "scale" ? 2 : 1);
        if (!values)
            return std::nullopt;
        if (name == "scalex")
            return Transforms::ScaleX((*values)[0].number);
        if (name == "scaley")
            return Transforms::ScaleY((*values)[0].number);
        // Unlike translate, a missing second factor repeats the first: scale(2) scales both axes
        // by 2.
        return Transforms::Scale2D((*values)[0].number, (values->size() > 1 ? (*values)[1] : (*values)[0]).number);
    }
    if (name == "rotate") {
        const auto values = TransformArguments(arguments, Unit::ANGLE, Unit::DEG, 1, 1);
        if (!values)
            return std::nullopt;
        return Transforms::Rotate2D((*values)[0].number, (*values)[0].unit);
    }
    return std::nullopt;
}

// Primitives are kept in the order written. One function that cannot be read refuses the whole
// value, so no partly applied transform results.
bool ParseTransform(std::string_view value, std::string_view /*parameters*/, Property& property)
{
    value = TrimRcss(value);
    // The only way to write "no transform": it yields a property holding an empty TransformPtr,
    // whereas a value without any function is refused below.
    if (EqualsNoCase(value, "none")) {
        property = Property(TransformPtr(), Unit::TRANSFORM);
        return true;
    }
    Transform::PrimitiveList primitives;
    for (const std::string_view word : SplitRcssWords(value)) {
        auto primitive = ParseTransformPrimitive(word);
        if (!primitive)
            return false;
        primitives.push_back(*primitive);
    }
    if (primitives.empty())
        return false;
    property = Transform::MakeProperty(std::move(primitives));
    return true;
}

// Names are matched exactly, including case. In the numeric rows the last field repeats the first
// template argument, so change the two together. Both spellings of colour lead to the same
// function.
constexpr std::array kValueParsers{
    ValueParser{"keyword", &ParseKeyword, Unit::KEYWORD},
    ValueParser{"string", &ParseString, Unit::STRING},
    ValueParser{"number", &ParseNumeric<Unit::NUMBER, Unit::NUMBER>, Unit::NUMBER},
    ValueParser{"length", &ParseNumeric<Unit::LENGTH, Unit::PX>, Unit::LENGTH},
    ValueParser{"length_percent", &ParseNumeric<Unit::LENGTH_PERCENT, Unit::PX>, Unit::LENGTH_PERCENT},
    ValueParser{"number_length_percent", &ParseNumeric<Unit::NUMBER_LENGTH_PERCENT, Unit::NUMBER>,
                Unit::NUMBER_LENGTH_PERCENT},
    ValueParser{"angle", &ParseNumeric<Unit::ANGLE, Unit::DEG>, Unit::ANGLE},
    ValueParser{"colour", &ParseColourValue, Unit::COLOUR},
    ValueParser{"color", &ParseColourValue, Unit::COLOUR},
    ValueParser{"transform", &ParseTransform, Unit::TRANSFORM},
};

struct NamedColour {
    std::string_view name;
    Colourb colour;
};

// Only "transparent" spells out its alpha; the other entries take the one Colourb gives when three
// channels are passed.
constexpr std::array kNamedColours{
    NamedColour{"transparent", {0, 0, 0, 0}},   NamedColour{"black", {0, 0, 0}},
    NamedColour{"silver", {192, 192, 192}},     NamedColour{"gray", {128, 128, 128}},
    NamedColour{"white", {255, 255, 255}},      NamedColour{"maroon", {128, 0, 0}},
    NamedColour{"red", {255, 0, 0}},            NamedColour{"purple", {128, 0, 128}},
    NamedColour{"fuchsia", {255, 0, 255}},      NamedColour{"green", {0, 128, 0}},
    NamedColour{"lime", {0, 255, 0}},           NamedColour{"olive", {128, 128, 0}},
    NamedColour{"yellow", {255, 255, 0}},       NamedColour{"navy", {0, 0, 128}},
    NamedColour{"blue", {0, 0, 255}},           NamedColour{"teal", {0, 128, 128}},
    NamedColour{"aqua", {0, 255, 255}},
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Expects the digits without the '#'. Three or four digits are the short form, six or eight the
// long one; the fourth channel, when written, is alpha.
std::optional<Colourb> ParseHexColour(std::string_view hex)
{
    if (hex.size() != 3 && hex.size() != 4 && hex.size() != 6 && hex.size() != 8)
        return std::nullopt;
    const bool short_form = hex.size() <= 4;
    // Alpha starts at 255, so forms with three channels come out opaque.
    std::array<byte, 4> channels{0, 0, 0, 255};
    const std::size_t count = short_form ? hex.size() : hex.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        // The short form uses each digit twice: "f80" gives 15 * 16 + 15 = 255, 8 * 16 + 8 = 136
        // and 0, the same as "ff8800".
        const int high = HexDigit(hex[short_form ? i : 2 * i]);
        const int low = HexDigit(hex[short_form ? i : 2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        channels[i] = byte(high * 16 + low);
    }
    return Colourb(channels[0], channels[1], channels[2], channels[3]);
}

/** A colour channel: 0 to 255, or a percentage of that. */
std::optional<byte> ParseChannel(std::string_view text)
{
    const auto value = ParseNumericValue(text, Unit::NUMBER | Unit::PERCENT, Unit::NUMBER);
    if (!value)
        return std::nullopt;
    // A percentage maps 100 to 255, so 20% becomes 51. Clamping before the rounding keeps the cast
    // to byte in range: 300 ends as 255 and -5 as 0.
    const float scaled = value->unit == Unit::PERCENT ? value->number * 2.55f : value->number;
    return byte(std::lround(std::clamp(scaled, 0.f, 255.f)));
}

/** The alpha of rgba(): a percentage, a fraction up to 1 (as CSS writes it) or a byte above 1 (as
    RCSS has written it), so sheets in either habit read as meant. */
std::optional<byte> ParseAlpha(std::string_view text)
{
    const auto value = ParseNumericValue(text, Unit::NUMBER | Unit::PERCENT, Unit::NUMBER);
    if (!value)
        return std::nullopt;
    // The unit is tested before the size, so 1% is about 3 and not full alpha. Without a suffix,
    // 0.5 becomes 128 and 1 becomes 255, while 2 is already taken as a byte and stays 2.
    float scaled = value->number;
    if (value->unit == Unit::PERCENT)
        scaled *= 2.55f;
    else if (scaled <= 1.f)
        scaled *= 255.f;
    return byte(std::lround(std::clamp(scaled, 0.f, 255.f)));
}

// Indexed by Tween::Type, both when ParseTween casts its loop counter and when Tween::ToString
// looks a name up, so the order must follow that enumeration.
constexpr std::array<std::string_view, Tween::Count> kTweenNames{"linear", "quadratic", "cubic", "sine"};

} // namespace

// Parameters other than kNonNegative set no limit. Negative zero passes, since it does not compare
// less than zero.
bool NumberFitsRange(float number, std::string_view parameters)
{
    return TrimRcss(parameters) != kNonNegative || !(number < 0.f);
}

// The pointer refers to a constant table and stays valid for the whole run; null means that no
// parser has this name.
const ValueParser* FindValueParser(std::string_view name)
{
    for (const ValueParser& parser : kValueParsers) {
        if (parser.name == name)
            return &parser;
    }
    return nullptr;
}

// Reads an optional sign, digits with an optional fraction, then a unit directly behind them.
// "-1.5em" gives -1.5 and EM if `allowed` includes EM. Exponents are not read: in "1e3" the suffix
// is "e3", which is no unit, so the text is refused.
std::optional<NumericValue> ParseNumericValue(std::string_view text, Unit allowed, Unit plain_unit)
{
    text = TrimRcss(text);
    std::size_t end = 0;
    if (end < text.size() && (text[end] == '+' || text[end] == '-'))
        ++end;
    const std::size_t digits_start = end;
    bool has_digit = false;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
        has_digit = true;
    }
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
            has_digit = true;
        }
    }
    if (!has_digit)
        return std::nullopt;
    float number = 0.f;
    const char* first = text.data() + digits_start;
    // std::from_chars accepts no leading '+', so it starts behind the sign, which is applied
    // afterwards. A number too large for a float reports an error and is refused.
    const auto [ptr, error] = std::from_chars(first, text.data() + end, number);
    if (error != std::errc() || ptr != text.data() + end || !std::isfinite(number))
        return std::nullopt;
    if (text[0] == '-')
        number = -number;

    // White space is not skipped here, so "10 px" has the suffix " px" and matches no unit.
    const std::string_view suffix = text.substr(end);
    Unit unit = Unit::UNKNOWN;
    if (suffix.empty()) {
        unit = plain_unit;
        // A bare zero is a length in any unit.
        if (unit == Unit::UNKNOWN && number == 0.f && Any(allowed & Unit::LENGTH))
            unit = Unit::PX;
    } else {
        for (const UnitName& name : kUnitNames) {
            if (EqualsNoCase(suffix, name.suffix))
                unit = name.unit;
        }
    }
    // Also applies to bare numbers: a plain_unit outside `allowed` is refused just like a written
    // suffix.
    if (unit == Unit::UNKNOWN || !Any(unit & allowed))
        return std::nullopt;
    return NumericValue{number, unit};
}

std::optional<Colourb> ParseColour(std::string_view text)
{
    text = TrimRcss(text);
    if (text.empty())
        return std::nullopt;
    if (text[0] == '#')
        return ParseHexColour(text.substr(1));
    for (const NamedColour& named : kNamedColours) {
        if (EqualsNoCase(text, named.name))
            return named.colour;
    }
    const auto function = ParseRcssFunction(text);
    if (!function)
        return std::nullopt;
    const bool with_alpha = EqualsNoCase(function->name, "rgba");
    if (!with_alpha && !EqualsNoCase(function->name, "rgb"))
        return std::nullopt;
    const Vector<std::string_view> parts = SplitRcssList(function->arguments, ',');
    // The count must match the function name exactly: rgb() with an alpha and rgba() without one
    // are both refused.
    if (parts.size() != (with_alpha ? 4u : 3u))
        return std::nullopt;
    std::array<byte, 4> channels{0, 0, 0, 255};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto channel = i == 3 ? ParseAlpha(parts[i]) : ParseChannel(parts[i]);
        if (!channel)
            return std::nullopt;
        channels[i] = *channel;
    }
    return Colourb(channels[0], channels[1], channels[2], channels[3]);
}

// Accepts "linear" alone or a curve name with a direction. "cubic" without a direction fits no
// branch and yields nothing.
std::optional<Tween> ParseTween(std::string_view text)
{
    text = TrimRcss(text);
    for (int type = 0; type < Tween::Count; ++type) {
        const std::string_view name = kTweenNames[std::size_t(type)];
        if (text.size() < name.size() || !EqualsNoCase(text.substr(0, name.size()), name))
            continue;
        const std::string_view direction = text.substr(name.size());
        const auto tween_type = Tween::Type(type);
        if (direction.empty() && tween_type == Tween::Linear)
            return Tween();
        // The whole remainder is compared, so "-in-out" is not mistaken for "-in" although it
        // begins with it.
        if (EqualsNoCase(direction, "-in"))
            return Tween(tween_type, Tween::In);
        if (EqualsNoCase(direction, "-out"))
            return Tween(tween_type, Tween::Out);
        if (EqualsNoCase(direction, "-in-out"))
            return Tween(tween_type, Tween::InOut);
    }
    return std::nullopt;
}

// Returns the position of the first match, or -1; an empty word never matches, even against an
// empty entry. KeywordAt is the inverse and gives an empty view for an index outside the list.
int FindKeyword(std::string_view keywords, std::string_view word)
{
    const Vector<std::string_view> list = SplitRcssList(keywords, ',');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!word.empty() && EqualsNoCase(list[i], word))
            return int(i);
    }
    return -1;
}

std::string_view KeywordAt(std::string_view keywords, int index)
{
    const Vector<std::string_view> list = SplitRcssList(keywords, ',');
    return index >= 0 && std::size_t(index) < list.size() ? list[std::size_t(index)] : std::string_view();
}

String FormatRcssNumber(float value)
{
    // Negative zero equals zero and so loses its sign here; infinities and NaN, which a style
    // sheet cannot express, also become "0".
    if (value == 0.f || !std::isfinite(value))
        return "0";
    std::array<char, 32> buffer{};
    // Without a precision argument, std::to_chars writes the shortest digits that identify the
    // float, independent of the locale. For a float these fit easily into 32 characters.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return String(buffer.data(), result.ptr);
}

// Rounds to two decimals first: 1.236 becomes "1.24". A tiny negative such as -0.001 rounds to
// negative zero and prints as "0".
String FormatDumpNumber(float value)
{
    return FormatRcssNumber(std::round(value * 100.f) / 100.f);
}

// Empty for a unit without a row in kUnitNames, such as a plain number or a combined set of units.
std::string_view UnitSuffix(Unit unit)
{
    for (const UnitName& name : kUnitNames) {
        if (name.unit == unit)
            return name.suffix;
    }
    return {};
}

} // namespace Detail

String Tween::ToString() const
{
    const auto name = [](Type type) { return String(Detail::kTweenNames[std::size_t(type)]); };
    // Has to come before the equality test below, which would otherwise name this case
    // "linear-in-out".
    if (m_typeIn == Linear && m_typeOut == Linear)
        return "linear";
    if (m_typeIn == m_typeOut)
        return name(m_typeIn) + "-in-out";
    if (m_typeOut == Linear)
        return name(m_typeIn) + "-in";
    if (m_typeIn == Linear)
        return name(m_typeOut) + "-out";
    // Two different curves have no name of their own in a style sheet.
    return name(m_typeIn) + "-in " + name(m_typeOut) + "-out";
}

} // namespace Rml
