/*
 * Gives a decorator instancer a property specification of its own and forwards both kinds of
 * registration to it, apart from the one element styles use.
 */
#include "style/PropertySpecification.h"

#include "Rml/DecoratorInstancer.h"

namespace Rml {

DecoratorInstancer::DecoratorInstancer() : m_specification(std::make_unique<Detail::PropertySpecification>()) {}

// Defined where PropertySpecification is complete, as destroying the owned object requires.
DecoratorInstancer::~DecoratorInstancer() = default;

PropertyDefinition& DecoratorInstancer::RegisterProperty(const String& property_name, const String& default_value)
{
    return m_specification->RegisterProperty(property_name, default_value, false, false);
}

ShorthandId DecoratorInstancer::RegisterShorthand(const String& shorthand_name, const String& property_names,
                                                  ShorthandType type)
{
    return m_specification->RegisterShorthand(shorthand_name, property_names, type);
}

} // namespace Rml
