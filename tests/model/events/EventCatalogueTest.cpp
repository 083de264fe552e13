/*
 * Checks the identity of the catalogue's events and their delivery. The first test expands the
 * event list macros once per event to gather name hashes and indices in sets, then compares the
 * set sizes with kEventCount. The second posts events on a broadcaster and runs the message loop
 * until the subscriber's handlers have collected the ids.
 */
#include "model/events/EventBroadcaster.h"
#include "model/events/EventSubscriber.h"
#include "model/events/Events.h"

#include "support/JuceEnvironment.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

namespace events = velk::model::events;
using velk::model::PartnerId;
using velk::model::ProductId;

TEST(EventCatalogueTest, EveryEventHasItsOwnIdentityNamedAfterItsStruct)
{
    // The name holds the word struct and the full namespace, so moving or renaming an event
    // changes its hash too.
    EXPECT_EQ(events::details::typeName<events::AuthorizationSignInFailed>(),
              "struct velk::model::events::AuthorizationSignInFailed");
    // FNV-1a 32 of the name, worked out apart from the code; "a" and "foobar" are the published
    // test vectors of the function.
    EXPECT_EQ(events::details::typeHash<events::DidSignIn>(), 2934020731u);
    EXPECT_EQ(events::details::typeHash<events::AuthorizationSignInFailed>(), 272875534u);
    EXPECT_EQ(events::details::fnv1a32("a"), 0xe40c292cu);
    EXPECT_EQ(events::details::fnv1a32("foobar"), 0xbf9cf968u);

    // A set drops duplicates, so two events that share a hash or an index leave it smaller than
    // kEventCount.
    std::set<std::uint32_t> hashes;
    std::set<std::uint32_t> indices;
    std::size_t productEvents = 0;
#define VELK_COLLECT(Name)                                                                           \
    hashes.insert(events::details::typeHash<events::Name>());                                        \
    indices.insert(events::details::typeIndex<events::Name>());
    VELK_ALL_EVENTS(VELK_COLLECT)
#undef VELK_COLLECT
#define VELK_COUNT_PRODUCT(Name)                                                                     \
    ++productEvents;                                                                                 \
    EXPECT_TRUE(std::string_view(#Name).starts_with("Product"));                                    \
    static_assert(sizeof(events::Name) == sizeof(ProductId));
    VELK_PRODUCT_EVENTS(VELK_COUNT_PRODUCT)
#undef VELK_COUNT_PRODUCT
    EXPECT_EQ(hashes.size(), events::kEventCount);
    EXPECT_EQ(indices.size(), events::kEventCount);
    // A literal count: adding or removing a product event in the macro has to be matched here.
    EXPECT_EQ(productEvents, 32u);
}

TEST(EventCatalogueTest, ProductEventsArriveWithTheirIdsInPostingOrder)
{
    events::EventBroadcaster bus;
    events::EventSubscriber holder(&bus);
    std::vector<ProductId> received;
    holder.subscribe<events::ProductExistChanged>(
        [&](events::ProductExistChanged event) { received.push_back(event.productId); });
    // FAIL returns from the enclosing function, which works here because the lambda returns void.
    holder.subscribe<events::ProductThumbnailChanged>([&](events::ProductThumbnailChanged) { FAIL(); });

    // Both ids use the number 7 under different partners, so the comparison at the end also shows
    // that the partner part travels with the event.
    const auto first = ProductId::make(PartnerId{2}, 7);
    const auto second = ProductId::make(PartnerId{3}, 7);
    bus.broadcast(events::ProductExistChanged{first});
    bus.broadcast(events::ProductImportEnd{first}); // nobody listens: dropped
    bus.broadcast(events::ProductExistChanged{second});
    ASSERT_TRUE(tovlin::test::pumpMessagesUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<ProductId>{first, second}));
}
