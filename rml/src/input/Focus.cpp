#include "core/Stub.h"

#include "Rml/Element.h"

namespace Rml {

bool Element::Focus()
{
    RML_STUB();
    return false;
}

void Element::Blur()
{
    RML_STUB();
}

} // namespace Rml
