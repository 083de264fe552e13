#include "core/Stub.h"

#include "Rml/Debug.h"

namespace Rml {

void Debug::DumpStyle(const Element& /*root*/, std::ostream& /*out*/)
{
    RML_STUB();
}

} // namespace Rml
