#include "core/Stub.h"

#include "Rml/ElementDocument.h"

namespace Rml {

ElementDocument::ElementDocument(const String& tag) : Element(tag) {}

ElementDocument::~ElementDocument() = default;

void ElementDocument::Show(ModalFlag /*modal_flag*/, FocusFlag /*focus_flag*/)
{
    RML_STUB();
}

void ElementDocument::Hide()
{
    RML_STUB();
}

void ElementDocument::Close()
{
    RML_STUB();
}

ElementPtr ElementDocument::CreateElement(const String& /*name*/)
{
    RML_STUB();
    return {};
}

ElementPtr ElementDocument::CreateTextNode(const String& /*text*/)
{
    RML_STUB();
    return {};
}

const String& ElementDocument::GetSourceURL() const
{
    RML_STUB();
    static const String empty;
    return empty;
}

const String& ElementDocument::GetTitle() const
{
    RML_STUB();
    static const String empty;
    return empty;
}

} // namespace Rml
