#pragma once

#include "Rml/DecoratorInstancer.h"
#include "Rml/Element.h"
#include "Rml/Geometry.h"
#include "Rml/MeshUtilities.h"
#include "Rml/Rectangle.h"
#include "Rml/Texture.h"

// The engine's own images: the `image()` decorator and the `img` element.

namespace Rml::Detail {

class ImageDecoratorInstancer final : public DecoratorInstancer {
public:
    ImageDecoratorInstancer();
    SharedPtr<Decorator> InstanceDecorator(const String& name, const PropertyDictionary& properties,
                                           const DecoratorInstancerInterface& instancer_interface) override;

private:
    PropertyId m_image = PropertyId::Invalid;
    PropertyId m_fit = PropertyId::Invalid;
};

/** The built-in `img`: its `src` texture (joined with the document's path) at its intrinsic size,
    drawn over the content box (its geometry lives in the element's paint state, which a detached
    element gives up). After Rml::ReleaseTexture of its source it loads the texture again
    in its next OnUpdate and asks for layout only when the dimensions changed. */
class ElementImage : public Element {
public:
    explicit ElementImage(const String& tag);

    bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;

protected:
    void OnUpdate() override;
    void OnRender() override;
    void OnAttributeChange(const ElementAttributes& changed) override;
    void OnChildAdd(Element* child) override;

private:
    /** Finds the texture of `src` when the element has a context and has not looked yet. */
    void ResolveTexture();

    bool m_resolved = false;
    Texture m_texture;
    int m_generation = -1;
    Vector2i m_dimensions;
};

/** `area` shrunk to the largest rectangle of the image's ratio that fits it, centred. */
Rectanglef ContainedRectangle(Rectanglef area, Vector2i image);
/** The element's border-box corner in context coordinates, on whole pixels (geometry's translation). */
Vector2f PixelPosition(const Element& element);
/** A position in context coordinates on whole pixels. */
Vector2f PixelPosition(Vector2f position);

} // namespace Rml::Detail
