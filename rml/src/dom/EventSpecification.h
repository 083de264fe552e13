#pragma once

#include "Rml/Event.h"
#include "Rml/EventIds.h"
#include "Rml/Types.h"

// The built-in events (their phases and default actions) and the ids of custom event names.

namespace Rml::Detail {

struct EventSpecification {
    EventId id = EventId::Invalid;
    String type;
    /** Whether listeners can stop it. */
    bool interruptible = true;
    /** Whether it runs the bubble phase. */
    bool bubbles = true;
    DefaultActionPhase default_action_phase = DefaultActionPhase::None;
};

/** The specification of an id; a custom id (or an unknown one) gets the custom defaults: bubbles,
    interruptible, no default action. */
const EventSpecification& GetEventSpecification(EventId id);
/** The id of an event name: a built-in id, or a custom id made on first use ("" gives Invalid). */
EventId GetEventId(const String& type);
/** The name of an id ("" for an unknown one). */
const String& GetEventType(EventId id);

} // namespace Rml::Detail
