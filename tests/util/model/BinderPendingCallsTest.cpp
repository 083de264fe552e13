// Which operations of the state updates, screens, confirmations and card list the binder's
// callbacks and reactions call, seen through the recording stand-ins of those operations. This file
// goes with the stand-ins once the operations themselves are in.

#include "model/DryRun.h"
#include "model/SearchAllTask.h"
#include "model/events/Events.h"
#include "util/model/ActionHandles.h"
#include "util/model/AlertDetails.h"
#include "util/model/BinderEventsFixture.h"
#include "util/model/RecordingLauncher.h"
#include "util/model/SignedInBinderFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velk::util::model::pending {
// These three lists are declared by hand here and defined elsewhere, so the names and namespace
// have to match the definitions or the test does not link. They return references: clearing or
// exchanging a list here changes the very list that the recording operations append to.
std::vector<std::string>& calls();
std::vector<AlertDetails>& confirmations();
// Keeps the callable handed over with a download action, so that a test can run it later with a
// controller, an optional value and a dry-run flag. The text in calls() shows only that an action
// was requested; running the stored callable shows what it does.
std::vector<DownloadAction>& downloadActions();
} // namespace velk::util::model::pending

namespace tovlin::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using velk::model::ProductId;
namespace events = velk::model::events;
namespace pending = velk::util::model::pending;

// Gives each test empty recording lists. They are reached through free functions and not owned by
// the fixture, so entries from an earlier test would otherwise still be there. The usual pattern
// is to act, then compare takeCalls() with the exact sequence expected. Taking also empties the
// list, so every comparison covers only what happened since the one before.
class BinderPendingCallsTest : public BinderEventsFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first: whatever it causes to be recorded is then dropped by
        // the three clears below and cannot turn up in a test's first takeCalls().
        BinderEventsFixture::SetUp();
        pending::calls().clear();
        pending::confirmations().clear();
        pending::downloadActions().clear();
    }
    /** The calls recorded since the last look. */
    std::vector<std::string> takeCalls() { return std::exchange(pending::calls(), {}); }
};

// Puts each callback expression on a paragraph of its own in one document, clicks them in turn and
// compares the recorded operations in order and number. An extra call fails a row just as a
// missing one does.
TEST_F(BinderPendingCallsTest, DocumentCallbacksCallTheirOperations)
{
    // Stands for the product variable that a real document would pass to
    // repairDownloadMissingFile. It is bound before the document is loaded, so that the expression
    // finds the name in the data model.
    ProductId product{42};
    ASSERT_TRUE(controller.getProductsServiceDataBinder()->dataModelConstructorForTest().Bind("testProduct", &product));
    struct Case {
        const char* expression;
        std::vector<std::string> calls;
    };
    // A row's position is also its element id, "c" plus the index, and the code after the loop
    // clicks "c23", which is performDownloadAction(). A row inserted before that one shifts the
    // ids, so new rows belong at the end or the id has to be adapted. In the recorded text,
    // openSettings 0 to 3 tells the four tabs apart, and handleDownloadAction starts with 0 for
    // download, 1 for repair and 2 for update.
    const Case cases[] = {
        {"updateApp()", {"requestAppUpdate"}},
        {"closeProductInspect()", {"closeProductInspect"}},
        {"closeSettings()", {"closeSettings"}},
        {"clearSettings()", {"clearSettings"}},
        {"openSettings()", {"openSettings 0"}},
        {"openTovlinVersion", {"openSettings 1"}},
        {"openStatusPage()", {"openSettings 2"}},
        {"openAccountPage()", {"openSettings 3"}},
        {"confirmReply(true)", {"setConfirmationResult true"}},
        {"confirmReply(false)", {"setConfirmationResult false"}},
        {"confirmClosed()", {"clearConfirmationRequest"}},
        {"clearTargetConnect()", {"clearConnectRequests"}},
        {"alertClick; confirmReply(true)", {"alertClick", "setConfirmationResult true"}},
        {"alertClose()", {"alertClose"}},
        {"alertBgkFadeOut()", {"alertBgkFadeOut"}},
        {"alertAnimationEnd()", {"alertAnimationEnd"}},
        {"notificationClickClose()", {"notificationClickClose"}},
        {"notificationClose()", {"notificationClose"}},
        {"notificationAnimationEnd()", {"notificationAnimationEnd"}},
        {"stackedViewTransitionEnd()", {"stackedViewTransitionEnd"}},
        {"menuClose()", {"menuClose"}},
        {"menuStopPropagation()", {"menuStopPropagation"}},
        {"repairDownloadMissingFile(testProduct)", {"handleDownloadAction 1 false false"}},
        {"performDownloadAction()", {"handleDownloadAction 0 true false"}},
        {"performRepairAction()", {"handleDownloadAction 1 true false"}},
        {"performUpdateAction()", {"handleDownloadAction 2 true false"}},
        {"performRemoveAction()", {"requestConfirmation Confirm Removal true false"}},
    };
    std::string body;
    // The expression is inserted unescaped between double quotes, so a row may use single quotes
    // but not double ones, which would end the attribute early.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        body += "<p id='c" + std::to_string(i) + "' data-event-click=\"" + cases[i].expression + "\">x</p>";
    // The handler sits on the outer element while the click lands on the inner one, so this case
    // passes only if the click bubbles up to the menu.
    body += "<div data-event-click='menuOpen'><p id='menu'>m</p></div>";
    Rml::ElementDocument* doc = load(body);
    ASSERT_NE(doc, nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].expression);
        click(doc, ("c" + std::to_string(i)).c_str());
        EXPECT_THAT(takeCalls(), ElementsAreArray(cases[i].calls));
    }
    click(doc, "menu");
    EXPECT_THAT(takeCalls(), ElementsAre("menuOpen"));

    // The selection's scope picks the selected-only variants.
    state().data.multiSelection.isSelectedOnly = true;
    // Clicks performDownloadAction() a second time. In the loop it recorded "0 true false"; with
    // the selection limited, only the last flag turns to true.
    click(doc, "c23");
    EXPECT_THAT(takeCalls(), ElementsAre("handleDownloadAction 0 true true"));
    // takeCalls() empties the call list but not the confirmations, so the one entry here is from
    // the loop's performRemoveAction() row. That row ran before isSelectedOnly was set, hence the
    // "false" at the end of its title.
    ASSERT_EQ(pending::confirmations().size(), 1u);
    EXPECT_EQ(pending::confirmations()[0].title, "Confirm Removal true false");
}

// A toggle refreshes the contents only if a product is inspected and the view really changes. The
// clicks go through both refusals first, then through one change in each direction.
TEST_F(BinderPendingCallsTest, TheInspectorsViewTogglesRefreshItsContents)
{
    Rml::ElementDocument* doc = load(R"rml(
        <p id="missing" data-event-click="productInspectShowMissingAssets()">m</p>
        <p id="assets" data-event-click="productInspectShowAssets()">a</p>)rml");
    ASSERT_NE(doc, nullptr);
    click(doc, "missing"); // nothing inspected: nothing
    EXPECT_THAT(takeCalls(), IsEmpty());
    // Makes product 7 the inspected one, with the assets as the view in use. The empty list
    // expected after the next click also shows that this direct call records nothing itself.
    state().updateProductInspect(false, ProductId{7}, false);
    click(doc, "assets"); // already showing the assets
    EXPECT_THAT(takeCalls(), IsEmpty());
    click(doc, "missing");
    EXPECT_THAT(takeCalls(), ElementsAre("updateProductInspectContents"));
    // Both toggles record the same refresh, so the flag is what tells which view was chosen.
    EXPECT_TRUE(state().data.productInspect.value.showMissing);
    click(doc, "assets");
    EXPECT_THAT(takeCalls(), ElementsAre("updateProductInspectContents"));
    EXPECT_FALSE(state().data.productInspect.value.showMissing);
}

// Publishes one event per row and compares the operations that the binder's reactions record. All
// rows run against the same binder, so state left by one row is still there for the next; the
// second table relies on this by setting the inspected product once for all its rows.
TEST_F(BinderPendingCallsTest, ModelEventsCallTheirOperationsInOrder)
{
    using Publish = std::function<void(events::EventBroadcaster&)>;
    // Wraps an event of any type in one common function type, so that a single table can hold them
    // all. The event is captured by value because it is broadcast later, in the loop, when the
    // temporary it was made from is gone. The call still uses the event's own type E, so the
    // broadcaster sees the concrete event.
    const auto on = []<typename E>(E event) -> Publish { return [event](events::EventBroadcaster& b) { b.broadcast(event); }; };
    struct Case {
        const char* name;
        Publish publish;
        std::vector<std::string> calls;
    };
    const ProductId p{5};
    // Rows with an empty list demand that nothing is recorded. Where several operations are listed
    // their order counts: a sign-out closes the inspector and the settings before it shows the
    // open screen, and import progress updates the import state before the card is refreshed.
    const Case cases[] = {
        {"IsVersionUpToDateChanged", on(events::IsVersionUpToDateChanged{}), {"updateAppVersionUpToDate"}},
        {"AvailablePartnersChanged", on(events::AvailablePartnersChanged{}), {"updatePartnersDetails"}},
        {"RedirectFromPartner", on(events::RedirectFromPartner{}), {"clearConnectRequests"}},
        {"RequestDisplayDownloadLocation", on(events::RequestDisplayDownloadLocation{}), {"openSettings 0"}},
        {"ProductServiceStarted", on(events::ProductServiceStarted{}), {"showLoadingOpenScreen", "hideOpenScreen"}},
        {"DidSignOut", on(events::DidSignOut{}), {"closeProductInspect", "closeSettings", "showOpenScreen"}},
        {"OpenSignInPage", on(events::OpenSignInPage{}), {"showReadyOpenScreen"}},
        {"DisableSignInPage", on(events::DisableSignInPage{}), {"showDisabledOpenScreen"}},
        {"IsRefreshingAllProductsChanged", on(events::IsRefreshingAllProductsChanged{}), {"updateRefreshingProducts"}},
        {"IsFetchingFromServerChanged", on(events::IsFetchingFromServerChanged{}), {"updateRefreshingProducts"}},
        {"OpenProductsPage", on(events::OpenProductsPage{}), {"closeProductInspect", "closeSettings"}},
        {"OpenSettingsPage", on(events::OpenSettingsPage{}), {"openSettings 0"}},
        {"OpenTovlinVersionPage", on(events::OpenTovlinVersionPage{}), {"openSettings 1"}},
        {"OpenStatusPage", on(events::OpenStatusPage{}), {"openSettings 2"}},
        {"OpenAccountPage", on(events::OpenAccountPage{}), {"openSettings 3"}},
        {"InspectSearchFilterChanged, nothing inspected", on(events::InspectSearchFilterChanged{}), {}},
        {"IgnoreFileMismatchChanged, nothing inspected", on(events::IgnoreFileMismatchChanged{}), {}},
        {"ProductImportProgressUpdate", on(events::ProductImportProgressUpdate{p}),
         {"updateImportState 5", "refreshProductCardState 5"}},
        {"ProductAddedToDownloadQueue", on(events::ProductAddedToDownloadQueue{p}), {"refreshProductCardState 5"}},
        {"ProductRemovedFromDownloadQueue", on(events::ProductRemovedFromDownloadQueue{p}), {"refreshProductCardDetails 5"}},
        {"ProductAddedToFindQueue", on(events::ProductAddedToFindQueue{p}), {"refreshProductCardDetails 5"}},
        {"ProductRemovedFromFindQueue", on(events::ProductRemovedFromFindQueue{p}), {"refreshProductCardDetails 5"}},
        {"ProductScanStart", on(events::ProductScanStart{p}), {"refreshProductCardState 5"}},
        {"ProductScanEnd", on(events::ProductScanEnd{p}), {"refreshProductCardState 5"}},
        {"ProductAddedToRemoveQueue", on(events::ProductAddedToRemoveQueue{p}), {"refreshProductCardDetails 5"}},
        {"ProductRemovedFromRemoveQueue", on(events::ProductRemovedFromRemoveQueue{p}), {"refreshProductCardDetails 5"}},
        {"ProductRemoveStart", on(events::ProductRemoveStart{p}), {"refreshProductCardState 5"}},
        {"ProductRemoveEnd", on(events::ProductRemoveEnd{p}), {"refreshProductCardState 5"}},
        {"ProductServerFetchTypesChanged", on(events::ProductServerFetchTypesChanged{p}), {"refreshProductCardDetails 5"}},
        {"ProductSelectionChanged", on(events::ProductSelectionChanged{p}), {"refreshProductCardDetails 5"}},
        {"ProductExistChanged", on(events::ProductExistChanged{p}), {"refreshProductCardDetails 5"}},
        {"ProductTargetVersionDataChanged", on(events::ProductTargetVersionDataChanged{p}), {"refreshProductCardDetails 5"}},
        {"ProductThumbnailChanged of an unknown product", on(events::ProductThumbnailChanged{p}), {}},
        {"ProductContentsChanged, not inspected", on(events::ProductContentsChanged{p}), {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.publish(bus());
        // Delivering after each single event ties the recorded calls to that row; with several
        // events pending, a wrong reaction could not be traced to its cause.
        deliver();
        EXPECT_THAT(takeCalls(), ElementsAreArray(testCase.calls));
    }

    // From here on product 5 is inspected, so events that recorded nothing in the first table now
    // refresh the inspector. The row with product 6 shows that a change to another product's
    // contents still does not.
    state().updateProductInspect(false, p, false);
    const Case inspected[] = {
        {"InspectSearchFilterChanged", on(events::InspectSearchFilterChanged{}), {"updateProductInspectContents"}},
        {"IgnoreFileMismatchChanged", on(events::IgnoreFileMismatchChanged{}),
         {"updateMismatchButtonTitle", "updateProductInspectContents"}},
        {"ProductContentsChanged", on(events::ProductContentsChanged{p}), {"updateProductInspectContents"}},
        {"ProductContentsChanged of another", on(events::ProductContentsChanged{ProductId{6}}), {}},
    };
    for (const auto& testCase : inspected) {
        SCOPED_TRACE(testCase.name);
        testCase.publish(bus());
        deliver();
        EXPECT_THAT(takeCalls(), ElementsAreArray(testCase.calls));
    }
    EXPECT_THAT(checks(), IsEmpty());
}

// Two equal failures give two notifications with the same key, 8, so the binder passes repeats on
// and does not merge them itself. The failed sign-in has its own key, 9. All three events are
// delivered together and keep the order in which they were broadcast.
TEST_F(BinderPendingCallsTest, TheToastKeysOfRepeatedFailures)
{
    bus().broadcast(events::ProductsRequestFailed{});
    bus().broadcast(events::ProductsRequestFailed{});
    bus().broadcast(events::AuthorizationSignInFailed{});
    deliver();
    const std::string key8 =
        "displayNotification 8|Connection Error|Could not retrieve product data from server. Make sure that this "
        "device is connected to the internet.";
    EXPECT_THAT(takeCalls(), ElementsAre(key8, key8,
                                         "displayNotification 9|Connection Error|Authentication request failed. "
                                         "Make sure that this device is connected to the internet."));
}

TEST_F(BinderPendingCallsTest, BrowsingForAnInstallLocationHandsTheResultOn)
{
    // Created before the click, so that the request to choose a folder is recorded here and can be
    // answered by the test.
    RecordingLauncher launcher;
    velk::util::model::AlertDetails details;
    details.diskUsage.chooserValue = "/current";
    state().currentAlertDetails = details;
    Rml::ElementDocument* doc =
        load(R"rml(<p id="browse" data-event-click="changeDownloadLocation('Browse custom location...')">b</p>)rml");
    ASSERT_NE(doc, nullptr);
    click(doc, "browse");
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.launches[0].title, "Select install location");
    EXPECT_EQ(launcher.launches[0].folder, "/current"); // no content location: the current choice
    // Answers the first launch with an empty file. The result is handed on all the same, with an
    // empty path, which is why the expected text ends in a space.
    ASSERT_TRUE(launcher.deliver(0, juce::File()));
    EXPECT_THAT(takeCalls(), ElementsAre("onCustomLocationChosen "));
}

// Takes the callable recorded by a click on the update action and runs it directly, to show that
// it leads to the facade and not just to a recorded name.
TEST_F(BinderPendingCallsTest, ASelectionActionRunsTheFacadeWithTheHandlersDryRunValue)
{
    Rml::ElementDocument* doc = load(R"rml(<p id="update" data-event-click="performUpdateAction()">u</p>)rml");
    ASSERT_NE(doc, nullptr);
    click(doc, "update");
    ASSERT_EQ(pending::downloadActions().size(), 1u);
    // The action reaches the facade (which reports that it was not started).
    log.clear();
    (void)pending::downloadActions()[0](&controller, std::nullopt, velk::model::DryRun::kYes);
    // The failed check serves as the evidence: it is raised only once the call has arrived at the
    // facade, whose service was not started in this test. The log is cleared just before, so the
    // entry can only come from this run.
    EXPECT_THAT(failedChecks(log), ElementsAre("m_isinitialized"));
}

/** A signed-in binder whose target partner has more products than the first page of the list. */
class BinderPendingCallsSignedInTest : public SignedInBinderFixture {
protected:
    std::uint32_t productCount() const override { return 600; }
};

// Follows a search-wide update from its dry run to the real one. The service starts a task, the
// resumed task makes the binder record a download action, and that action is then run twice: as a
// dry run, which must hand back the stored result, and for real, which must move the service on.
TEST_F(BinderPendingCallsSignedInTest, AResumedSearchWideUpdateShowsTheStoredDryRunAndRunsOnlyForReal)
{
    using velk::model::DryRun;
    using velk::model::SearchAllTaskKind;
    using velk::model::SearchAllTaskState;
    // This fixture does not derive from the one that clears the lists, so the test empties the two
    // it reads itself, after sign-in has already run.
    pending::calls().clear();
    pending::downloadActions().clear();
    auto& service = *controller->productsService;
    ASSERT_TRUE(pumpMessagesUntil([&] { return !service.getVisibleProducts().empty(); }, kBackendWait));

    (void)service.searchUpdateAll(DryRun::kYes);
    ASSERT_TRUE(service.getSearchAllTask().has_value());
    // The recorded action is the signal that the search has finished and the binder has reacted.
    // Only then are the task's state and result read.
    ASSERT_TRUE(pumpMessagesUntil([&] { return !pending::downloadActions().empty(); }, kBackendWait));
    // Kept as a copy, since the checks after both runs compare the service's later answers with
    // the task as it was at this point.
    const auto task = service.getSearchAllTask();
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(task->kind, SearchAllTaskKind::kUpdate);
    EXPECT_EQ(task->state, SearchAllTaskState::kResumed);
    ASSERT_TRUE(task->result.has_value());
    // Looks for one entry instead of the whole sequence, because other events handled while
    // messages were pumped may have recorded calls too.
    EXPECT_THAT(pending::calls(), Contains("handleDownloadAction 2 true false"));

    // The dry run evaluates nothing anew: the stored result comes back, the task stays.
    const auto& action = pending::downloadActions().front();
    const auto dryRun = action(controller.get(), std::nullopt, DryRun::kYes);
    EXPECT_EQ(dryRun.errors, task->result->errors);
    EXPECT_EQ(dryRun.productIds, task->result->productIds);
    EXPECT_EQ(service.getSearchAllTask()->state, SearchAllTaskState::kResumed);

    // The real run is the service's search-wide update.
    (void)action(controller.get(), std::nullopt, DryRun::kNo);
    const auto after = service.getSearchAllTask();
    // The real run may already have progressed by any amount, so several outcomes count: no task
    // left, a task in another state, or a resumed task whose dry-run value differs from the first.
    // Only an unchanged one, still resumed with the same dry-run value, fails, as it would mean
    // the real run started nothing.
    EXPECT_TRUE(!after || after->state != SearchAllTaskState::kResumed || after->dryRun != task->dryRun);
}

} // namespace
} // namespace tovlin::test
