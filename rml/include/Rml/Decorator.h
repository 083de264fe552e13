#pragma once

#include "Rml/Box.h"
#include "Rml/PropertyDictionary.h"
#include "Rml/Texture.h"
#include "Rml/Types.h"

namespace Rml {

/** Paints something on the elements whose `decorator` property names it. One decorator may serve
    several elements; what it needs per element lives in the element data it generates. Made by a
    DecoratorInstancer; shared by the property values that hold it. */
class Decorator {
public:
    Decorator();
    virtual ~Decorator();

    /** Prepares painting `element` in `paint_area` (the padding box); returns data handed back to
        RenderElement and ReleaseElementData (0 for none). */
    virtual DecoratorDataHandle GenerateElementData(Element* element, BoxArea paint_area) const = 0;
    virtual void ReleaseElementData(DecoratorDataHandle element_data) const = 0;
    /** Paints on `element`; the element's scissor and transform are already in place. */
    virtual void RenderElement(Element* element, DecoratorDataHandle element_data) const = 0;

protected:
    /** Keeps a texture for the decorator's lifetime; returns its index. */
    int AddTexture(Texture texture);
    int GetNumTextures() const;
    /** The texture at `index`, or an empty one. */
    Texture GetTexture(int index = 0) const;

private:
    Vector<Texture> m_textures;
};

/** One `name(arguments)` of a decorator declaration, resolved to its instancer. */
struct DecoratorDeclaration {
    String type;
    DecoratorInstancer* instancer = nullptr;
    PropertyDictionary properties;
    BoxArea paint_area = BoxArea::Padding;
};

/** The parsed value of a `decorator` property. */
struct DecoratorDeclarationList {
    Vector<DecoratorDeclaration> list;
    /** The declaration's text, as written. */
    String value;
};

} // namespace Rml
