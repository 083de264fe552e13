/*
 * Holds released elements until a flush destroys them. Dispatch scopes nest through one shared
 * depth counter, and only the end of the outermost scope flushes and then tells the observers.
 */
#include "dom/Graveyard.h"

#include "dom/Hooks.h"

#include "Rml/Element.h"

namespace Rml::Detail {

namespace {

struct GraveyardState {
    Vector<ElementPtr> buried;
    int dispatch_depth = 0;
};

GraveyardState& State()
{
    static GraveyardState state;
    return state;
}

} // namespace

void Bury(ElementPtr element)
{
    if (element)
        State().buried.push_back(std::move(element));
}

void FlushGraveyard()
{
    // Destroying an element may bury more (a custom element's destructor), so repeat until empty.
    Vector<ElementPtr>& buried = State().buried;
    while (!buried.empty()) {
        // Moved to a local list first, so a destructor that calls Bury appends to the shared list
        // and not to the one being destroyed.
        Vector<ElementPtr> batch = std::move(buried);
        buried.clear();
        batch.clear();
    }
}

std::size_t GraveyardSize()
{
    return State().buried.size();
}

DispatchScope::DispatchScope()
{
    ++State().dispatch_depth;
}

DispatchScope::~DispatchScope()
{
    // The depth is already zero during the flush, so an event dispatched from a destructor opens
    // an outermost scope of its own.
    if (--State().dispatch_depth > 0)
        return;
    FlushGraveyard();
    NotifyDomObservers([](DomObserver& observer) { observer.OnDispatchEnd(); });
}

bool DispatchScope::IsDispatching()
{
    return State().dispatch_depth > 0;
}

} // namespace Rml::Detail
