#include "core/Stub.h"

#include "Rml/Debug.h"

namespace Rml {

void Debug::DumpTree(const Element& /*root*/, std::ostream& /*out*/)
{
    RML_STUB();
}

} // namespace Rml
