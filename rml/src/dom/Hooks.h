#pragma once

#include "core/Modules.h"

#include "Rml/ElementDocument.h"
#include "Rml/Types.h"

// How the modules above dom learn what happens in the tree without dom linking them: each
// registers an observer (from its module's initialise, removed at its shutdown) and the steps of
// Context::Update it runs. Observers are called in module order.

namespace Rml::Detail {

/** Tree events a module above dom reacts to. Every function has an empty default. */
class DomObserver {
public:
    virtual ~DomObserver() = default;

    /** `root` (with its subtree) was just inserted under a parent; `root` may now belong to a
        document (GetOwnerDocument) or still be detached. Runs before the OnChildAdd hooks. */
    virtual void OnAttach(Element& /*root*/) {}
    /** `root` (with its subtree) is about to leave its parent; it still belongs to its document.
        Runs after the OnChildRemove hooks. Focus and hover leave the subtree here. */
    virtual void OnDetach(Element& /*root*/) {}
    /** The element is being destroyed (its listeners have been told, its children not yet). */
    virtual void OnDestroy(Element& /*element*/) {}
    /** A document's tree has been built from its markup (sheets and bindings load here). */
    virtual void OnDocumentLoad(ElementDocument& /*document*/) {}
    /** Show() was called (focus_flag says whether the document takes the focus). */
    virtual void OnDocumentShow(ElementDocument& /*document*/, FocusFlag /*focus_flag*/) {}
    /** Hide() or Close() took the document out of sight. */
    virtual void OnDocumentHide(ElementDocument& /*document*/) {}
    /** The outermost event dispatch (or input call) returned: queued work runs here. */
    virtual void OnDispatchEnd() {}
};

void AddDomObserver(ModuleId module, DomObserver* observer);
void RemoveDomObserver(DomObserver* observer);
/** Calls `call` on every observer in module order. */
template<typename Call>
void NotifyDomObservers(Call&& call);

/** The steps of Context::Update that modules above dom fill in, in the order they run. kHover
    follows a pointer at rest to what the layout moved under it. */
enum class UpdateStep { kData, kOnUpdate, kAnimation, kStyle, kLayout, kHover, kPostLayout, kCount };
using UpdateStepFunction = void (*)(Context& context);
/** Installs (or, with null, removes) the function of a step. */
void SetUpdateStep(UpdateStep step, UpdateStepFunction function);
UpdateStepFunction GetUpdateStep(UpdateStep step);

/** A module's built-in default actions (the wheel's scrolling, a scrollbar thumb's dragging), run by
    Element::ProcessDefaultAction; an element that overrides it calls the base to keep them. */
using DefaultActionFunction = void (*)(Element& element, Event& event);
/** Installs (or, with null, removes) a module's default actions; they run in module order. */
void SetDefaultAction(ModuleId module, DefaultActionFunction function);
void RunDefaultActions(Element& element, Event& event);

// Implementation detail of NotifyDomObservers.
const Vector<DomObserver*>& DomObservers();

template<typename Call>
void NotifyDomObservers(Call&& call)
{
    // By index: observers change only at module start and stop, never from inside a call.
    const Vector<DomObserver*>& observers = DomObservers();
    for (std::size_t i = 0; i < observers.size(); ++i)
        call(*observers[i]);
}

} // namespace Rml::Detail
