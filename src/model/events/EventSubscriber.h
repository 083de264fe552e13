#pragma once

#include "model/events/EventBroadcaster.h"

#include <gsl/pointers>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

namespace velk::model::events {

/** A subscription holder: owns the listeners it created on its bus, at most one per event type,
    and takes them off the bus when cleared or destroyed.

    Thread: message thread. A listener's callback may publish, subscribe and clear or destroy
    other holders, but must not clear or destroy the holder that owns it (that is reported as a
    failed check). The holder must be cleared or destroyed before the bus. */
class EventSubscriber {
public:
    explicit EventSubscriber(gsl::not_null<EventBroadcaster*> broadcaster) : m_broadcaster(broadcaster) {}
    ~EventSubscriber() { unsubscribeAll(); }
    EventSubscriber(const EventSubscriber&) = delete;
    EventSubscriber& operator=(const EventSubscriber&) = delete;

    /** Registers a callback taking an E by value. A holder keeps its first subscription per type:
        a second one for the same type changes nothing. */
    template<typename E, typename Callback>
    void subscribe(Callback callback)
    {
        auto listener = std::make_unique<details::TypedListener<E>>(
            [callback = std::move(callback)](const E& event) { callback(event); });
        const auto typeIndex = details::typeIndex<E>();
        const auto [entry, inserted] = m_subscriptions.try_emplace(typeIndex);
        if (!inserted)
            return;
        entry->second = std::move(listener);
        m_broadcaster->addListener(typeIndex, entry->second.get());
    }

    /** Takes every listener of this holder off the bus and destroys them; the holder stays usable. */
    void unsubscribeAll();

    /** Number of event types this holder listens to. */
    [[nodiscard]] std::size_t subscriptionCount() const noexcept { return m_subscriptions.size(); }

private:
    gsl::not_null<EventBroadcaster*> m_broadcaster;
    std::unordered_map<std::uint32_t, std::unique_ptr<details::NonTypedListener>> m_subscriptions;
};

} // namespace velk::model::events
