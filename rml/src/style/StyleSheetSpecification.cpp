#include "core/Stub.h"
#include "style/PropertySpecification.h"

#include "Rml/StyleSheetSpecification.h"

namespace Rml {

PropertyDefinition& Detail::UnregisteredDefinition()
{
    static PropertyDefinition definition(PropertyId::Invalid, String(), false, false);
    return definition;
}

PropertyDefinition::PropertyDefinition(PropertyId id, const String& default_value, bool inherited,
                                       bool forces_layout)
    : m_id(id), m_defaultText(default_value), m_inherited(inherited), m_forcesLayout(forces_layout)
{}

PropertyDefinition& PropertyDefinition::AddParser(const String& /*parser_name*/, const String& /*parser_parameters*/)
{
    RML_STUB();
    return *this;
}

String Property::ToString() const
{
    RML_STUB();
    return value.Get<String>();
}

PropertyDefinition& StyleSheetSpecification::RegisterProperty(const String& /*property_name*/,
                                                              const String& /*default_value*/, bool /*inherited*/,
                                                              bool /*forces_layout*/)
{
    RML_STUB();
    return Detail::UnregisteredDefinition();
}

ShorthandId StyleSheetSpecification::RegisterShorthand(const String& /*shorthand_name*/,
                                                       const String& /*property_names*/, ShorthandType /*type*/)
{
    RML_STUB();
    return ShorthandId::Invalid;
}

PropertyId StyleSheetSpecification::GetPropertyId(const String& /*property_name*/)
{
    RML_STUB();
    return PropertyId::Invalid;
}

ShorthandId StyleSheetSpecification::GetShorthandId(const String& /*shorthand_name*/)
{
    RML_STUB();
    return ShorthandId::Invalid;
}

const String& StyleSheetSpecification::GetPropertyName(PropertyId /*id*/)
{
    RML_STUB();
    static const String empty;
    return empty;
}

const PropertyDefinition* StyleSheetSpecification::GetProperty(PropertyId /*id*/)
{
    RML_STUB();
    return nullptr;
}

} // namespace Rml
