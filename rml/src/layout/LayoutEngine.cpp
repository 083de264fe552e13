#include "core/Stub.h"

#include "Rml/Debug.h"
#include "Rml/Element.h"

namespace Rml {

Vector2f Element::GetAbsoluteOffset(BoxArea /*area*/)
{
    RML_STUB();
    return {};
}

const Box& Element::GetBox()
{
    RML_STUB();
    static const Box empty;
    return empty;
}

float Element::GetClientLeft()
{
    RML_STUB();
    return 0.f;
}

float Element::GetClientTop()
{
    RML_STUB();
    return 0.f;
}

float Element::GetClientWidth()
{
    RML_STUB();
    return 0.f;
}

float Element::GetClientHeight()
{
    RML_STUB();
    return 0.f;
}

void Element::DirtyLayout()
{
    RML_STUB();
}

bool Element::IsVisible(bool /*include_ancestors*/) const
{
    RML_STUB();
    return false;
}

void Debug::SetLayoutCache(bool /*enabled*/)
{
    RML_STUB();
}

bool Debug::IsLayoutCacheEnabled()
{
    RML_STUB();
    return true;
}

} // namespace Rml
