#include "core/Stub.h"

#include "Rml/Element.h"

namespace Rml {

ElementPtr Element::Clone() const
{
    RML_STUB();
    return {};
}

} // namespace Rml
