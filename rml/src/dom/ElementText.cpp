#include "core/Stub.h"

#include "Rml/Element.h"

namespace Rml {

void Element::SetInnerText(std::string_view /*text*/)
{
    RML_STUB();
}

} // namespace Rml
