#pragma once

#include "Rml/EventIds.h"
#include "Rml/Types.h"
#include "Rml/Variant.h"

namespace Rml {

/** Where an event is on its way: from the document down (Capture), at its target (Target), back
    up (Bubble). */
enum class EventPhase { None = 0, Capture = 1, Target = 2, Bubble = 4 };
/** Where an event's default action runs: nowhere, on the target, or on the target and then each
    ancestor while the event still propagates. */
enum class DefaultActionPhase { None = 0, Target = 2, TargetAndBubble = 2 | 4 };

/** One event on its way through the tree. Listeners receive it by reference for the duration of
    ProcessEvent only. */
class Event {
public:
    Event() = default;
    Event(Element* target, EventId id, const String& type, const Dictionary& parameters, bool interruptible)
        : m_type(type), m_id(id), m_parameters(parameters), m_target(target), m_interruptible(interruptible)
    {}
    virtual ~Event();

    const String& GetType() const { return m_type; }
    EventId GetId() const { return m_id; }
    EventPhase GetPhase() const { return m_phase; }
    void SetPhase(EventPhase phase) { m_phase = phase; }

    /** The element whose listeners run now. */
    Element* GetCurrentElement() const { return m_current; }
    void SetCurrentElement(Element* element) { m_current = element; }
    /** The element the event was dispatched to. */
    Element* GetTargetElement() const { return m_target; }

    /** Stops the event after the listeners of the current element (interruptible events only). */
    void StopPropagation()
    {
        if (m_interruptible)
            m_propagating = false;
    }
    /** Stops the event at once, skipping the current element's remaining listeners. */
    void StopImmediatePropagation()
    {
        if (m_interruptible) {
            m_propagating = false;
            m_immediatePropagating = false;
        }
    }
    bool IsInterruptible() const { return m_interruptible; }
    bool IsPropagating() const { return m_propagating; }
    bool IsImmediatePropagating() const { return m_immediatePropagating; }

    /** A parameter converted to T, or `default_value` when it is absent or does not convert. */
    template<typename T>
    T GetParameter(const String& key, const T& default_value) const
    {
        const auto found = m_parameters.find(key);
        return found == m_parameters.end() ? default_value : found->second.Get<T>(default_value);
    }
    const Dictionary& GetParameters() const { return m_parameters; }

private:
    String m_type;
    EventId m_id = EventId::Invalid;
    Dictionary m_parameters;
    Element* m_target = nullptr;
    Element* m_current = nullptr;
    EventPhase m_phase = EventPhase::None;
    bool m_interruptible = false;
    bool m_propagating = true;
    bool m_immediatePropagating = true;
};

} // namespace Rml
