/*
 * Keeps the shared registry through which modules hook into the dom: observers, one function for
 * each update step and one default action for each module. Observers are kept in module order,
 * whatever order the modules registered in. Setting a step or default action replaces the earlier
 * function.
 */
#include "dom/Hooks.h"

#include "Rml/Event.h"

#include <algorithm>
#include <array>

namespace Rml::Detail {

namespace {

struct Registration {
    ModuleId module;
    DomObserver* observer;
};

struct HookState {
    Vector<Registration> registrations;
    Vector<DomObserver*> observers; // in module order
    // Value-initialised, so a step that was never set reads as null.
    std::array<UpdateStepFunction, std::size_t(UpdateStep::kCount)> steps{};
    std::array<DefaultActionFunction, std::size_t(ModuleId::kCount)> default_actions{};
};

HookState& State()
{
    static HookState state;
    return state;
}

// The stable sort keeps observers of one module in the order they were added: A for module 2, B
// for module 1, then C for module 2 gives B, A, C.
void Rebuild(HookState& state)
{
    std::ranges::stable_sort(state.registrations, {}, [](const Registration& r) { return int(r.module); });
    state.observers.clear();
    for (const Registration& registration : state.registrations)
        state.observers.push_back(registration.observer);
}

} // namespace

void AddDomObserver(ModuleId module, DomObserver* observer)
{
    HookState& state = State();
    // An observer is registered once; adding it again, even for another module, changes nothing.
    if (!observer || std::ranges::find(state.observers, observer) != state.observers.end())
        return;
    state.registrations.push_back({module, observer});
    Rebuild(state);
}

void RemoveDomObserver(DomObserver* observer)
{
    HookState& state = State();
    std::erase_if(state.registrations, [&](const Registration& r) { return r.observer == observer; });
    Rebuild(state);
}

const Vector<DomObserver*>& DomObservers()
{
    return State().observers;
}

void SetUpdateStep(UpdateStep step, UpdateStepFunction function)
{
    State().steps[std::size_t(step)] = function;
}

UpdateStepFunction GetUpdateStep(UpdateStep step)
{
    return State().steps[std::size_t(step)];
}

void SetDefaultAction(ModuleId module, DefaultActionFunction function)
{
    State().default_actions[std::size_t(module)] = function;
}

void RunDefaultActions(Element& element, Event& event)
{
    // Array order is module order. Propagation is tested before each call, so a module that stops
    // the event keeps the later ones from acting on it.
    for (const DefaultActionFunction function : State().default_actions) {
        if (function && event.IsPropagating())
            function(element, event);
    }
}

} // namespace Rml::Detail
