#include "input/InputState.h"
#include "layout/LayoutBox.h"
#include "style/ElementStyle.h"

#include "Rml/Context.h"
#include "Rml/Event.h"

// The input module's built-in default action: the wheel scrolls the nearest element (the target,
// then each ancestor) that can move that way, by the delta times kWheelStep dp, and stops there.

namespace Rml::Detail {

namespace {

constexpr float kWheelStep = 48.f;

bool Scrollable(Style::Overflow overflow)
{
    return overflow == Style::Overflow::Auto || overflow == Style::Overflow::Scroll;
}

/** Whether the offset can move by `delta` within [0, range]. */
bool CanMove(float offset, float range, float delta)
{
    return (delta > 0.f && offset < range) || (delta < 0.f && offset > 0.f);
}

void Scroll(Element& element, Event& event)
{
    const LayoutBox* box = FindLayoutBox(element);
    if (!box || !box->has_box || !box->used.Rare().scroll_size)
        return;
    const ComputedValues& values = GetComputedStyle(element).values;
    const Vector2f delta(event.GetParameter("wheel_delta_x", 0.f), event.GetParameter("wheel_delta_y", 0.f));
    const bool x = Scrollable(values.overflow_x())
                   && CanMove(element.GetScrollLeft(), element.GetScrollWidth() - element.GetClientWidth(), delta.x);
    const bool y = Scrollable(values.overflow_y())
                   && CanMove(element.GetScrollTop(), element.GetScrollHeight() - element.GetClientHeight(), delta.y);
    if (!x && !y)
        return;
    const Context* context = element.GetContext();
    const float step = kWheelStep * (context ? context->GetDensityIndependentPixelRatio() : 1.f);
    if (x)
        element.SetScrollLeft(element.GetScrollLeft() + delta.x * step);
    if (y)
        element.SetScrollTop(element.GetScrollTop() + delta.y * step);
    event.StopPropagation();
}

} // namespace

void RunInputDefaultActions(Element& element, Event& event)
{
    if (event.GetId() == EventId::Mousescroll)
        Scroll(element, event);
}

} // namespace Rml::Detail
