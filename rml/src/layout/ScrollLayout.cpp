#include "core/Stub.h"

#include "Rml/Element.h"
#include "Rml/ElementScroll.h"

namespace Rml {

namespace Detail {
struct ElementScrollData {};
} // namespace Detail

float Element::GetScrollLeft()
{
    RML_STUB();
    return 0.f;
}

float Element::GetScrollTop()
{
    RML_STUB();
    return 0.f;
}

void Element::SetScrollLeft(float /*scroll_left*/)
{
    RML_STUB();
}

void Element::SetScrollTop(float /*scroll_top*/)
{
    RML_STUB();
}

float Element::GetScrollWidth()
{
    RML_STUB();
    return 0.f;
}

float Element::GetScrollHeight()
{
    RML_STUB();
    return 0.f;
}

ElementScroll* Element::GetElementScroll() const
{
    RML_STUB();
    return nullptr;
}

void Element::SetScrollableOverflowRectangle(Vector2f /*scrollable_overflow_rectangle*/,
                                             bool /*clamp_scroll_offset*/)
{
    RML_STUB();
}

ElementScroll::ElementScroll(Element* element) : m_element(element) {}

ElementScroll::~ElementScroll() = default;

void ElementScroll::EnableScrollbar(Orientation /*orientation*/, float /*element_width*/)
{
    RML_STUB();
}

void ElementScroll::DisableScrollbar(Orientation /*orientation*/)
{
    RML_STUB();
}

void ElementScroll::FormatScrollbars()
{
    RML_STUB();
}

float ElementScroll::GetScrollbarSize(Orientation /*orientation*/)
{
    RML_STUB();
    return 0.f;
}

} // namespace Rml
