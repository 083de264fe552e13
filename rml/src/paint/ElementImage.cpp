/*
 * An element that loads the texture named by its src attribute, gives layout its dimensions and
 * draws it over its content box. ResolveTexture does the loading, on whichever comes first:
 * joining the tree, a changed src or a layout request. OnUpdate then watches for reloads, and
 * OnRender keeps its quad in the element's PaintState between frames. The helpers for fitting an
 * image and rounding positions also serve the image decorator.
 */
#include "layout/LayoutBox.h"
#include "paint/ImagePaint.h"
#include "paint/PaintState.h"
#include "paint/RenderManagerData.h"
#include "style/ElementStyle.h"

#include "Rml/ElementDocument.h"
#include "Rml/RenderManager.h"

#include <algorithm>
#include <cmath>

namespace Rml::Detail {

Rectanglef ContainedRectangle(Rectanglef area, Vector2i image)
{
    if (image.x <= 0 || image.y <= 0 || area.Width() <= 0.f || area.Height() <= 0.f)
        return area;
    // The tighter direction sets the scale. A 50 x 50 image in a 200 x 100 area gets min(4, 2) =
    // 2, so it is 100 x 100 and moves 50 to the right to be centred.
    const float scale = std::min(area.Width() / float(image.x), area.Height() / float(image.y));
    const Vector2f size{float(image.x) * scale, float(image.y) * scale};
    return Rectanglef::FromPositionSize(area.TopLeft() + (area.Size() - size) * 0.5f, size);
}

Vector2f PixelPosition(const Element& element)
{
    return PixelPosition(AbsoluteBorderPosition(element));
}

Vector2f PixelPosition(Vector2f position)
{
    return {std::round(position.x), std::round(position.y)};
}

ElementImage::ElementImage(const String& tag) : Element(tag) {}

void ElementImage::ResolveTexture()
{
    if (m_resolved)
        return;
    ElementDocument* document = GetOwnerDocument();
    RenderManager* manager = GetRenderManager();
    if (!document || !manager)
        return;
    // Set only once a document and a manager exist, so an earlier call leaves the work to a later
    // one. It is set before loading, so a failed load or absent src isn't tried again on each
    // call.
    m_resolved = true;
    const String source = GetAttribute<String>("src", "");
    m_texture = source.empty() ? Texture() : manager->LoadTexture(source, document->GetSourceURL());
    m_generation = GetTextureGeneration(m_texture);
}

bool ElementImage::GetIntrinsicDimensions(Vector2f& dimensions, float& ratio)
{
    ResolveTexture();
    // Remembered for OnUpdate, which compares against what layout was last told.
    m_dimensions = m_texture.GetDimensions();
    dimensions = {float(m_dimensions.x), float(m_dimensions.y)};
    ratio = m_dimensions.y > 0 ? float(m_dimensions.x) / float(m_dimensions.y) : 0.f;
    return true;
}

void ElementImage::OnUpdate()
{
    // A released texture loads again here; only new dimensions need a new layout.
    const int generation = GetTextureGeneration(m_texture);
    if (generation == m_generation)
        return;
    // Stored before the size check, so one reload is handled once. A reload at the same size needs
    // no layout.
    m_generation = generation;
    if (m_texture.GetDimensions() != m_dimensions)
        DirtyLayout();
}

void ElementImage::OnRender()
{
    const LayoutBox* layout = FindLayoutBox(*this);
    RenderManager* manager = GetRenderManager();
    if (!m_texture || !layout || !manager)
        return;
    const ComputedValues& values = GetComputedValues();
    if (values.visibility() != Style::Visibility::Visible)
        return;
    const Box& box = layout->used.box;
    const Rectanglef area = Rectanglef::FromPositionSize(box.GetPosition(BoxArea::Content), box.GetSize(BoxArea::Content));
    const ColourbPremultiplied colour = values.image_color().ToPremultiplied(values.opacity());
    PaintState& paint = GetPaintState(*this);
    // The quad doesn't depend on the texture, so a new image with the same area and colour reuses
    // it.
    if (!paint.image || area != paint.image_area || colour != paint.image_colour) {
        Mesh mesh;
        MeshUtilities::GenerateQuad(mesh, area.TopLeft(), area.Size(), colour);
        paint.image = manager->MakeGeometry(std::move(mesh));
        paint.image_area = area;
        paint.image_colour = colour;
    }
    paint.image.Render(PixelPosition(*this), m_texture);
}

void ElementImage::OnAttributeChange(const ElementAttributes& changed)
{
    Element::OnAttributeChange(changed);
    if (changed.find("src") == changed.end())
        return;
    // The flag must be cleared first, or ResolveTexture would return at once and leave the texture
    // empty.
    m_resolved = false;
    m_texture = {};
    ResolveTexture();
    DirtyLayout();
}

void ElementImage::OnChildAdd(Element* child)
{
    Element::OnChildAdd(child);
    // The element is passed to its own OnChildAdd when it is itself added, which is a chance to
    // load before layout asks.
    if (child == this)
        ResolveTexture();
}

} // namespace Rml::Detail
