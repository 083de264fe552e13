#include "core/Stub.h"

#include "Rml/Element.h"

namespace Rml {

void Element::AddEventListener(const String& /*event*/, EventListener* /*listener*/, bool /*in_capture_phase*/)
{
    RML_STUB();
}

void Element::AddEventListener(EventId /*id*/, EventListener* /*listener*/, bool /*in_capture_phase*/)
{
    RML_STUB();
}

void Element::RemoveEventListener(const String& /*event*/, EventListener* /*listener*/, bool /*in_capture_phase*/)
{
    RML_STUB();
}

void Element::RemoveEventListener(EventId /*id*/, EventListener* /*listener*/, bool /*in_capture_phase*/)
{
    RML_STUB();
}

bool Element::DispatchEvent(const String& /*type*/, const Dictionary& /*parameters*/)
{
    RML_STUB();
    return true;
}

bool Element::DispatchEvent(EventId /*id*/, const Dictionary& /*parameters*/)
{
    RML_STUB();
    return true;
}

} // namespace Rml
