#include "core/Stub.h"

#include "Rml/Context.h"
#include "Rml/Core.h"
#include "Rml/Element.h"
#include "Rml/RenderManager.h"

namespace Rml {

namespace Detail {
struct RenderManagerData {};
} // namespace Detail

RenderManager::RenderManager(RenderInterface* render_interface) : m_renderInterface(render_interface) {}

RenderManager::~RenderManager() = default;

Geometry RenderManager::MakeGeometry(Mesh&& /*mesh*/)
{
    RML_STUB();
    return {};
}

Texture RenderManager::LoadTexture(const String& /*source*/, const String& /*document_path*/)
{
    RML_STUB();
    return {};
}

Vector2i Texture::GetDimensions() const
{
    RML_STUB();
    return {};
}

Geometry::~Geometry()
{
    Release();
}

Geometry::Geometry(Geometry&& other) noexcept
    : m_renderManager(std::exchange(other.m_renderManager, nullptr)), m_index(std::exchange(other.m_index, -1))
{}

Geometry& Geometry::operator=(Geometry&& other) noexcept
{
    if (this != &other) {
        Release();
        m_renderManager = std::exchange(other.m_renderManager, nullptr);
        m_index = std::exchange(other.m_index, -1);
    }
    return *this;
}

void Geometry::Render(Vector2f /*translation*/, Texture /*texture*/) const
{
    RML_STUB();
}

void Geometry::Release()
{
    if (!m_renderManager)
        return;
    RML_STUB();
    m_renderManager = nullptr;
    m_index = -1;
}

void MeshUtilities::GenerateQuad(Mesh& /*mesh*/, Vector2f /*origin*/, Vector2f /*dimensions*/,
                                 ColourbPremultiplied /*colour*/)
{
    RML_STUB();
}

void MeshUtilities::GenerateQuad(Mesh& /*mesh*/, Vector2f /*origin*/, Vector2f /*dimensions*/,
                                 ColourbPremultiplied /*colour*/, Vector2f /*top_left_texcoord*/,
                                 Vector2f /*bottom_right_texcoord*/)
{
    RML_STUB();
}

RenderManager& Context::GetRenderManager()
{
    RML_STUB();
    static RenderManager unused(nullptr);
    return unused;
}

RenderManager* Element::GetRenderManager() const
{
    RML_STUB();
    return nullptr;
}

bool Context::Render()
{
    RML_STUB();
    return true;
}

bool ReleaseTexture(const String& /*source*/, RenderInterface* /*render_interface*/)
{
    RML_STUB();
    return false;
}

} // namespace Rml
