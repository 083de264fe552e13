/*
 * Checks how the service sends the user record and what it takes from the answer: the user id, the
 * partners' accounts and the target partner's account. Each test starts a harness with a stored
 * sign-in, makes later records go out by calling the timer's callback instead of waiting half an
 * hour, and settles the harness before it compares results. Failures and special answers come from
 * the backend's faults, and whether they are set before or after the start decides which record
 * they hit.
 */
#include "model/details/service/ServiceHarness.h"

#include "debug/Log.h"

#include "support/JuceEnvironment.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tovlin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velk::localbackend::RouteMatch;
using velk::model::PartnerId;
using velk::model::details::service::CoreServiceTestAccess;

const RouteMatch kUserRoute{"/client/api/v3/users", "POST", {}};

/** The accounts of the available partners, in their order (empty text: none). */
std::vector<std::string> accountsOf(const ServiceHarness& harness)
{
    std::vector<std::string> accounts;
    // The const_cast lets callers pass a const harness; the partners are only read.
    for (const auto& partner : const_cast<ServiceHarness&>(harness).service().getAvailablePartners())
        accounts.push_back(partner.account.value_or(""));
    return accounts;
}

TEST(CoreServiceUserRecordTest, SentAfterSignInAndEveryThirtyMinutes)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());

    auto* timer = CoreServiceTestAccess::userRecordTimer(harness.core());
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isTimerRunning());
    // 30 minutes in milliseconds: 30 * 60 * 1000 = 1,800,000.
    EXPECT_EQ(timer->getTimerInterval(), 1'800'000);

    const auto records = harness.backend().requests().matching(kUserRoute);
    ASSERT_EQ(records.size(), 1u);
    const auto body = nlohmann::json::parse(records[0].body);
    // These values come from the settings that the ServiceHarness constructor fills in, so a
    // change there has to be made here too.
    EXPECT_EQ(body.value("platform", ""), "Linux");
    EXPECT_EQ(body.value("platformVersion", ""), "test");
    EXPECT_EQ(body.value("appVersion", ""), "1.0.0");
    EXPECT_EQ(body.value("appHash", ""), "0123abcd");

    // The first record chose the target partner (its events first), then announced the accounts.
    auto events = harness.events().names();
    const auto started = std::find(events.begin(), events.end(), "ProductServiceStarted");
    ASSERT_NE(started, events.end());
    EXPECT_EQ(*(started - 1), "TargetPartnerChanged");
    EXPECT_THAT(std::vector(started + 1, started + 3), ElementsAre("UserAccountsChanged", "AvailablePartnersChanged"));
    EXPECT_EQ(harness.registeredUserIds().back(), harness.backend().catalogue().userId());
    EXPECT_THAT(accountsOf(harness),
                ElementsAre("local.user@korvelando.example", "local.user@northwind.example", ""));
    EXPECT_EQ(harness.service().getTargetPartnerUserAccount(), "local.user@korvelando.example");
    EXPECT_FALSE(harness.service().isFetchingFromServer());

    // The timer's callback sends the record again; later records only refresh the accounts.
    harness.events().clear();
    timer->timerCallback();
    // The wait ends at the first event; settling then lets the second one land before the exact
    // list is compared.
    ASSERT_TRUE(harness.waitForEvent("UserAccountsChanged"));
    ASSERT_TRUE(harness.settle());
    // Clearing the events leaves the request log alone: one record from the start plus this one
    // makes 2.
    EXPECT_EQ(harness.backend().requests().matching(kUserRoute).size(), 2u);
    EXPECT_THAT(harness.events().names(), ElementsAre("UserAccountsChanged", "AvailablePartnersChanged"));
    EXPECT_THAT(harness.failedChecks(), IsEmpty());
}

TEST(CoreServiceUserRecordTest, AccountsFollowTheLatestRecord)
{
    ServiceHarness harness(withStoredSignIn());
    ASSERT_TRUE(harness.startSignedIn());

    // The first entry of a partner wins; partners without an entry lose their account.
    const nlohmann::json record{{"authUserId", "someone"},
                                {"partners", {{{"partnerId", 2}, {"email", "first@two.example"}, {"username", "a"}},
                                              {{"partnerId", 2}, {"email", "second@two.example"}, {"username", "b"}},
                                              {{"partnerId", 9}, {"email", "nine@example"}, {"username", "c"}}}}};
    // Set after the start, so the first record still gets the backend's usual answer and only the
    // timer's record gets this one.
    harness.backend().faults().setRouteResponse(kUserRoute, {200, record.dump(), "application/json", {}});
    CoreServiceTestAccess::userRecordTimer(harness.core())->timerCallback();
    // Waiting for an event would end at once, because the start has already recorded the account
    // events. The new user id is what marks this answer.
    ASSERT_TRUE(harness.waitFor([&] { return harness.registeredUserIds().back() == "someone"; }));
    ASSERT_TRUE(harness.settle());

    // Partner 2 fills the second slot with its first entry, and the entry for partner 9 shows up
    // in none of the three.
    EXPECT_THAT(accountsOf(harness), ElementsAre("", "first@two.example", ""));
    // Partner 1 stays the target although the record has no entry for it; only its account is
    // gone.
    EXPECT_EQ(harness.service().getTargetPartnerUserAccount(), std::nullopt);
    EXPECT_EQ(harness.service().getTargetPartnerId(), PartnerId{1});
}

struct FailedRecordCase {
    const char* name;
    bool isFirstRecord;
};

TEST(CoreServiceUserRecordTest, AFailedFirstRecordSignsOutALaterOneOnlyReports)
{
    for (const auto& testCase : {FailedRecordCase{"first", true}, FailedRecordCase{"later", false}}) {
        SCOPED_TRACE(testCase.name);
        ServiceHarness harness(withStoredSignIn());
        if (testCase.isFirstRecord) {
            // The fault has to be in place before initialize, which leads to the first record.
            // startSignedIn would not do here: it waits for ProductServiceStarted, which does not
            // come after this failure.
            harness.backend().faults().setRouteStatus(kUserRoute, 500, 1);
            harness.service().initialize();
            ASSERT_TRUE(harness.waitForEvent("OpenSignInPage"));
        } else {
            ASSERT_TRUE(harness.startSignedIn());
            // Set only after a good start, so that the timer's record is the one refused.
            harness.backend().faults().setRouteStatus(kUserRoute, 500, 1);
            CoreServiceTestAccess::userRecordTimer(harness.core())->timerCallback();
            ASSERT_TRUE(harness.waitForEvent("UserDataRetrievalFailed"));
        }
        ASSERT_TRUE(harness.settle());

        const auto events = harness.events().names();
        EXPECT_EQ(harness.events().count("UserDataRetrievalFailed"), 1u);
        EXPECT_EQ(harness.events().count("DidSignOut"), testCase.isFirstRecord ? 1u : 0u);
        if (testCase.isFirstRecord) {
            // The failure is reported before the sign-out. A missing DidSignOut would make find
            // return the end and let this pass, so the count above has to hold as well.
            EXPECT_LT(std::find(events.begin(), events.end(), "UserDataRetrievalFailed"),
                      std::find(events.begin(), events.end(), "DidSignOut"));
            EXPECT_EQ(harness.events().count("ProductServiceStarted"), 0u);
        }
        // The service's state and the settings file are both checked: a failed first record drops
        // the refresh token from both, a later one leaves it in both.
        EXPECT_EQ(harness.service().hasRefreshToken(), !testCase.isFirstRecord);
        EXPECT_EQ(harness.storedSetting("refresh_token").has_value(), !testCase.isFirstRecord);
        // A refused request is a warning, not a failed check.
        EXPECT_THAT(harness.failedChecks(), IsEmpty());
        EXPECT_EQ(harness.log().count(quarn::debug::kWarn, "Unexpected response status 500"), 1u);
    }
}

} // namespace
} // namespace tovlin::test
