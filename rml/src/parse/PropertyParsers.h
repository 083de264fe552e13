#pragma once

#include "Rml/Colour.h"
#include "Rml/Property.h"
#include "Rml/Tween.h"
#include "Rml/Types.h"
#include "Rml/Unit.h"

#include <optional>
#include <string_view>

// The value parsers that need nothing but the text: numbers with units, keywords, strings,
// colours and transforms. A property definition names its parsers ("keyword", "length", ...);
// the style module adds the ones that need the property registry (transition, animation,
// decorator). Each parser reads one whole declaration value or refuses it.

namespace Rml::Detail {

/** Reads `value` into `property` (value and unit); false refuses it. `parameters` are the ones
    given to AddParser (for "keyword": the keywords, comma-separated, in index order; for the
    numeric parsers: "non-negative" or none). */
using ValueParseFunction = bool (*)(std::string_view value, std::string_view parameters, Property& property);

struct ValueParser {
    std::string_view name;
    ValueParseFunction parse = nullptr;
    /** The units the parser produces, so a value given as a Property can be checked against it. */
    Unit units = Unit::UNKNOWN;
};

/** The parameter of a numeric parser that refuses negative numbers (sizes, widths, font sizes). */
inline constexpr const char kNonNegative[] = "non-negative";
/** Whether a numeric parser given `parameters` takes `number`. */
bool NumberFitsRange(float number, std::string_view parameters);

/** The parser of that name: "keyword", "string", "number", "length", "length_percent",
    "number_length_percent", "angle", "colour" (or "color") or "transform"; null for another. */
const ValueParser* FindValueParser(std::string_view name);

/** A number with an optional unit suffix; the unit must be one of `allowed`. A plain number takes
    `plain_unit` (UNKNOWN refuses plain numbers, except 0 when `allowed` has a length). */
std::optional<NumericValue> ParseNumericValue(std::string_view text, Unit allowed, Unit plain_unit);
/** `#rgb`, `#rgba`, `#rrggbb`, `#rrggbbaa`, `rgb()`, `rgba()`, `transparent` or one of the 16 basic names. */
std::optional<Colourb> ParseColour(std::string_view text);
/** "linear", or a curve with its direction: "quadratic-in", "cubic-out", "sine-in-out", ... */
std::optional<Tween> ParseTween(std::string_view text);

/** The index of `word` (compared without case) in a comma-separated keyword list, or -1. */
int FindKeyword(std::string_view keywords, std::string_view word);
/** The keyword at `index` of a comma-separated list, or "" when there is none. */
std::string_view KeywordAt(std::string_view keywords, int index);

/** A number as a style sheet writes it: shortest form, no trailing zeros ("0.5", "12", "-3.25"). */
String FormatRcssNumber(float value);
/** A computed number as the engine's dumps write it: at most two decimals, trailing zeros trimmed. */
String FormatDumpNumber(float value);
/** The suffix of a numeric unit ("px", "%", "s"; "" for plain numbers and non-numeric units). */
std::string_view UnitSuffix(Unit unit);

} // namespace Rml::Detail
