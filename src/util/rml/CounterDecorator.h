#pragma once

#include "util/rml/GuiContext.h"

#include <Rml/Decorator.h>
#include <Rml/DecoratorInstancer.h>

namespace velk::util::rml {

/** A counter badge behind an element's text: a pill with rounded ends drawn as vector shapes.
    The stroke variant is a ring in the element's "color" around a body in its border colour,
    the fill variant a body in the border colour only; both opaque, whatever the opacity. Each
    decorated element has its own canvas (in its element data): a frame draws a canvas's pixels
    as they are when the frame is replayed, so badges cannot share one. */
class CounterDecorator final : public Rml::Decorator {
public:
    CounterDecorator(quarn::gfx::RenderContext* renderContext, bool fill);
    ~CounterDecorator() override;

    Rml::DecoratorDataHandle GenerateElementData(Rml::Element* element, Rml::BoxArea paint_area) const override;
    void ReleaseElementData(Rml::DecoratorDataHandle element_data) const override;
    void RenderElement(Rml::Element* element, Rml::DecoratorDataHandle element_data) const override;

    /** The ring's width for a badge of the height: the whole number of height / 16, at least 1. */
    [[nodiscard]] static int strokeWidth(float height) noexcept;

private:
    quarn::gfx::RenderContext* m_renderContext;
    bool m_fill;
};

/** Makes the counter decorators of one name ("product-counter-fill" with `fill`,
    "product-counter-stroke" without). Its one property "type" (from product-counter-stroke(update))
    is read and not used. */
class CounterDecoratorInstancer final : public Rml::DecoratorInstancer {
public:
    CounterDecoratorInstancer(GuiContext guiContext, bool fill);
    ~CounterDecoratorInstancer() override;

    Rml::SharedPtr<Rml::Decorator> InstanceDecorator(const Rml::String& name, const Rml::PropertyDictionary& properties,
                                                     const Rml::DecoratorInstancerInterface& instancer_interface) override;

private:
    GuiContext m_guiContext;
    bool m_fill;
};

} // namespace velk::util::rml
