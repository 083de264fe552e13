/*
 * Keeps a decorator's textures in a list addressed by the index AddTexture returns, and lets
 * decorator instancers look up sprites in their style sheet.
 */
#include "Rml/Decorator.h"
#include "Rml/DecoratorInstancer.h"
#include "Rml/StyleSheet.h"

namespace Rml {

Decorator::Decorator() = default;

Decorator::~Decorator() = default;

int Decorator::AddTexture(Texture texture)
{
    m_textures.push_back(texture);
    return int(m_textures.size()) - 1;
}

int Decorator::GetNumTextures() const
{
    return int(m_textures.size());
}

Texture Decorator::GetTexture(int index) const
{
    // An index outside the list gives an empty Texture, so asking a decorator that has added none
    // is allowed.
    if (index < 0 || index >= GetNumTextures())
        return {};
    return m_textures[std::size_t(index)];
}

DecoratorInstancerInterface::DecoratorInstancerInterface(RenderManager& render_manager, const StyleSheet& style_sheet,
                                                         const String& source_path)
    : m_renderManager(render_manager), m_styleSheet(style_sheet), m_sourcePath(source_path)
{}

const Sprite* DecoratorInstancerInterface::GetSprite(const String& name) const
{
    return m_styleSheet.GetSprite(name);
}

} // namespace Rml
