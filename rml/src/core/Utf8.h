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

/** Whether the code point extends the character before it (a combining mark, a joiner, a
    variation selector, an emoji modifier or tag): text is never cut before one. */
bool ExtendsCharacter(Character character);
/** The byte offsets at which the text may be cut without splitting a character: 0, the end, and
    every start of a code point that neither extends the one before nor follows a zero-width joiner
    or the first of a pair of regional indicators (a flag). An invalid byte is a character of its
    own. */
void CharacterBoundaries(std::string_view text, Vector<std::size_t>& boundaries);

} // namespace Rml::Detail
