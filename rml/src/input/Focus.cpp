#include "input/InputState.h"
#include "style/ElementStyle.h"

#include "Rml/Context.h"
#include "Rml/ElementDocument.h"

#include <algorithm>

// The focus: one element per context with the pseudo-class :focus. A change sends blur to the
// elements that left the chain (deepest first), then focus to those that joined it. When the focus
// element or an ancestor leaves its document, the document takes the focus at once and the blur
// events wait for the end of the running dispatch (Module.cpp queues them).

namespace Rml::Detail {

InputState& GetInputState(Context& context)
{
    return GetContextModuleState<InputState>(context, ModuleId::kInput);
}

InputState* FindInputState(const Context* context)
{
    if (!context)
        return nullptr;
    auto& slot = ContextAccess::Data(const_cast<Context&>(*context)).module_states[std::size_t(ModuleId::kInput)];
    return static_cast<InputState*>(slot.get());
}

ElementChain ChainOf(Element* element)
{
    ElementChain chain;
    for (; element; element = element->GetParentNode())
        chain.push_back(element->GetObserverPtr());
    return chain;
}

bool ChainHolds(const ElementChain& chain, const Element* element)
{
    return element && std::ranges::any_of(chain, [&](const ObserverPtr<Element>& e) { return e.get() == element; });
}

namespace {

/** Sends a state event to each live element of `chain` that is not in `other`, deepest first. */
void SendToLeavers(const ElementChain& chain, const ElementChain& other, EventId id)
{
    for (const ObserverPtr<Element>& entry : chain) {
        if (Element* element = entry.get(); element && !ChainHolds(other, element))
            element->DispatchEvent(id, Dictionary());
    }
}

/** Whether the element is in a shown, open document of a context and its style lets it take focus. */
bool CanTakeFocus(const Element& element)
{
    const ElementDocument* document = element.GetOwnerDocument();
    const DocumentData* data = document ? GetDocumentData(*document) : nullptr;
    return !IsTextNode(element) && data && data->context && data->shown && !data->closing
           && GetComputedStyle(element).focus != Style::Focus::None;
}

} // namespace

void ChangeFocus(Context& context, Element* element)
{
    InputState& state = GetInputState(context);
    if (state.focus.get() == element)
        return;
    const ElementChain old_chain = std::move(state.focus_chain);
    if (Element* old_focus = state.focus.get())
        old_focus->SetPseudoClass("focus", false);
    state.focus = element ? element->GetObserverPtr() : ObserverPtr<Element>();
    state.focus_chain = ChainOf(element);
    if (element)
        element->SetPseudoClass("focus", true);
    const ElementChain new_chain = state.focus_chain;
    const ObserverPtr<Element> target = state.focus;
    SendToLeavers(old_chain, new_chain, EventId::Blur);
    // A blur handler may have moved the focus elsewhere: that change sent its own events.
    if (state.focus == target)
        SendToLeavers(new_chain, old_chain, EventId::Focus);
}

void SendPendingBlurs(Context& context)
{
    InputState& state = GetInputState(context);
    if (state.sending_blurs)
        return;
    state.sending_blurs = true;
    while (!state.pending_blurs.empty()) {
        const Vector<PendingBlur> batch = std::move(state.pending_blurs);
        state.pending_blurs.clear();
        for (const PendingBlur& blur : batch) {
            Element* element = blur.element.get();
            const Element* document = blur.document.get();
            if (element && document && !GetDocumentData(*document)->closing)
                element->DispatchEvent(EventId::Blur, Dictionary());
        }
    }
    state.sending_blurs = false;
}

} // namespace Rml::Detail

namespace Rml {

Element* Context::GetFocusElement()
{
    return Detail::GetInputState(*this).focus.get();
}

bool Element::Focus()
{
    Context* context = GetContext();
    if (!context || !Detail::CanTakeFocus(*this))
        return false;
    Detail::ChangeFocus(*context, this);
    return context->GetFocusElement() == this;
}

void Element::Blur()
{
    Context* context = GetContext();
    if (context && context->GetFocusElement() == this)
        Detail::ChangeFocus(*context, GetOwnerDocument() == this ? nullptr : GetOwnerDocument());
}

} // namespace Rml
