#pragma once

#include "Rml/PropertyDefinition.h"
#include "Rml/PropertyDictionary.h"
#include "Rml/Texture.h"
#include "Rml/Types.h"

namespace Rml {

namespace Detail {
struct PropertySpecification;
}

struct Sprite;

/** What a decorator instancer may use while it makes a decorator: textures relative to the style
    sheet that declared it, and the render manager. Made by the engine for each call. */
class DecoratorInstancerInterface {
public:
    DecoratorInstancerInterface(RenderManager& render_manager, const StyleSheet& style_sheet,
                                const String& source_path);

    /** Always null: the engine has no sprite sheets. */
    const Sprite* GetSprite(const String& name) const;
    /** The texture of `filename`, joined with the declaring style sheet's path. */
    Texture GetTexture(const String& filename) const;
    RenderManager& GetRenderManager() const { return m_renderManager; }

private:
    RenderManager& m_renderManager;
    const StyleSheet& m_styleSheet;
    String m_sourcePath;
};

/** Makes the decorators of one name. Registered with Factory::RegisterDecoratorInstancer; owned by
    the caller, who keeps it alive until after Shutdown. The instancer declares the properties its
    decorators take (in its constructor); the arguments of `name(arguments)` are parsed into them
    through its "decorator" shorthand. */
class DecoratorInstancer {
public:
    DecoratorInstancer();
    virtual ~DecoratorInstancer();
    DecoratorInstancer(const DecoratorInstancer&) = delete;
    DecoratorInstancer& operator=(const DecoratorInstancer&) = delete;

    /** A decorator for the declaration `name` with its parsed properties; null refuses it. */
    virtual SharedPtr<Decorator> InstanceDecorator(const String& name, const PropertyDictionary& properties,
                                                   const DecoratorInstancerInterface& instancer_interface) = 0;

    /** The properties and shorthands this instancer declared (for the engine's parser). */
    const Detail::PropertySpecification* GetPropertySpecification() const { return m_specification.get(); }

protected:
    /** Declares a decorator property with its default value; add parsers to the result. */
    PropertyDefinition& RegisterProperty(const String& property_name, const String& default_value);
    /** Declares a shorthand over comma-separated property names; "decorator" receives the arguments. */
    ShorthandId RegisterShorthand(const String& shorthand_name, const String& property_names, ShorthandType type);

private:
    UniquePtr<Detail::PropertySpecification> m_specification;
};

} // namespace Rml
