#include "core/Modules.h"
#include "dom/Hooks.h"
#include "input/InputState.h"

#include "Rml/ElementDocument.h"

#include <algorithm>

// The input module: what the focus, hover and active chains do when the tree changes, the update
// step that moves the hover to what the layout put under a pointer at rest, and the built-in
// default actions (DefaultActions.cpp). Blur events queued by a detach go out when the
// outermost dispatch ends, or at the start of the next Update when none was running.

namespace Rml::Detail {

void RunInputDefaultActions(Element& element, Event& event);

namespace {

/** Takes a pseudo-class off the chain's elements from the deepest through `root` and drops them
    from the chain (they left the tree under the rest). */
void CutChain(ElementChain& chain, const Element& root, const char* pseudo_class)
{
    const auto found = std::ranges::find_if(chain, [&](const ObserverPtr<Element>& e) { return e.get() == &root; });
    if (found == chain.end())
        return;
    for (auto it = chain.begin(); it != found + 1; ++it) {
        if (Element* element = it->get())
            element->SetPseudoClass(pseudo_class, false);
    }
    chain.erase(chain.begin(), found + 1);
}

void ClearChain(ElementChain& chain, const char* pseudo_class)
{
    for (const ObserverPtr<Element>& entry : chain) {
        if (Element* element = entry.get())
            element->SetPseudoClass(pseudo_class, false);
    }
    chain.clear();
}

bool InSubtree(const ObserverPtr<Element>& element, const Element& root)
{
    for (const Element* e = element.get(); e; e = e->GetParentNode()) {
        if (e == &root)
            return true;
    }
    return false;
}

class InputObserver final : public DomObserver {
public:
    void OnDetach(Element& root) override
    {
        InputState* state = FindInputState(root.GetContext());
        if (!state)
            return;
        CutChain(state->hover_chain, root, "hover");
        CutChain(state->active_chain, root, "active");
        for (ObserverPtr<Element>* held : {&state->pressed, &state->drag, &state->last_click}) {
            if (InSubtree(*held, root))
                *held = {};
        }
        if (!ChainHolds(state->focus_chain, &root))
            return;
        // The document takes the focus at once; the chain it leaves hears blur when the dispatch ends.
        ElementDocument* document = root.GetOwnerDocument();
        if (Element* old_focus = state->focus.get())
            old_focus->SetPseudoClass("focus", false);
        for (const ObserverPtr<Element>& entry : state->focus_chain) {
            if (entry.get() != document)
                state->pending_blurs.push_back({entry, document->GetObserverPtr()});
        }
        state->focus = document->GetObserverPtr();
        state->focus_chain = ChainOf(document);
        document->SetPseudoClass("focus", true);
    }

    void OnDestroy(Element& element) override
    {
        const DocumentData* document = GetDocumentData(element);
        InputState* state = document ? FindInputState(document->context) : nullptr;
        if (!state)
            return;
        // The document's elements die with it: the chains let go of them without events.
        if (ChainHolds(state->focus_chain, &element)) {
            state->focus = {};
            state->focus_chain.clear();
        }
        std::erase_if(state->pending_blurs, [&](const PendingBlur& blur) { return blur.document.get() == &element; });
        if (ChainHolds(state->hover_chain, &element))
            state->hover_chain.clear();
        if (ChainHolds(state->active_chain, &element))
            state->active_chain.clear();
    }

    void OnDocumentShow(ElementDocument& document, FocusFlag focus_flag) override
    {
        Context* context = document.GetContext();
        if (!context || focus_flag == FocusFlag::None)
            return;
        InputState& state = GetInputState(*context);
        const bool inside = ChainHolds(state.focus_chain, &document);
        if (focus_flag == FocusFlag::Document || !inside)
            ChangeFocus(*context, &document);
    }

    void OnDocumentHide(ElementDocument& document) override
    {
        InputState* state = FindInputState(document.GetContext());
        if (!state)
            return;
        if (ChainHolds(state->hover_chain, &document))
            ClearChain(state->hover_chain, "hover");
        if (ChainHolds(state->active_chain, &document))
            ClearChain(state->active_chain, "active");
        if (!ChainHolds(state->focus_chain, &document))
            return;
        if (GetDocumentData(document)->closing) {
            // A closing document's elements hear nothing.
            if (Element* focus = state->focus.get())
                focus->SetPseudoClass("focus", false);
            state->focus = {};
            state->focus_chain.clear();
            std::erase_if(state->pending_blurs, [&](const PendingBlur& blur) { return blur.document.get() == &document; });
        } else {
            ChangeFocus(*document.GetContext(), nullptr);
        }
    }

    void OnDispatchEnd() override
    {
        for (Context* context : GetContexts()) {
            if (InputState* state = FindInputState(context); state && !state->pending_blurs.empty())
                SendPendingBlurs(*context);
        }
    }
};

InputObserver g_observer;

bool InitialiseInput()
{
    AddDomObserver(ModuleId::kInput, &g_observer);
    SetDefaultAction(ModuleId::kInput, &RunInputDefaultActions);
    SetUpdateStep(UpdateStep::kHover, &FollowHover);
    return true;
}

void ShutdownInput()
{
    SetUpdateStep(UpdateStep::kHover, nullptr);
    SetDefaultAction(ModuleId::kInput, nullptr);
    RemoveDomObserver(&g_observer);
}

const bool kRegistered = RegisterModule({ModuleId::kInput, &InitialiseInput, &ShutdownInput, ShutdownOrder::kRegistries});

} // namespace
} // namespace Rml::Detail
