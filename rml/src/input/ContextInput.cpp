#include "core/Globals.h"
#include "core/Utf8.h"
#include "dom/Graveyard.h"
#include "input/InputState.h"
#include "layout/StackingOrder.h"
#include "style/ElementStyle.h"

#include "Rml/Context.h"
#include "Rml/Core.h"
#include "Rml/SystemInterface.h"

// Mouse and keyboard input of a context. The mouse hit-tests the last layout: the element under it
// and its ancestors carry :hover, the chain under the left button :active. A press and a release
// hit-test again where the pointer rests, so they reach what is under it when they happen (content
// may have moved, scrolled or been replaced since the last move), and so does an update after
// anything changed (FollowHover), so :hover follows such content too. A left press first
// focuses the nearest ancestor-or-self that takes focus, then sends mousedown; a release on the
// element pressed sends click (and dblclick for a second click there within kDoubleClickTime). A
// press on an element with `drag: drag` starts a drag at the first move; a drag is not a click.
// Keys and text go to the focus element. Each call runs as one dispatch: what the handlers release,
// and blur events owed to detached elements, wait until it returns.

namespace Rml::Detail {

namespace {

constexpr double kDoubleClickTime = 0.5;
constexpr int kLeftButton = 0;

Element* Deepest(const ElementChain& chain)
{
    return chain.empty() ? nullptr : chain.front().get();
}

/** The nearest ancestor-or-self matching a computed-style test. */
template<typename Test>
Element* NearestStyled(Element* element, Test&& test)
{
    for (; element; element = element->GetParentNode()) {
        if (test(GetComputedStyle(*element)))
            return element;
    }
    return nullptr;
}

void SetCursor(InputState& state, Element* hover)
{
    const String cursor = hover ? GetComputedStyle(*hover).cursor : String();
    if (cursor == state.cursor)
        return;
    state.cursor = cursor;
    if (SystemInterface* system = GetSystemInterface())
        system->SetMouseCursor(cursor);
}

/** Hit-tests the mouse position again: :hover moves, mouseout and mouseover go to the old and the
    new element under the mouse, and the cursor follows. */
void UpdateHover(Context& context, InputState& state, int key_modifier_state)
{
    Element* hit = state.mouse_inside ? HitTest(context, state.mouse) : nullptr;
    Element* old_hover = Deepest(state.hover_chain);
    ElementChain chain = ChainOf(hit);
    for (const ObserverPtr<Element>& entry : state.hover_chain) {
        if (Element* element = entry.get(); element && !ChainHolds(chain, element))
            element->SetPseudoClass("hover", false);
    }
    for (const ObserverPtr<Element>& entry : chain)
        entry->SetPseudoClass("hover", true);
    state.hover_chain = std::move(chain);
    state.hover_tested_at = ChangeCount();
    SetCursor(state, hit);
    if (old_hover == hit)
        return;
    const ObserverPtr<Element> new_hover = hit ? hit->GetObserverPtr() : ObserverPtr<Element>();
    const Dictionary parameters = MouseParameters(state, key_modifier_state);
    if (old_hover)
        old_hover->DispatchEvent(EventId::Mouseout, parameters);
    if (Element* element = new_hover.get())
        element->DispatchEvent(EventId::Mouseover, parameters);
}

void SetActiveChain(InputState& state, ElementChain chain)
{
    for (const ObserverPtr<Element>& entry : state.active_chain) {
        if (Element* element = entry.get())
            element->SetPseudoClass("active", false);
    }
    state.active_chain = std::move(chain);
    for (const ObserverPtr<Element>& entry : state.active_chain)
        entry->SetPseudoClass("active", true);
}

Dictionary ButtonParameters(const InputState& state, int button_index, int key_modifier_state)
{
    Dictionary parameters = MouseParameters(state, key_modifier_state);
    parameters["button"] = Variant(button_index);
    return parameters;
}

/** After a left release on the element pressed: click, and dblclick for the second in time. */
void SendClick(InputState& state, Element& element, const Dictionary& parameters)
{
    const double now = GetSystemInterface()->GetElapsedTime();
    const bool double_click = state.last_click.get() == &element && now - state.last_click_time <= kDoubleClickTime;
    const ObserverPtr<Element> alive = element.GetObserverPtr();
    element.DispatchEvent(EventId::Click, parameters);
    if (!double_click) {
        state.last_click = alive;
        state.last_click_time = now;
        return;
    }
    state.last_click = {};
    if (alive)
        alive->DispatchEvent(EventId::Dblclick, parameters);
}

/** A key event to the focus element; true when there is none or nothing stopped the event. */
bool SendKey(Context& context, EventId id, Input::KeyIdentifier key_identifier, int key_modifier_state)
{
    const DispatchScope scope;
    Element* focus = context.GetFocusElement();
    if (!focus)
        return true;
    Dictionary parameters;
    parameters["key_identifier"] = Variant(int(key_identifier));
    AddModifierParameters(parameters, key_modifier_state);
    return focus->DispatchEvent(id, parameters);
}

} // namespace

void FollowHover(Context& context)
{
    InputState* state = FindInputState(&context);
    if (!state || !state->mouse_inside || state->hover_tested_at == ChangeCount())
        return;
    UpdateHover(context, *state, state->mouse_modifiers);
}

void AddModifierParameters(Dictionary& parameters, int key_modifier_state)
{
    parameters["ctrl_key"] = Variant(int((key_modifier_state & Input::KM_CTRL) != 0));
    parameters["shift_key"] = Variant(int((key_modifier_state & Input::KM_SHIFT) != 0));
    parameters["alt_key"] = Variant(int((key_modifier_state & Input::KM_ALT) != 0));
    parameters["meta_key"] = Variant(int((key_modifier_state & Input::KM_META) != 0));
}

Dictionary MouseParameters(const InputState& state, int key_modifier_state)
{
    Dictionary parameters;
    parameters["mouse_x"] = Variant(state.mouse.x);
    parameters["mouse_y"] = Variant(state.mouse.y);
    AddModifierParameters(parameters, key_modifier_state);
    return parameters;
}

} // namespace Rml::Detail

namespace Rml {

using Detail::InputState;

Element* Context::GetHoverElement()
{
    return Detail::Deepest(Detail::GetInputState(*this).hover_chain);
}

bool Context::ProcessKeyDown(Input::KeyIdentifier key_identifier, int key_modifier_state)
{
    return Detail::SendKey(*this, EventId::Keydown, key_identifier, key_modifier_state);
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key_identifier, int key_modifier_state)
{
    return Detail::SendKey(*this, EventId::Keyup, key_identifier, key_modifier_state);
}

bool Context::ProcessTextInput(Character character)
{
    return ProcessTextInput(Detail::EncodeUtf8(character));
}

bool Context::ProcessTextInput(const String& string)
{
    const Detail::DispatchScope scope;
    Element* focus = GetFocusElement();
    if (!focus || string.empty())
        return true;
    Dictionary parameters;
    parameters["text"] = Variant(Detail::SanitizeUtf8(string));
    return focus->DispatchEvent(EventId::Textinput, parameters);
}

bool Context::ProcessMouseMove(int x, int y, int key_modifier_state)
{
    const Detail::DispatchScope scope;
    InputState& state = Detail::GetInputState(*this);
    state.mouse = Vector2f(float(x), float(y));
    state.mouse_inside = true;
    state.mouse_modifiers = key_modifier_state;
    Detail::UpdateHover(*this, state, key_modifier_state);
    const Dictionary parameters = Detail::MouseParameters(state, key_modifier_state);
    if (Element* hover = GetHoverElement())
        hover->DispatchEvent(EventId::Mousemove, parameters);
    if (Element* drag = state.drag.get(); drag && (state.buttons & (1u << Detail::kLeftButton))) {
        const ObserverPtr<Element> alive = drag->GetObserverPtr();
        if (!std::exchange(state.dragging, true)) {
            Dictionary start = parameters;
            start["mouse_x"] = Variant(state.drag_origin.x);
            start["mouse_y"] = Variant(state.drag_origin.y);
            drag->DispatchEvent(EventId::Dragstart, start);
        }
        if (alive)
            alive->DispatchEvent(EventId::Drag, parameters);
    }
    return !IsMouseInteracting();
}

bool Context::ProcessMouseButtonDown(int button_index, int key_modifier_state)
{
    if (button_index < 0 || button_index >= 32)
        return true;
    const Detail::DispatchScope scope;
    InputState& state = Detail::GetInputState(*this);
    state.mouse_modifiers = key_modifier_state;
    Detail::UpdateHover(*this, state, key_modifier_state);
    state.buttons |= 1u << unsigned(button_index);
    if (button_index == Detail::kLeftButton) {
        // The focus moves before mousedown is sent.
        for (Element* element = GetHoverElement(); element; element = element->GetParentNode()) {
            if (Detail::GetComputedStyle(*element).focus != Style::Focus::None) {
                element->Focus();
                break;
            }
        }
        Element* hover = GetHoverElement();
        Detail::SetActiveChain(state, Detail::ChainOf(hover));
        state.pressed = hover ? hover->GetObserverPtr() : ObserverPtr<Element>();
        Element* drag = Detail::NearestStyled(hover, [](const Detail::ComputedStyle& s) { return s.drag == Style::Drag::Drag; });
        state.drag = drag ? drag->GetObserverPtr() : ObserverPtr<Element>();
        state.drag_origin = state.mouse;
        state.dragging = false;
    }
    if (Element* hover = GetHoverElement())
        hover->DispatchEvent(EventId::Mousedown, Detail::ButtonParameters(state, button_index, key_modifier_state));
    return !IsMouseInteracting();
}

bool Context::ProcessMouseButtonUp(int button_index, int key_modifier_state)
{
    if (button_index < 0 || button_index >= 32)
        return true;
    const Detail::DispatchScope scope;
    InputState& state = Detail::GetInputState(*this);
    state.mouse_modifiers = key_modifier_state;
    Detail::UpdateHover(*this, state, key_modifier_state);
    state.buttons &= ~(1u << unsigned(button_index));
    const Dictionary parameters = Detail::ButtonParameters(state, button_index, key_modifier_state);
    if (Element* hover = GetHoverElement())
        hover->DispatchEvent(EventId::Mouseup, parameters);
    if (button_index == Detail::kLeftButton) {
        Detail::SetActiveChain(state, {});
        Element* pressed = std::exchange(state.pressed, {}).get();
        Element* drag = std::exchange(state.drag, {}).get();
        if (std::exchange(state.dragging, false)) {
            if (drag)
                drag->DispatchEvent(EventId::Dragend, parameters);
        } else if (pressed && pressed == GetHoverElement()) {
            Detail::SendClick(state, *pressed, parameters);
        }
    }
    return !IsMouseInteracting();
}

bool Context::ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state)
{
    const Detail::DispatchScope scope;
    InputState& state = Detail::GetInputState(*this);
    Element* hover = GetHoverElement();
    if (!hover)
        return true;
    Dictionary parameters = Detail::MouseParameters(state, key_modifier_state);
    parameters["wheel_delta_x"] = Variant(wheel_delta.x);
    parameters["wheel_delta_y"] = Variant(wheel_delta.y);
    return hover->DispatchEvent(EventId::Mousescroll, parameters);
}

bool Context::ProcessMouseLeave()
{
    const Detail::DispatchScope scope;
    InputState& state = Detail::GetInputState(*this);
    state.mouse_inside = false;
    Detail::UpdateHover(*this, state, 0);
    return !IsMouseInteracting();
}

bool Context::IsMouseInteracting() const
{
    const InputState* state = Detail::FindInputState(this);
    return state && (state->buttons != 0 || Detail::Deepest(state->hover_chain));
}

} // namespace Rml
