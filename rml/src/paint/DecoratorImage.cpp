/*
 * Draws an image behind the decorator interface. InstanceDecorator reads the source and fit from
 * the parsed properties, loads the texture and makes an ImageDecorator. That builds a quad per
 * element in GenerateElementData, draws it in RenderElement and frees it in ReleaseElementData,
 * the handle between them being a heap-allocated Geometry. The decorator holds nothing about a
 * particular element, so one instance can serve several.
 */
#include "core/Globals.h"
#include "layout/LayoutBox.h"
#include "paint/ImagePaint.h"
#include "style/ElementStyle.h"

#include "Rml/Decorator.h"
#include "Rml/DecoratorInstancer.h"
#include "Rml/Element.h"
#include "Rml/Log.h"
#include "Rml/RenderManager.h"

// The built-in `image(<source> [fill | contain])` decorator: the texture stretched over the padding
// box (fill), or as large as fits it with its ratio kept, centred (contain); tinted by image-color.

namespace Rml::Detail {

namespace {

class ImageDecorator final : public Decorator {
public:
    ImageDecorator(Texture texture, String source, bool contain) : m_source(std::move(source)), m_contain(contain)
    {
        AddTexture(texture);
    }

    DecoratorDataHandle GenerateElementData(Element* element, BoxArea paint_area) const override
    {
        RenderManager* manager = element->GetRenderManager();
        const LayoutBox* layout = FindLayoutBox(*element);
        // A zero handle is valid for the other two methods: RenderElement skips it and deleting
        // null does nothing.
        if (!manager || !layout)
            return 0;
        const Box& box = layout->used.box;
        Rectanglef area = Rectanglef::FromPositionSize(box.GetPosition(paint_area), box.GetSize(paint_area));
        // Loads the texture; one that failed is not drawn (its geometry stays for a later reload).
        const Vector2i dimensions = GetTexture().GetDimensions();
        if (dimensions.x <= 0 || dimensions.y <= 0)
            Log::Message(Log::LT_WARNING, "The image decorator on '%s': the image '%s' could not be loaded; it draws nothing.",
                         element->GetAddress().c_str(), m_source.c_str());
        if (m_contain)
            area = ContainedRectangle(area, dimensions);
        const ComputedValues& values = GetComputedStyle(*element).values;
        Mesh mesh;
        // Tint and opacity are baked into the vertices, as the area is, so a change to either
        // shows only once the element data is generated again.
        MeshUtilities::GenerateQuad(mesh, area.TopLeft(), area.Size(), values.image_color().ToPremultiplied(values.opacity()));
        // The handle owns this Geometry; it must be given to ReleaseElementData exactly once.
        return DecoratorDataHandle(new Geometry(manager->MakeGeometry(std::move(mesh))));
    }

    void ReleaseElementData(DecoratorDataHandle element_data) const override
    {
        delete reinterpret_cast<Geometry*>(element_data);
    }

    void RenderElement(Element* element, DecoratorDataHandle element_data) const override
    {
        // The position is added at draw time, so an element that moves or scrolls keeps its mesh.
        if (const auto* geometry = reinterpret_cast<const Geometry*>(element_data))
            geometry->Render(PixelPosition(*element), GetTexture());
    }

private:
    String m_source;
    bool m_contain;
};

} // namespace

ImageDecoratorInstancer::ImageDecoratorInstancer()
{
    m_image = RegisterProperty("image", "").AddParser("string").GetId();
    // A keyword's value is its place in this list, fill 0 and contain 1. InstanceDecorator
    // compares with 1, so the order matters.
    m_fit = RegisterProperty("fit", "fill").AddParser("keyword", "fill, contain").GetId();
    RegisterShorthand("decorator", "image, fit", ShorthandType::FallThrough);
}

// Returns null without a source or when the interface gives an empty texture. A missing fit
// property counts as fill.
SharedPtr<Decorator> ImageDecoratorInstancer::InstanceDecorator(const String& /*name*/, const PropertyDictionary& properties,
                                                                const DecoratorInstancerInterface& instancer_interface)
{
    const Property* image = properties.GetProperty(m_image);
    const String source = image ? image->Get<String>() : String();
    if (source.empty()) {
        Log::Message(Log::LT_WARNING, "The image decorator needs a source.");
        return nullptr;
    }
    const Texture texture = instancer_interface.GetTexture(source);
    if (!texture)
        return nullptr;
    const Property* fit = properties.GetProperty(m_fit);
    return std::make_shared<ImageDecorator>(texture, source, fit && fit->Get<int>() == 1);
}

} // namespace Rml::Detail

namespace Rml {

// The source path goes along so that a relative filename can be resolved against it.
Texture DecoratorInstancerInterface::GetTexture(const String& filename) const
{
    return m_renderManager.LoadTexture(filename, m_sourcePath);
}

} // namespace Rml
