#include "dom/ElementData.h"
#include "dom/EventSpecification.h"
#include "dom/Graveyard.h"

#include "Rml/Element.h"
#include "Rml/Event.h"
#include "Rml/EventListener.h"

#include <algorithm>

// Listeners and the dispatch of events through the tree: capture from the root down to the
// target's parent, then every listener of the target, then (for bubbling events) back up to the
// root, then the default actions unless a listener stopped the event.
// The tree may change under a running dispatch: the path is a snapshot, a listener added after the
// dispatch began is not called and one removed before its turn is not called, dead elements are
// skipped, and elements the engine releases meanwhile wait in the
// graveyard until the outermost dispatch returns.

namespace Rml {

namespace {

using Detail::ElementAccess;
using Detail::ListenerEntry;

std::uint64_t g_lastListenerSerial = 0;

bool Matches(const ListenerEntry& entry, EventId id, EventListener* listener, bool in_capture_phase)
{
    return entry.id == id && entry.listener == listener && entry.in_capture_phase == in_capture_phase;
}

/** Runs the element's listeners of the event that listen in this phase (at the target: all) and
    were added before the dispatch began (serial up to `last_serial`). */
void RunListeners(Element& element, Event& event, EventPhase phase, std::uint64_t last_serial)
{
    const Vector<ListenerEntry>& listeners = ElementAccess::Data(element).Listeners();
    Vector<ListenerEntry> snapshot;
    for (const ListenerEntry& entry : listeners) {
        if (entry.id == event.GetId() && entry.serial <= last_serial
            && (phase == EventPhase::Target || entry.in_capture_phase == (phase == EventPhase::Capture)))
            snapshot.push_back(entry);
    }
    if (snapshot.empty())
        return;
    const ObserverPtr<Element> alive = element.GetObserverPtr();
    for (const ListenerEntry& entry : snapshot) {
        if (!alive)
            return;
        // A listener removed before its turn is not called (nor one removed and added again).
        const Vector<ListenerEntry>& current = ElementAccess::Data(element).Listeners();
        if (std::ranges::none_of(current, [&](const ListenerEntry& e) { return e.serial == entry.serial; }))
            continue;
        event.SetPhase(phase);
        event.SetCurrentElement(&element);
        entry.listener->ProcessEvent(event);
        if (!event.IsImmediatePropagating())
            return;
    }
}

void RunDefaultAction(Element& element, Event& event, EventPhase phase)
{
    event.SetPhase(phase);
    event.SetCurrentElement(&element);
    element.ProcessDefaultAction(event);
}

bool Dispatch(Element& target, EventId id, const Dictionary& parameters)
{
    if (id == EventId::Invalid)
        return true;
    const Detail::EventSpecification& specification = Detail::GetEventSpecification(id);
    const Detail::DispatchScope scope;
    Event event(&target, id, specification.type, parameters, specification.interruptible);
    const std::uint64_t last_serial = g_lastListenerSerial;

    const ObserverPtr<Element> target_alive = target.GetObserverPtr();
    Vector<ObserverPtr<Element>> ancestors; // nearest first
    for (Element* ancestor = target.GetParentNode(); ancestor; ancestor = ancestor->GetParentNode())
        ancestors.push_back(ancestor->GetObserverPtr());

    for (auto it = ancestors.rbegin(); it != ancestors.rend() && event.IsPropagating(); ++it) {
        if (Element* element = it->get())
            RunListeners(*element, event, EventPhase::Capture, last_serial);
    }
    if (event.IsPropagating() && target_alive)
        RunListeners(*target_alive, event, EventPhase::Target, last_serial);
    if (specification.bubbles) {
        for (auto it = ancestors.begin(); it != ancestors.end() && event.IsPropagating(); ++it) {
            if (Element* element = it->get())
                RunListeners(*element, event, EventPhase::Bubble, last_serial);
        }
    }

    if (event.IsPropagating() && specification.default_action_phase != DefaultActionPhase::None) {
        if (target_alive)
            RunDefaultAction(*target_alive, event, EventPhase::Target);
        if (specification.default_action_phase == DefaultActionPhase::TargetAndBubble) {
            for (auto it = ancestors.begin(); it != ancestors.end() && event.IsPropagating(); ++it) {
                if (Element* element = it->get())
                    RunDefaultAction(*element, event, EventPhase::Bubble);
            }
        }
    }
    return event.IsPropagating();
}

} // namespace

void Element::AddEventListener(const String& event, EventListener* listener, bool in_capture_phase)
{
    AddEventListener(Detail::GetEventId(event), listener, in_capture_phase);
}

void Element::AddEventListener(EventId id, EventListener* listener, bool in_capture_phase)
{
    if (!listener || id == EventId::Invalid)
        return;
    Vector<ListenerEntry>& listeners = m_data->EditRare().listeners;
    if (std::ranges::any_of(listeners, [&](const ListenerEntry& e) { return Matches(e, id, listener, in_capture_phase); }))
        return;
    listeners.push_back({id, listener, in_capture_phase, ++g_lastListenerSerial});
    listener->OnAttach(this);
}

void Element::RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase)
{
    RemoveEventListener(Detail::GetEventId(event), listener, in_capture_phase);
}

void Element::RemoveEventListener(EventId id, EventListener* listener, bool in_capture_phase)
{
    if (!m_data->rare)
        return;
    Vector<ListenerEntry>& listeners = m_data->rare->listeners;
    const auto found =
        std::ranges::find_if(listeners, [&](const ListenerEntry& e) { return Matches(e, id, listener, in_capture_phase); });
    if (found == listeners.end())
        return;
    listeners.erase(found);
    listener->OnDetach(this);
}

bool Element::DispatchEvent(const String& type, const Dictionary& parameters)
{
    return Dispatch(*this, Detail::GetEventId(type), parameters);
}

bool Element::DispatchEvent(EventId id, const Dictionary& parameters)
{
    return Dispatch(*this, id, parameters);
}

} // namespace Rml
