#include "model/events/EventBroadcaster.h"

#include "debug/Log.h"

#include <algorithm>
#include <utility>

namespace velk::model::events {

namespace {
constexpr std::size_t kInitialPendingCapacity = 1024;
}

EventBroadcaster::EventBroadcaster() : m_listenerCallback(*this)
{
    m_pendingEvents.reserve(kInitialPendingCapacity);
}

EventBroadcaster::~EventBroadcaster()
{
    // Pending events go undelivered, then the lists; the updater's destructor cancels a queued
    // update so no delivery runs for a bus that is gone.
    m_pendingEvents.clear();
    m_listeners.clear();
    m_listenerCallback.cancelPendingUpdate();
}

void EventBroadcaster::addListener(std::uint32_t typeIndex, gsl::not_null<details::NonTypedListener*> listener)
{
    auto& list = m_listeners[typeIndex];
    if (std::ranges::find(list.listeners, listener.get()) != list.listeners.end())
        return;
    list.listeners.push_back(listener.get());
}

void EventBroadcaster::removeListener(std::uint32_t typeIndex, gsl::not_null<details::NonTypedListener*> listener)
{
    // Removing the listener that is being called would destroy its callable while it runs.
    QUARN_CHECK(listener.get() != m_currentListener);

    const auto found = m_listeners.find(typeIndex);
    if (found == m_listeners.end())
        return;
    auto& list = found->second;
    const auto position = std::ranges::find(list.listeners, listener.get());
    if (position == list.listeners.end())
        return;
    const auto removed = static_cast<std::size_t>(position - list.listeners.begin());
    list.listeners.erase(position);
    for (Walk* walk = list.walks; walk != nullptr; walk = walk->outer) {
        if (removed < walk->end)
            --walk->end;
        if (removed < walk->index)
            --walk->index;
    }
}

void EventBroadcaster::EventListenerCallback::handleAsyncUpdate()
{
    m_broadcaster.deliverPending();
}

void EventBroadcaster::deliverPending()
{
    // Two buffers take turns: the one delivered now collects the next round's events after it,
    // so a burst of thousands of events reuses memory already touched instead of fresh pages.
    // A delivery started by a listener (handleUpdateNowIfNeeded) finds no spare and takes its own.
    std::vector<details::EventBox> taken = std::exchange(m_spareEvents, {});
    taken.swap(m_pendingEvents);
    m_pendingEvents.reserve(kInitialPendingCapacity);

    for (const auto& event : taken)
        deliver(event);
    const bool delivered = !taken.empty();
    taken.clear();
    if (taken.capacity() > m_spareEvents.capacity())
        m_spareEvents = std::move(taken);
    if (!delivered)
        return;
    std::erase_if(m_deliveryEndCallbacks, [](const auto& entry) { return entry.first.expired(); });
    // A callback may add another: that one waits for the next delivery.
    const std::size_t count = m_deliveryEndCallbacks.size();
    for (std::size_t i = 0; i < count && i < m_deliveryEndCallbacks.size(); ++i) {
        if (const auto owner = m_deliveryEndCallbacks[i].first.lock())
            std::function<void()>(m_deliveryEndCallbacks[i].second)();
    }
}

void EventBroadcaster::addDeliveryEndCallback(std::weak_ptr<const void> owner, std::function<void()> callback)
{
    m_deliveryEndCallbacks.emplace_back(std::move(owner), std::move(callback));
}

void EventBroadcaster::deliver(const details::EventBox& event)
{
    const auto found = m_listeners.find(event.type().index);
    if (found == m_listeners.end())
        return;
    auto& list = found->second;

    // Listeners registered during this event's delivery miss it: the walk ends at the size the
    // list had when it started.
    Walk walk{0, list.listeners.size(), list.walks};
    list.walks = &walk;
    while (walk.index < walk.end) {
        auto* listener = list.listeners[walk.index++];
        auto* const outerListener = m_currentListener;
        m_currentListener = listener;
        listener->m_callback(&event);
        m_currentListener = outerListener;
    }
    list.walks = walk.outer;
}

} // namespace velk::model::events
