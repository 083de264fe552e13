#include "core/Stub.h"

#include "Rml/Context.h"

namespace Rml {

Element* Context::GetFocusElement()
{
    RML_STUB();
    return nullptr;
}

Element* Context::GetHoverElement()
{
    RML_STUB();
    return nullptr;
}

bool Context::ProcessKeyDown(Input::KeyIdentifier /*key_identifier*/, int /*key_modifier_state*/)
{
    RML_STUB();
    return true;
}

bool Context::ProcessKeyUp(Input::KeyIdentifier /*key_identifier*/, int /*key_modifier_state*/)
{
    RML_STUB();
    return true;
}

bool Context::ProcessTextInput(Character /*character*/)
{
    RML_STUB();
    return true;
}

bool Context::ProcessTextInput(const String& /*string*/)
{
    RML_STUB();
    return true;
}

bool Context::ProcessMouseMove(int /*x*/, int /*y*/, int /*key_modifier_state*/)
{
    RML_STUB();
    return true;
}

bool Context::ProcessMouseButtonDown(int /*button_index*/, int /*key_modifier_state*/)
{
    RML_STUB();
    return true;
}

bool Context::ProcessMouseButtonUp(int /*button_index*/, int /*key_modifier_state*/)
{
    RML_STUB();
    return true;
}

bool Context::ProcessMouseWheel(Vector2f /*wheel_delta*/, int /*key_modifier_state*/)
{
    RML_STUB();
    return true;
}

bool Context::ProcessMouseLeave()
{
    RML_STUB();
    return true;
}

bool Context::IsMouseInteracting() const
{
    RML_STUB();
    return false;
}

} // namespace Rml
