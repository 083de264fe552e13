#pragma once

#include "Rml/Types.h"

namespace Rml {

/** Receives events of the elements it is added to. Not owned by the elements: the owner removes it
    (or the element is destroyed, which calls OnDetach) before destroying it. */
class EventListener {
public:
    virtual ~EventListener() = default;

    /** Called for each event the listener was added for, in the phases it listens to. */
    virtual void ProcessEvent(Event& event) = 0;
    /** Called when the listener is added to `element`. */
    virtual void OnAttach(Element* /*element*/) {}
    /** Called when the listener is removed from `element`, and for every listener still attached
        when `element` is destroyed. */
    virtual void OnDetach(Element* /*element*/) {}
};

} // namespace Rml
