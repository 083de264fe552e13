#pragma once

#include "parse/PropertyParsers.h"

#include "Rml/Animation.h"
#include "Rml/Colour.h"
#include "Rml/Property.h"

#include <string_view>

// The value parsers that need the property registry or the decorator instancers: `transition`
// (property names), `animation` and `decorator` (instancers and their own properties).

namespace Rml::Detail {

/** The parser of that name among "transition", "animation" and "decorator", or null. */
const ValueParser* FindStyleValueParser(std::string_view name);

/** Values as a style sheet would write them (Property::ToString). */
String FormatColour(Colourb colour);
String FormatTransform(const Transform* transform);
String FormatTransitions(const TransitionList& transitions);
String FormatAnimations(const AnimationList& animations);

} // namespace Rml::Detail
