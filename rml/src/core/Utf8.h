#pragma once

#include "Rml/Types.h"

#include <string>
#include <string_view>

// UTF-8 helpers of the engine (over utfcpp). Invalid sequences never throw: each maximal invalid
// subpart becomes U+FFFD.

namespace Rml::Detail {

/** The text with every invalid sequence replaced by U+FFFD. */
String SanitizeUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text);
/** One code point as UTF-8; surrogates and values above U+10FFFF give U+FFFD. */
String EncodeUtf8(Character character);
/** The code points of the text (invalid sequences as U+FFFD). */
std::u32string DecodeUtf8(std::string_view text);
/** The number of code points, counting each invalid sequence as one. */
std::size_t CountCodePoints(std::string_view text);

} // namespace Rml::Detail
