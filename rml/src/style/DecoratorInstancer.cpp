#include "core/Stub.h"
#include "style/PropertySpecification.h"

#include "Rml/DecoratorInstancer.h"

namespace Rml {

DecoratorInstancer::DecoratorInstancer() = default;

DecoratorInstancer::~DecoratorInstancer() = default;

PropertyDefinition& DecoratorInstancer::RegisterProperty(const String& /*property_name*/,
                                                         const String& /*default_value*/)
{
    RML_STUB();
    return Detail::UnregisteredDefinition();
}

ShorthandId DecoratorInstancer::RegisterShorthand(const String& /*shorthand_name*/, const String& /*property_names*/,
                                                  ShorthandType /*type*/)
{
    RML_STUB();
    return ShorthandId::Invalid;
}

} // namespace Rml
