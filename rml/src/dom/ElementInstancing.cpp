#include "Rml/Element.h"
#include "Rml/ElementInstancer.h"
#include "Rml/Factory.h"
#include "Rml/Log.h"

// Making and releasing elements through their instancers. This lives in dom, not beside the
// factory's registries in core: only code that links dom may touch an Element.

namespace Rml {

void ElementReleaser::operator()(Element* element) const
{
    if (!element)
        return;
    if (ElementInstancer* instancer = element->m_instancer)
        instancer->ReleaseElement(element);
    else
        delete element;
}

ElementPtr Factory::InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes)
{
    ElementInstancer* instancer = GetElementInstancer(tag);
    if (!instancer) {
        Log::Message(Log::LT_ERROR, "No element instancer for the tag '%s'.", tag.c_str());
        return {};
    }
    ElementPtr element = instancer->InstanceElement(parent, tag, attributes);
    if (element)
        element->m_instancer = instancer;
    return element;
}

} // namespace Rml
