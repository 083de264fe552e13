#include "core/Stub.h"
#include "dom/ContextData.h"

#include "Rml/Context.h"
#include "Rml/Core.h"

#include <limits>

namespace Rml {

Context* CreateContext(const String& /*name*/, Vector2i /*dimensions*/, RenderInterface* /*render_interface*/)
{
    RML_STUB();
    return nullptr;
}

Context::Context(const String& name, RenderInterface* render_interface)
    : m_name(name), m_renderInterface(render_interface), m_data(std::make_unique<Detail::ContextData>())
{}

Context::~Context() = default;

const String& Context::GetName() const
{
    return m_name;
}

bool Context::Update()
{
    RML_STUB();
    return true;
}

void Context::SetDimensions(Vector2i /*dimensions*/)
{
    RML_STUB();
}

Vector2i Context::GetDimensions() const
{
    RML_STUB();
    return {};
}

void Context::SetDensityIndependentPixelRatio(float /*dp_ratio*/)
{
    RML_STUB();
}

float Context::GetDensityIndependentPixelRatio() const
{
    RML_STUB();
    return 1.f;
}

ElementDocument* Context::GetDocument(const String& /*id*/)
{
    RML_STUB();
    return nullptr;
}

void Context::RequestNextUpdate(double /*delay*/)
{
    RML_STUB();
}

double Context::GetNextUpdateDelay() const
{
    RML_STUB();
    return std::numeric_limits<double>::infinity();
}

} // namespace Rml
