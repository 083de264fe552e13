#pragma once

#include "Rml/Element.h"
#include "Rml/Property.h"
#include "Rml/PropertyIds.h"

// Values between two property values: numbers, lengths and angles in their own unit (mixed units
// through pixels at the last layout), colours premultiplied, transforms primitive by primitive
// (`none` standing for the identity of the other side's primitives). Anything else switches to
// the second value at the midpoint.

namespace Rml::Detail {

/** The value a fraction `t` (0 to 1, already eased) of the way from `from` to `to`, for the
    property `id` of `element` (whose font size, dp ratio and last layout resolve mixed units). */
Property Interpolate(const Element& element, PropertyId id, const Property& from, const Property& to, float t);

/** Whether two values interpolate smoothly rather than switching at the midpoint. */
bool Interpolates(const Element& element, PropertyId id, const Property& from, const Property& to);

} // namespace Rml::Detail
