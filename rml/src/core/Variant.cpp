/*
 * Compares variants by type and then by value, looking through the pointers to transforms and
 * decorators.
 */
#include "Rml/Decorator.h"
#include "Rml/Transform.h"
#include "Rml/Variant.h"

namespace Rml {

bool Variant::operator==(const Variant& other) const
{
    // Differing types are unequal without conversion, so int 1 is not double 1. This also makes
    // the std::get calls on other valid.
    if (m_value.index() != other.m_value.index())
        return false;
    switch (GetType()) {
    case TRANSFORMPTR: {
        const TransformPtr& a = std::get<TransformPtr>(m_value);
        const TransformPtr& b = std::get<TransformPtr>(other.m_value);
        return a == b || (a && b && *a == *b);
    }
    case DECORATORSPTR: {
        const DecoratorsPtr& a = std::get<DecoratorsPtr>(m_value);
        const DecoratorsPtr& b = std::get<DecoratorsPtr>(other.m_value);
        return a == b || (a && b && a->value == b->value);
    }
    default:
        return m_value == other.m_value;
    }
}

} // namespace Rml
