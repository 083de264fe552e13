#include "core/Stub.h"

#include "Rml/Tween.h"

// Tween::ToString lives with the tween names of the style sheet parser (parse/PropertyParsers.cpp).

namespace Rml {

float Tween::operator()(float t) const
{
    RML_STUB();
    return t;
}

} // namespace Rml
