#pragma once

#include "Rml/Variant.h"

namespace Rml {

/** Converts between the value types a Variant holds, by the same table as Variant::GetInto:
    integers exactly (a conversion out of range fails), doubles to integers truncated toward zero
    when finite and in range, numbers to text in decimal (doubles in their shortest round-trip
    form), text to numbers when the whole text (spaces around it aside) is a number, booleans as
    1 and 0, and "true", "false", "1", "0" and "" as booleans. */
template<typename Source, typename Dest>
class TypeConverter {
public:
    /** False (and `dest` untouched) when the value does not convert. */
    static bool Convert(const Source& src, Dest& dest) { return Variant(src).GetInto(dest); }
};

} // namespace Rml
