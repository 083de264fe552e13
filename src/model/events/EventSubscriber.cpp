/*
 * Takes the holder's listeners off the bus first, then destroys them by clearing the map.
 */
#include "model/events/EventSubscriber.h"

namespace velk::model::events {

void EventSubscriber::unsubscribeAll()
{
    for (const auto& [typeIndex, listener] : m_subscriptions)
        m_broadcaster->removeListener(typeIndex, listener.get());
    m_subscriptions.clear();
}

} // namespace velk::model::events
