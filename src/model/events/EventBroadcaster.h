#pragma once

#include "model/events/EventBox.h"
#include "model/events/Listener.h"

#include <juce_events/juce_events.h>

#include <gsl/pointers>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::model::events {

/** The event bus. Publishing appends the event to a pending list and triggers one asynchronous
    update for any number of events; the update, on the message thread, delivers every pending
    event in publishing order to the listeners of its type in the order they were registered.
    Events published during a delivery are delivered by the next one. An event of a type nobody
    listens to is dropped.

    Thread: everything runs on the message thread; nothing here checks it. Ownership: one bus
    per process, owned by the controller context; listeners belong to their holders
    (EventSubscriber), which must be cleared or destroyed before the bus. */
class EventBroadcaster {
public:
    EventBroadcaster();
    ~EventBroadcaster();
    EventBroadcaster(const EventBroadcaster&) = delete;
    EventBroadcaster& operator=(const EventBroadcaster&) = delete;

    /** Appends the event to the pending list and triggers the delivery; never calls a listener. */
    template<typename E>
    void broadcast(E event)
    {
        m_pendingEvents.emplace_back(std::move(event));
        m_listenerCallback.triggerAsyncUpdate();
    }

    /** Appends the listener to the list of the type; a listener already in it is not added again. */
    void addListener(std::uint32_t typeIndex, gsl::not_null<details::NonTypedListener*> listener);

    /** Removes the first occurrence of the listener from the list of the type. A delivery running
        over that list stays correct: the remaining listeners are each called once and a removed
        listener that was not reached yet is not called. */
    void removeListener(std::uint32_t typeIndex, gsl::not_null<details::NonTypedListener*> listener);

    /** Number of events waiting for the next delivery. */
    [[nodiscard]] std::size_t pendingCount() const noexcept { return m_pendingEvents.size(); }

    /** Whether an update message is queued. */
    [[nodiscard]] bool isUpdatePending() const noexcept { return m_listenerCallback.isUpdatePending(); }

    /** Runs the queued delivery now, if one is queued (for callers that cannot pump the loop). */
    void handleUpdateNowIfNeeded() { m_listenerCallback.handleUpdateNowIfNeeded(); }

    /** Calls `callback` after each delivery, once all its events reached their listeners, while
        `owner` lives: work that several events of one delivery ask for is then done once. */
    void addDeliveryEndCallback(std::weak_ptr<const void> owner, std::function<void()> callback);

private:
    /** The asynchronous updater that runs the delivery for its bus. */
    class EventListenerCallback final : public juce::AsyncUpdater {
    public:
        explicit EventListenerCallback(EventBroadcaster& broadcaster) : m_broadcaster(broadcaster) {}
        ~EventListenerCallback() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;

    private:
        EventBroadcaster& m_broadcaster;
    };

    /** A walk of one list in progress; removals adjust it so the walk stays correct. */
    struct Walk {
        std::size_t index = 0;
        std::size_t end = 0;
        Walk* outer = nullptr;
    };

    struct ListenerList {
        std::vector<details::NonTypedListener*> listeners; // not owned, in registration order
        Walk* walks = nullptr;                              // innermost running walk first
    };

    void deliverPending();
    void deliver(const details::EventBox& event);

    EventListenerCallback m_listenerCallback;
    std::unordered_map<std::uint32_t, ListenerList> m_listeners;
    std::vector<details::EventBox> m_pendingEvents;
    /** The buffer of the last delivery, emptied, kept for the next one's events. */
    std::vector<details::EventBox> m_spareEvents;
    details::NonTypedListener* m_currentListener = nullptr;
    std::vector<std::pair<std::weak_ptr<const void>, std::function<void()>>> m_deliveryEndCallbacks;
};

} // namespace velk::model::events
