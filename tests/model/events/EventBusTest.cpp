/*
 * Checks how the event bus queues, orders and delivers events on the message loop. Broadcasting
 * queues an event and requests an update; listeners run once the loop is pumped, so a test
 * subscribes, broadcasts, calls deliverAll and compares the calls recorded in m_calls with the
 * expected order. Some listeners publish, subscribe or unsubscribe in the middle of a delivery.
 * The last two tests add a TypedListener to the bus directly instead of going through an
 * EventSubscriber.
 */
#include "model/events/EventBroadcaster.h"
#include "model/events/EventSubscriber.h"

#include "support/JuceEnvironment.h"
#include "support/TestLogger.h"

#include "debug/Log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using velk::model::events::EventBroadcaster;
using velk::model::events::EventSubscriber;
using tovlin::test::pumpMessagesUntil;

namespace {

struct Alpha {
    int value = 0;
};
struct Beta {
    int value = 0;
};
// No test subscribes to this type, so broadcasting it covers an event without listeners.
struct Unheard {};

class EventBusTest : public ::testing::Test {
protected:
    /** Runs the message loop until no delivery is queued. */
    void deliverAll()
    {
        // Both conditions count, as a listener may publish during a delivery and so queue another
        // one. On a time-out the assertion leaves this helper, not the test that called it.
        ASSERT_TRUE(pumpMessagesUntil([this] { return !m_bus->isUpdatePending() && m_bus->pendingCount() == 0; }));
    }

    // Held by pointer so that a test can destroy the bus early. Otherwise it outlives the
    // subscribers, which are locals of the test bodies.
    std::unique_ptr<EventBroadcaster> m_bus = std::make_unique<EventBroadcaster>();
    std::vector<std::string> m_calls;
};

} // namespace

TEST_F(EventBusTest, DeliversLaterInPublishingOrderWithOneUpdateForManyEvents)
{
    EventSubscriber holder(m_bus.get());
    // Four events are broadcast, so 99 cannot be a real count: reading 0 later proves that the
    // first call stored it.
    std::size_t pendingSeenByFirstCall = 99;
    holder.subscribe<Alpha>([&](Alpha event) {
        if (m_calls.empty())
            pendingSeenByFirstCall = m_bus->pendingCount();
        m_calls.push_back("A" + std::to_string(event.value));
    });
    holder.subscribe<Beta>([&](Beta event) { m_calls.push_back("B" + std::to_string(event.value)); });

    m_bus->broadcast(Alpha{1});
    m_bus->broadcast(Beta{2});
    // A second Alpha after the Beta tells publishing order from grouping by type, which would give
    // A1, A3, B2.
    m_bus->broadcast(Alpha{3});
    m_bus->broadcast(Unheard{});
    EXPECT_TRUE(m_calls.empty()) << "publishing never calls a listener";
    EXPECT_TRUE(m_bus->isUpdatePending());

    deliverAll();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"A1", "B2", "A3"}));
    EXPECT_EQ(pendingSeenByFirstCall, 0u) << "one delivery takes every pending event";
}

TEST_F(EventBusTest, ADeliveryEndCallbackRunsOnceAfterEachDeliveryOfEventsWhileItsOwnerLives)
{
    EventSubscriber holder(m_bus.get());
    holder.subscribe<Alpha>([&](Alpha event) { m_calls.push_back("A" + std::to_string(event.value)); });
    auto owner = std::make_shared<int>(0);
    // The bus must not keep the owner alive: resetting this one pointer below has to end the
    // calls.
    m_bus->addDeliveryEndCallback(owner, [&] { m_calls.push_back("end"); });

    m_bus->broadcast(Alpha{1});
    m_bus->broadcast(Unheard{});
    m_bus->broadcast(Alpha{2});
    deliverAll();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"A1", "A2", "end"}));

    m_calls.clear();
    // Runs a pending update synchronously; with none pending it must not reach the end callback
    // either.
    m_bus->handleUpdateNowIfNeeded();
    EXPECT_TRUE(m_calls.empty()) << "no delivery, no call";

    owner.reset();
    m_bus->broadcast(Alpha{3});
    deliverAll();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"A3"})) << "its owner is gone";
}

TEST_F(EventBusTest, ListenersAreCalledInSubscriptionOrderAndOnlyTheFirstSubscriptionPerHolderCounts)
{
    EventSubscriber first(m_bus.get());
    EventSubscriber second(m_bus.get());
    // The holder made last subscribes first, so the expected order can only come from the
    // subscriptions, not from the construction of the holders.
    second.subscribe<Alpha>([&](Alpha) { m_calls.push_back("second"); });
    first.subscribe<Alpha>([&](Alpha) { m_calls.push_back("first"); });
    first.subscribe<Alpha>([&](Alpha) { m_calls.push_back("first-again"); });
    EXPECT_EQ(first.subscriptionCount(), 1u);

    m_bus->broadcast(Alpha{});
    deliverAll();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"second", "first"}));
}

TEST_F(EventBusTest, EventsPublishedByAListenerFollowTheCurrentDelivery)
{
    EventSubscriber holder(m_bus.get());
    holder.subscribe<Alpha>([&](Alpha event) {
        m_calls.push_back("A" + std::to_string(event.value));
        // Published while A2 is still waiting. A nested call would record A1, B10, A2; queueing
        // puts B10 after A2.
        if (event.value == 1)
            m_bus->broadcast(Beta{10});
    });
    holder.subscribe<Beta>([&](Beta event) { m_calls.push_back("B" + std::to_string(event.value)); });

    m_bus->broadcast(Alpha{1});
    m_bus->broadcast(Alpha{2});
    deliverAll();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"A1", "A2", "B10"}));
}

TEST_F(EventBusTest, HolderSubscribedDuringDeliveryMissesTheEventInHandButGetsTheNextOne)
{
    EventSubscriber subscriber(m_bus.get());
    EventSubscriber late(m_bus.get());
    subscriber.subscribe<Alpha>([&](Alpha event) {
        m_calls.push_back("early" + std::to_string(event.value));
        // Runs for both events, but the second subscription of the same holder is ignored, so
        // late2 appears once.
        late.subscribe<Alpha>([&](Alpha inner) { m_calls.push_back("late" + std::to_string(inner.value)); });
    });

    m_bus->broadcast(Alpha{1});
    m_bus->broadcast(Alpha{2});
    deliverAll();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"early1", "early2", "late2"}));
}

TEST_F(EventBusTest, ClearingOrDestroyingAnotherHolderDuringDeliveryKeepsEveryOtherCallExactlyOnce)
{
    EventSubscriber a(m_bus.get());
    auto b = std::make_unique<EventSubscriber>(m_bus.get());
    EventSubscriber c(m_bus.get());
    EventSubscriber d(m_bus.get());
    EventSubscriber e(m_bus.get());
    a.subscribe<Alpha>([&](Alpha) { m_calls.push_back("a"); });
    // Removing a and d turns the list a, b, c, d, e into b, c, e. A walk that went on from index 1
    // to 2 without adjusting would land on e and lose c.
    b->subscribe<Alpha>([&](Alpha) {
        m_calls.push_back("b");
        a.unsubscribeAll(); // already called: the walk must not skip c
        d.unsubscribeAll(); // not reached yet: must not be called
    });
    c.subscribe<Alpha>([&](Alpha) {
        m_calls.push_back("c");
        // Shifts the list once more under the walk, and e must still be called. For the second
        // event b is already null and the reset does nothing.
        b.reset(); // destroyed after its call
    });
    d.subscribe<Alpha>([&](Alpha) { m_calls.push_back("d"); });
    e.subscribe<Alpha>([&](Alpha) { m_calls.push_back("e"); });

    m_bus->broadcast(Alpha{});
    // The second event shows that the removals last: only c and e are left to call.
    m_bus->broadcast(Alpha{});
    deliverAll();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"a", "b", "c", "e", "c", "e"}));
}

TEST_F(EventBusTest, UnsubscribeAllThenSubscribingAgainWorksLikeAFreshHolder)
{
    EventSubscriber holder(m_bus.get());
    holder.subscribe<Alpha>([&](Alpha) { m_calls.push_back("old"); });
    // Must also forget that the holder had Alpha, or the next subscribe would be ignored as a
    // repeat.
    holder.unsubscribeAll();
    EXPECT_EQ(holder.subscriptionCount(), 0u);
    holder.subscribe<Alpha>([&](Alpha) { m_calls.push_back("new"); });

    m_bus->broadcast(Alpha{});
    deliverAll();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"new"}));
}

TEST_F(EventBusTest, DestroyingTheBusDropsPendingEventsAndItsQueuedDelivery)
{
    // The listener outlives the bus, so a delivery that still ran would be recorded.
    velk::model::events::details::TypedListener<Alpha> listener([&](const Alpha&) { m_calls.push_back("called"); });
    m_bus->addListener(velk::model::events::details::typeIndex<Alpha>(), &listener);
    m_bus->broadcast(Alpha{});
    // Makes sure a delivery really is queued; without one the empty record at the end would prove
    // nothing.
    ASSERT_TRUE(m_bus->isUpdatePending());
    m_bus.reset();
    // deliverAll cannot be used here because it dereferences m_bus, which is now null.
    ASSERT_TRUE(tovlin::test::runQueuedMessages());
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(EventBusTest, AListenerRemovingItselfIsReportedAsAFailedCheck)
{
    // Made before the broadcast so that it is there to capture the check that fails during
    // delivery.
    tovlin::test::TestLogger logger;
    EventSubscriber holder(m_bus.get());
    auto* bus = m_bus.get();
    // Removing a listener that is being called is a caller error; the bus reports it. The
    // listener is taken off through the bus directly so no callable is destroyed while it runs.
    velk::model::events::details::TypedListener<Alpha> listener([&](const Alpha&) {
        // The lambda may name the listener inside its own initialiser because it runs only on
        // delivery, after construction has finished.
        bus->removeListener(velk::model::events::details::typeIndex<Alpha>(), &listener);
    });
    bus->addListener(velk::model::events::details::typeIndex<Alpha>(), &listener);

    m_bus->broadcast(Alpha{});
    deliverAll();
    // Matches the text of the bus's check expression, so rewording that condition means changing
    // this string too.
    EXPECT_EQ(logger.count(quarn::debug::kCritical, "listener.get() != m_currentListener"), 1u);
}
