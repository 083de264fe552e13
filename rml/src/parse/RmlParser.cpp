#include "core/Stub.h"

#include "Rml/Context.h"
#include "Rml/Element.h"

namespace Rml {

void Element::SetInnerRML(const String& /*rml*/)
{
    RML_STUB();
}

ElementDocument* Context::LoadDocument(const String& /*document_path*/)
{
    RML_STUB();
    return nullptr;
}

ElementDocument* Context::LoadDocumentFromMemory(const String& /*document_rml*/, const String& /*source_url*/)
{
    RML_STUB();
    return nullptr;
}

} // namespace Rml
