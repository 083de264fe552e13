#include "core/Stub.h"

#include "Rml/Element.h"

namespace Rml {

bool Element::SetProperty(const String& /*name*/, const String& /*value*/)
{
    RML_STUB();
    return false;
}

bool Element::SetProperty(PropertyId /*id*/, const Property& /*property*/)
{
    RML_STUB();
    return false;
}

void Element::RemoveProperty(const String& /*name*/)
{
    RML_STUB();
}

void Element::RemoveProperty(PropertyId /*id*/)
{
    RML_STUB();
}

const Property* Element::GetProperty(const String& /*name*/)
{
    RML_STUB();
    return nullptr;
}

const Property* Element::GetProperty(PropertyId /*id*/)
{
    RML_STUB();
    return nullptr;
}

const Property* Element::GetLocalProperty(const String& /*name*/)
{
    RML_STUB();
    return nullptr;
}

const Property* Element::GetLocalProperty(PropertyId /*id*/)
{
    RML_STUB();
    return nullptr;
}

const ComputedValues& Element::GetComputedValues() const
{
    RML_STUB();
    static const ComputedValues defaults;
    return defaults;
}

} // namespace Rml
