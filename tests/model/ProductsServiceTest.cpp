#include "model/ProductsService.h"

#include "model/details/service/ServiceHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::localbackend::RouteMatch;
using velk::model::details::service::CoreServiceTestAccess;
using velk::model::details::service::TaskPriority;

const RouteMatch kClientDetailsRoute{"/client/api/v3/clientdetails", "GET", {}};
const RouteMatch kPartnersRoute{"/client/api/v3/partners", "GET", {}};

TEST(ProductsServiceTest, EntryBeforeInitializeIsReportedAndRetryWaitsForIt)
{
    ServiceHarness harness;
    auto& service = harness.service();
    EXPECT_FALSE(service.isInitialized());

    service.retryInitialize();
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.failedChecks(), ElementsAre("m_isinitialized"));
    EXPECT_EQ(harness.backend().requests().size(), 0u);
    EXPECT_THAT(harness.events().names(), IsEmpty());

    service.initialize();
    EXPECT_TRUE(service.isInitialized());
    service.initialize();
    ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
    ASSERT_TRUE(harness.settle());
    EXPECT_THAT(harness.failedChecks(), ElementsAre("m_isinitialized", "!m_isinitialized"));
    EXPECT_EQ(harness.requestCount(kClientDetailsRoute.pathPattern), 1u);
    EXPECT_EQ(harness.events().count("OpenSignInPage"), 1u);
}

TEST(ProductsServiceTest, DestroyedDuringARunningRequestShutsDownAndDropsTheLateResult)
{
    ServiceHarness harness;
    // The client-details request stays under way until the teardown has dropped what waits
    // behind it on the task thread: a task posted last, whose destruction lets the request go.
    harness.backend().faults().holdRequests(kClientDetailsRoute, 1);
    harness.service().initialize();
    ASSERT_TRUE(harness.waitFor([&] { return harness.requestCount(kClientDetailsRoute.pathPattern) == 1; }));
    Gate dropped;
    CoreServiceTestAccess::postToTaskThread(
        harness.core(), TaskPriority{std::numeric_limits<std::int64_t>::min()},
        [signal = std::shared_ptr<Gate>(&dropped, [](Gate* gate) { gate->open(); })] {});
    std::thread releaser([&] {
        dropped.wait(kServiceWaitTimeout);
        harness.backend().faults().releaseHeldRequests();
    });
    const auto eventsBefore = harness.events().size();

    // Shutting down waits for the running request; its result then reaches the shut-down service,
    // which keeps it alive until it has been handed over, and is dropped there.
    const bool destroyed = harness.destroyService();
    releaser.join();
    ASSERT_TRUE(destroyed);
    EXPECT_EQ(harness.events().size(), eventsBefore);
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
    // The partners request waited behind it and was dropped with the task thread.
    EXPECT_EQ(harness.requestCount(kPartnersRoute.pathPattern), 0u);
}

} // namespace
} // namespace tovlin::test
