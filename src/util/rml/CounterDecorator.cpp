/*
 * Draws a pill-shaped background behind an element, either as one filled shape or as a shape with
 * an edge. The instancer fixes the variant and passes on the render context. Each decorated
 * element gets its own canvas, created with its element data, refilled at every render and freed
 * on release, so the decorator itself holds no per-element state.
 */
#include "util/rml/CounterDecorator.h"

#include "gfx/RenderContext.h"
#include "gfx/VectorCanvas.h"

#include <Rml/Element.h>
#include <Rml/PropertyDefinition.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velk::util::rml {

namespace {

/** What the decorator keeps per element. */
struct CounterData {
    // Offset and size must both be taken from this same box, or the shape would shift against the
    // element.
    Rml::BoxArea paintArea;
    // Null when there is no render context; rendering then does nothing.
    std::unique_ptr<quarn::gfx::VectorCanvas> canvas;
};

// Drops the colour's own alpha, so a translucent style colour is still drawn solid.
quarn::gfx::Color32 opaque(Rml::Colourb colour)
{
    return {colour.red, colour.green, colour.blue, 255};
}

} // namespace

CounterDecorator::CounterDecorator(quarn::gfx::RenderContext* renderContext, bool fill)
    : m_renderContext(renderContext), m_fill(fill)
{}

CounterDecorator::~CounterDecorator() = default;

// One sixteenth of the height, rounded down but at least 1: 40 gives 2, and 10 gives 1.
int CounterDecorator::strokeWidth(float height) noexcept
{
    const float width = std::floor(height / 16.0f);
    return width >= 1.0f ? static_cast<int>(width) : 1;
}

Rml::DecoratorDataHandle CounterDecorator::GenerateElementData(Rml::Element* /*element*/, Rml::BoxArea paint_area) const
{
    // The returned handle owns this allocation until ReleaseElementData deletes it. The canvas
    // starts at size 0 by 0 because the real size is set when rendering.
    auto* data = new CounterData{paint_area, nullptr};
    if (m_renderContext != nullptr)
        data->canvas = std::make_unique<quarn::gfx::VectorCanvas>(*m_renderContext, quarn::gfx::SizeI{0, 0});
    return reinterpret_cast<Rml::DecoratorDataHandle>(data);
}

void CounterDecorator::ReleaseElementData(Rml::DecoratorDataHandle element_data) const
{
    delete reinterpret_cast<CounterData*>(element_data);
}

void CounterDecorator::RenderElement(Rml::Element* element, Rml::DecoratorDataHandle element_data) const
{
    auto* data = reinterpret_cast<CounterData*>(element_data);
    if (data == nullptr || data->canvas == nullptr || element == nullptr)
        return;
    const Rml::Vector2f position = element->GetAbsoluteOffset(data->paintArea);
    const Rml::Vector2f size = element->GetBox().GetSize(data->paintArea);
    const Rml::Style::ComputedValues& values = element->GetComputedValues();
    const quarn::gfx::Color32 text = opaque(values.color());
    const quarn::gfx::Color32 border = opaque(values.border_top_color());
    const auto o = static_cast<float>(strokeWidth(size.y));

    quarn::gfx::VectorCanvas& canvas = *data->canvas;
    // The shapes are rebuilt on each render, so changes of size or colour need no separate
    // tracking.
    canvas.clear();
    (void)canvas.add(quarn::gfx::RoundedRect{0.0f, 0.0f, size.x, size.y, size.y / 2.0f, size.y / 2.0f,
                                             m_fill ? border : text});
    // The smaller pill covers the middle of the first and leaves its text-coloured rim showing. At
    // 100 by 32 the stroke is 2, so the inner pill is 96 by 28 at (2, 2), with radius 14 inside
    // the outer 16.
    if (!m_fill) {
        const float inner = size.y - 2.0f * o;
        (void)canvas.add(quarn::gfx::RoundedRect{o, o, size.x - 2.0f * o, inner, inner / 2.0f, inner / 2.0f, border});
    }
    // The canvas takes whole pixels, so fractions are cut off, while the draw call below gets the
    // unrounded size.
    canvas.setSize({static_cast<int>(size.x), static_cast<int>(size.y)});
    canvas.setScale({1.0f, 1.0f});
    // Paired with popState so that state changed by the draw does not carry over to what is
    // rendered next.
    m_renderContext->pushState();
    canvas.draw(position.x, position.y, size.x, size.y);
    m_renderContext->popState();
}

CounterDecoratorInstancer::CounterDecoratorInstancer(GuiContext guiContext, bool fill)
    : m_guiContext(guiContext), m_fill(fill)
{
    // Lets the style sheet pass one string to the decorator; its value is not read when the
    // decorator is created.
    RegisterProperty("type", "").AddParser("string");
    RegisterShorthand("decorator", "type", Rml::ShorthandType::FallThrough);
}

CounterDecoratorInstancer::~CounterDecoratorInstancer() = default;

Rml::SharedPtr<Rml::Decorator> CounterDecoratorInstancer::InstanceDecorator(
    const Rml::String& /*name*/, const Rml::PropertyDictionary& /*properties*/,
    const Rml::DecoratorInstancerInterface& /*instancer_interface*/)
{
    return std::make_shared<CounterDecorator>(m_guiContext.renderContext, m_fill);
}

} // namespace velk::util::rml
