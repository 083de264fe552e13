#include "core/Stub.h"

#include "Rml/Debug.h"

namespace Rml {

void Debug::DumpLayout(const Element& /*root*/, std::ostream& /*out*/, DumpOptions /*options*/)
{
    RML_STUB();
}

} // namespace Rml
