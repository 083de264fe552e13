#pragma once

#include "Rml/Types.h"
#include "Rml/Unit.h"
#include "Rml/Variant.h"

namespace Rml {

/** A parsed style value: the value, its unit and the specificity of the rule that declared it.
    Keywords are stored as the index into the property's keyword list. A plain value. */
class Property {
public:
    Property() = default;
    template<typename T>
    Property(const T& value_, Unit unit_, int specificity_ = -1)
        : value(value_), unit(unit_), specificity(specificity_)
    {}

    /** The value converted to T (see Variant::Get). */
    template<typename T>
    T Get() const
    {
        return value.Get<T>();
    }
    /** The value with its unit, for numbers and lengths. */
    NumericValue GetNumericValue() const { return {value.Get<float>(), unit}; }
    /** The value as a style sheet would write it ("10px", "50%", "bold", "#ff0000ff"). */
    String ToString() const;

    /** Equal value and unit; the declaring rule does not count. */
    bool operator==(const Property& other) const { return unit == other.unit && value == other.value; }

    Variant value;
    Unit unit = Unit::UNKNOWN;
    int specificity = -1;
    /** The property's definition and the index of the parser that read the value; set by parsing. */
    const PropertyDefinition* definition = nullptr;
    int parser_index = -1;
};

} // namespace Rml
