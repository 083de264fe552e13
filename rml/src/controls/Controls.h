#pragma once

#include "Rml/Element.h"

// The engine's own elements: `input` (type "checkbox": a click toggles "checked" and sends change;
// type "button": a container of its children) and `progress` (a non-DOM `fill` child as wide as
// value/max of the content box). The controls module registers their instancers.

namespace Rml::Detail {

class ElementInput final : public Element {
public:
    using Element::Element;
    void ProcessDefaultAction(Event& event) override;

protected:
    void OnAttributeChange(const ElementAttributes& changed_attributes) override;
};

class ElementProgress final : public Element {
public:
    explicit ElementProgress(const String& tag);

protected:
    void OnAttributeChange(const ElementAttributes& changed_attributes) override;

private:
    void FormatFill();

    Element* m_fill = nullptr;
};

/** Scrollbar thumbs (`sliderbar`) follow a drag: the default action of dragstart and drag. */
void DragSliderbar(Element& element, Event& event);

} // namespace Rml::Detail
